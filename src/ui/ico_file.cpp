#include "ui/ico_file.h"

#include "platform/path_text.h"
#include "ui/qt_text.h"

#include <QPainter>
#include <QSaveFile>

#include <cstdint>
#include <vector>

namespace varnow {

namespace {

constexpr std::uint32_t ICON_DIR_BYTES = 6;
constexpr std::uint32_t ICON_DIR_ENTRY_BYTES = 16;
constexpr std::uint32_t BITMAP_INFO_HEADER_BYTES = 40;
constexpr std::uint16_t RESOURCE_TYPE_ICON = 1;
constexpr std::uint16_t BITS_PER_PIXEL = 32;
constexpr std::uint32_t COMPRESSION_NONE = 0;  // BI_RGB

// The format is little-endian whatever the machine is.
void put_u8(QByteArray& out, std::uint32_t value)
{
    out.append(static_cast<char>(value & 0xFFU));
}

void put_u16(QByteArray& out, std::uint32_t value)
{
    put_u8(out, value);
    put_u8(out, value >> 8U);
}

void put_u32(QByteArray& out, std::uint32_t value)
{
    put_u16(out, value);
    put_u16(out, value >> 16U);
}

// The picture at `side` pixels square, with straight alpha as the file stores it.
// Qt scales smoothly in premultiplied form, which the last conversion undoes.
QImage square_picture(const QImage& source, int side)
{
    QImage scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.size() != QSize(side, side)) {
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
        painter.end();
        scaled = std::move(canvas);
    }
    return scaled.convertToFormat(QImage::Format_ARGB32);
}

// One picture as the icon format stores it: a bitmap header whose height counts
// the colour rows and the mask rows together, the colour rows bottom-up as BGRA,
// then a transparency mask of one bit per pixel that the alpha channel makes
// redundant, so it stays zero (every row padded to 32 bits).
QByteArray device_independent_bitmap(const QImage& picture)
{
    const auto side = static_cast<std::uint32_t>(picture.width());
    const std::uint32_t colour_bytes = side * side * 4U;
    const std::uint32_t mask_bytes = ((side + 31U) / 32U) * 4U * side;

    QByteArray out;
    out.reserve(static_cast<qsizetype>(BITMAP_INFO_HEADER_BYTES + colour_bytes + mask_bytes));
    put_u32(out, BITMAP_INFO_HEADER_BYTES);
    put_u32(out, side);
    put_u32(out, side * 2U);
    put_u16(out, 1);  // planes
    put_u16(out, BITS_PER_PIXEL);
    put_u32(out, COMPRESSION_NONE);
    put_u32(out, colour_bytes + mask_bytes);
    put_u32(out, 0);  // horizontal resolution: unspecified
    put_u32(out, 0);  // vertical resolution: unspecified
    put_u32(out, 0);  // palette entries: none
    put_u32(out, 0);  // important colours: all
    for (int y = picture.height() - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            put_u8(out, static_cast<std::uint32_t>(qBlue(row[x])));
            put_u8(out, static_cast<std::uint32_t>(qGreen(row[x])));
            put_u8(out, static_cast<std::uint32_t>(qRed(row[x])));
            put_u8(out, static_cast<std::uint32_t>(qAlpha(row[x])));
        }
    }
    out.append(QByteArray(static_cast<qsizetype>(mask_bytes), '\0'));
    return out;
}

}  // namespace

QByteArray encode_ico(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);

    std::vector<QByteArray> bitmaps;
    bitmaps.reserve(ICO_SIZES.size());
    for (int side : ICO_SIZES)
        bitmaps.push_back(device_independent_bitmap(square_picture(source, side)));

    QByteArray out;
    put_u16(out, 0);  // reserved
    put_u16(out, RESOURCE_TYPE_ICON);
    put_u16(out, static_cast<std::uint32_t>(ICO_SIZES.size()));
    auto offset = static_cast<std::uint32_t>(ICON_DIR_BYTES + ICON_DIR_ENTRY_BYTES * ICO_SIZES.size());
    for (std::size_t i = 0; i < ICO_SIZES.size(); ++i) {
        // A byte holds the side; 0 stands for 256.
        const auto side = static_cast<std::uint32_t>(ICO_SIZES[i]) % 256U;
        const auto bytes = static_cast<std::uint32_t>(bitmaps[i].size());
        put_u8(out, side);
        put_u8(out, side);
        put_u8(out, 0);  // palette size: none
        put_u8(out, 0);  // reserved
        put_u16(out, 1);  // planes
        put_u16(out, BITS_PER_PIXEL);
        put_u32(out, bytes);
        put_u32(out, offset);
        offset += bytes;
    }
    for (const QByteArray& bitmap : bitmaps)
        out.append(bitmap);
    return out;
}

bool save_ico(const QImage& image, const std::filesystem::path& target, std::string* error)
{
    const auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    const QByteArray bytes = encode_ico(image);
    if (bytes.isEmpty())
        return fail("there is no picture to write");
    QSaveFile file(qtext(path_to_utf8(target)));
    if (!file.open(QIODevice::WriteOnly))
        return fail(utf8(file.errorString()));
    // Left uncommitted, the save file removes its partial copy and the target stays as it was.
    if (file.write(bytes) != bytes.size())
        return fail(utf8(file.errorString()));
    if (!file.commit())
        return fail(utf8(file.errorString()));
    return true;
}

}  // namespace varnow

#include "ui/picture_prefetch.h"

#include "platform/path_text.h"

#include <QImageReader>
#include <QString>

#include <exception>

namespace varnow {

QImage decode_picture(const std::filesystem::path& file)
{
    QImageReader reader(QString::fromStdString(path_to_utf8(file)));
    QImage picture = reader.read();
    if (picture.isNull())
        return picture;
    return std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void PicturePrefetch::start(std::vector<std::filesystem::path> files)
{
    // One worker: a second core is all that a start-up can count on, and the
    // window's own thread needs one.
    try {
        pictures_ = std::async(std::launch::async, [files = std::move(files)] {
            Pictures pictures;
            for (const std::filesystem::path& file : files)
                pictures.emplace(file, decode_picture(file));
            return pictures;
        }).share();
    } catch (const std::exception&) {
        // No thread to spare: each file is read when it is asked for.
    }
}

std::optional<QImage> PicturePrefetch::picture(const std::filesystem::path& file) const
{
    if (!pictures_.valid())
        return std::nullopt;
    try {
        const Pictures& pictures = pictures_.get();
        const auto found = pictures.find(file);
        if (found != pictures.end())
            return found->second;
    } catch (const std::exception&) {
        // Read where it is asked for instead.
    }
    return std::nullopt;
}

void PicturePrefetch::clear()
{
    pictures_ = {};
}

}  // namespace varnow

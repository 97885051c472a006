#include "support/window_fixture.h"

#include "platform/platform.h"
#include "support/window_probe.h"
#include "ui/ico_file.h"
#include "ui/picture_prefetch.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using varnow::Logo;
using varnow::VarnowLauncher;
using varnow::test::read_file;
using varnow::test::write_file;

namespace {

// The folder with the real art, given by the build as a macro. The tests copy from it and leave
// its files untouched.
const fs::path ART_DIR = VARNOW_ART_DIR;
constexpr const char* APP_ID = "com.varnow.launcher";
// The sides a generated ICO holds. Files made by write_foreign_ico() hold just 32, which is how
// the tests tell the two apart.
const std::set<int> ALL_ICO_SIDES = {16, 32, 48, 64, 128, 256};

QString qpath(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Reads `width` bytes from the last one down, so the byte at the highest position ends up most
// significant. The bytes 00 01 give 1, then 1 * 256 + 0 = 256. Four bytes are the most that fit
// the result, and the range has to lie inside the array.
std::uint32_t little_endian(const QByteArray& bytes, qsizetype at, int width)
{
    std::uint32_t value = 0;
    // The cast to unsigned char keeps a byte such as 0xC8 from being sign-extended where char is
    // signed, which would set the upper bits of the result.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8U) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

::testing::AssertionResult pixel_near(QRgb actual, QRgb expected, int tolerance)
{
    // The channel that is furthest off decides, alpha included. With a tolerance of 2, (198, 101,
    // 50, 128) is near (200, 100, 50, 128), because the largest difference is 2; a red of 197
    // would fail.
    const int worst = std::max({std::abs(qRed(actual) - qRed(expected)), std::abs(qGreen(actual) - qGreen(expected)),
        std::abs(qBlue(actual) - qBlue(expected)), std::abs(qAlpha(actual) - qAlpha(expected))});
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel #" << std::hex << actual << " is not within " << std::dec
                                         << tolerance << " of #" << std::hex << expected;
}

// Every picture in an ICO, read the way Qt reads it, by side length.
std::map<int, QImage> ico_pictures(QIODevice* device)
{
    // The format is named, so Qt does not have to guess it from the content.
    QImageReader reader(device, "ico");
    std::map<int, QImage> pictures;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        QImage picture = reader.read();
        // Unreadable and non-square pictures are left out, and a second picture of the same side
        // replaces the first. A damaged entry therefore shows up as a missing side when the caller
        // compares the set. ARGB32 holds straight alpha, so pixels can be compared with qRgba()
        // values.
        if (!picture.isNull() && picture.width() == picture.height())
            pictures[picture.width()] = picture.convertToFormat(QImage::Format_ARGB32);
    }
    return pictures;
}

// A file that cannot be opened gives an empty map, which fails a caller's comparison of the sides
// instead of stopping here.
std::map<int, QImage> ico_pictures(const fs::path& file)
{
    QFile device(qpath(file));
    if (!device.open(QIODevice::ReadOnly))
        return {};
    return ico_pictures(&device);
}

std::set<int> sides_of(const std::map<int, QImage>& pictures)
{
    std::set<int> sides;
    for (const auto& [side, picture] : pictures)
        sides.insert(side);
    return sides;
}

// Mean premultiplied red, green, blue and alpha of each quarter of a square
// picture, in reading order. Smooth scaling keeps these, whatever the size.
std::array<double, 16> quarter_means(const QImage& picture)
{
    // Premultiplying weighs each colour by its alpha, so whatever colour is stored under fully
    // transparent pixels does not affect the means.
    const QImage premultiplied = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // For an odd width the last row and column are left out, so the four quarters stay equal in
    // size and share one divisor.
    const int half = premultiplied.width() / 2;
    std::array<double, 16> means {};
    for (int y = 0; y < 2 * half; ++y) {
        for (int x = 0; x < 2 * half; ++x) {
            const QRgb pixel = premultiplied.pixel(x, y);
            // The quarters count 0 and 1 along the top and 2 and 3 below, with four channels each.
            // In a 256 px picture half is 128, so pixel (200, 10) has y / half = 0 and x / half =
            // 1, which makes it quarter 1 with its sums at index 4.
            const std::size_t quarter = static_cast<std::size_t>((y / half) * 2 + x / half) * 4;
            means[quarter] += qRed(pixel);
            means[quarter + 1] += qGreen(pixel);
            means[quarter + 2] += qBlue(pixel);
            means[quarter + 3] += qAlpha(pixel);
        }
    }
    for (double& mean : means)
        mean /= static_cast<double>(half * half);
    return means;
}

// The sides the toolkit's window icon holds when the ICO has `ico_sides`: only
// Windows draws title bars from the ICO, elsewhere the icon is the 256 px PNG.
std::set<int> toolkit_icon(std::set<int> ico_sides)
{
#ifdef _WIN32
    // From {32} this makes {32, 256}, the ICO's picture and the PNG together. A set that already
    // holds 256 stays as it is.
    ico_sides.insert(256);
    return ico_sides;
#else
    (void)ico_sides;
    return {256};
#endif
}

// Reads the widths only, which is enough for square pictures. An icon without pictures gives an
// empty set.
std::set<int> icon_sides(const QIcon& icon)
{
    std::set<int> sides;
    for (QSize size : icon.availableSizes())
        sides.insert(size.width());
    return sides;
}

// ---------------------------------------------------------------------------
// The ICO encoder.

// Top half opaque red, bottom half half-transparent orange: shows the row order,
// the channel order and whether premultiplied colour leaks into the file.
QImage two_band_picture()
{
    // Rows 0 to 31 are red and 32 to 63 orange. The orange has three different colour values, so
    // swapped channels cannot go unnoticed.
    QImage picture(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, y < 32 ? qRgba(255, 0, 0, 255) : qRgba(200, 100, 50, 128));
    return picture;
}

// Walks the file as the format lays it out: a 6-byte header, six directory entries of 16 bytes,
// then the pictures, each with its header, colour rows and mask rows. The running offset ties the
// entries to the data, so a gap, an overlap or trailing bytes make the test fail.
TEST(IconFileTest, HoldsSixSquare32BitPicturesLaidOutAsWindowsReadsThem)
{
    const QByteArray file = varnow::encode_ico(two_band_picture());
    // Checked before anything is read, since little_endian() needs its bytes to be there.
    ASSERT_GE(file.size(), 6 + 6 * 16);
    EXPECT_EQ(little_endian(file, 0, 2), 0U) << "reserved";
    EXPECT_EQ(little_endian(file, 2, 2), 1U) << "resource type: icon";
    ASSERT_EQ(little_endian(file, 4, 2), 6U) << "picture count";

    // The first picture follows directly after the directory, at 6 + 6 * 16 = 102.
    std::uint32_t expected_offset = 6 + 6 * 16;
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t side = static_cast<std::uint32_t>(varnow::ICO_SIZES[static_cast<std::size_t>(i)]);
        SCOPED_TRACE(side);
        const qsizetype entry = 6 + 16 * i;
        // One byte cannot hold 256, and 256 % 256 = 0 gives the value that the format uses for it;
        // the smaller sides stay unchanged.
        EXPECT_EQ(little_endian(file, entry, 1), side % 256) << "width byte, 0 meaning 256";
        EXPECT_EQ(little_endian(file, entry + 1, 1), side % 256) << "height byte";
        EXPECT_EQ(little_endian(file, entry + 4, 2), 1U) << "planes";
        EXPECT_EQ(little_endian(file, entry + 6, 2), 32U) << "bits per pixel";
        // The mask has one bit per pixel, and its rows are padded to whole 32-bit words. For side
        // 48 that is (48 + 31) / 32 = 2 words, or 8 bytes a row.
        const std::uint32_t mask_row = ((side + 31) / 32) * 4;
        // For side 48 this is 40 + 48 * 48 * 4 + 8 * 48 = 40 + 9216 + 384 = 9640 bytes.
        const std::uint32_t bytes = 40 + side * side * 4 + mask_row * side;
        EXPECT_EQ(little_endian(file, entry + 8, 4), bytes);
        // An assertion that ends the test, because the reads below start from this offset and
        // would be meaningless with a wrong one.
        ASSERT_EQ(little_endian(file, entry + 12, 4), expected_offset);
        ASSERT_LE(qsizetype(expected_offset + bytes), file.size());

        const auto header = static_cast<qsizetype>(expected_offset);
        EXPECT_EQ(little_endian(file, header, 4), 40U) << "BITMAPINFOHEADER size";
        EXPECT_EQ(little_endian(file, header + 4, 4), side);
        EXPECT_EQ(little_endian(file, header + 8, 4), 2 * side) << "colour rows and mask rows together";
        EXPECT_EQ(little_endian(file, header + 12, 2), 1U);
        EXPECT_EQ(little_endian(file, header + 14, 2), 32U);
        EXPECT_EQ(little_endian(file, header + 16, 4), 0U) << "uncompressed";
        // The first stored row is the bottom one: orange at half alpha, as B, G, R, A.
        const std::uint32_t bgra = little_endian(file, header + 40, 4);
        // The bytes B, G, R, A read as one little-endian number put alpha on top and blue at the
        // bottom. The exact orange reads as 0x80C86432: alpha 128, red 200, green 100, blue 50.
        EXPECT_TRUE(pixel_near(qRgba(static_cast<int>((bgra >> 16U) & 0xFFU), static_cast<int>((bgra >> 8U) & 0xFFU),
                                   static_cast<int>(bgra & 0xFFU), static_cast<int>(bgra >> 24U)),
            qRgba(200, 100, 50, 128), 2));
        // A mask bit of 0 means that the pixel is drawn, so an all-zero mask hides nothing.
        const QByteArray mask = file.mid(header + 40 + side * side * 4, mask_row * side);
        EXPECT_EQ(mask, QByteArray(mask.size(), '\0')) << "the alpha channel alone decides transparency";
        expected_offset += bytes;
    }
    // After the last picture the offset has to meet the end of the file exactly.
    EXPECT_EQ(qsizetype(expected_offset), file.size());
}

// Complements the byte check with an independent reader, which would show a flipped picture or
// wrong alpha at the sizes where the pixels were scaled.
TEST(IconFileTest, QtReadsEverySizeTheRightWayUpWithStraightAlpha)
{
    QByteArray file = varnow::encode_ico(two_band_picture());
    QBuffer buffer(&file);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImageReader(&buffer, "ico").imageCount(), 6);
    // The reader above has moved through the buffer, and ico_pictures() makes a new reader that
    // starts at the current position.
    buffer.seek(0);
    const std::map<int, QImage> pictures = ico_pictures(&buffer);
    ASSERT_EQ(sides_of(pictures), ALL_ICO_SIDES);
    for (const auto& [side, picture] : pictures) {
        SCOPED_TRACE(side);
        // Away from the band edge, where smoothing blends the two.
        EXPECT_TRUE(pixel_near(picture.pixel(side / 2, side / 8), qRgba(255, 0, 0, 255), 2));
        // For side 16 the rows looked at are 2 and 16 - 1 - 2 = 13, one well inside each band.
        // Colour left premultiplied would show here: red 200 at alpha 128 would read as about 100,
        // far outside the tolerance.
        EXPECT_TRUE(pixel_near(picture.pixel(side / 2, side - 1 - side / 8), qRgba(200, 100, 50, 128), 3));
    }
}

TEST(IconFileTest, NonSquarePictureIsFittedAndCentredOnTransparency)
{
    // The source is three times as wide as high and has no alpha channel, so the transparency
    // found below can come only from the encoder. At side 16 the band is about 5 rows high around
    // the middle, which leaves the first and last rows empty.
    QImage wide(60, 20, QImage::Format_RGB32);
    wide.fill(QColor(0, 160, 0));
    QByteArray file = varnow::encode_ico(wide);
    QBuffer buffer(&file);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const std::map<int, QImage> pictures = ico_pictures(&buffer);
    ASSERT_EQ(sides_of(pictures), ALL_ICO_SIDES);
    for (const auto& [side, picture] : pictures) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(pixel_near(picture.pixel(side / 2, side / 2), qRgba(0, 160, 0, 255), 2));
        EXPECT_EQ(qAlpha(picture.pixel(side / 2, 0)), 0) << "above the band";
        EXPECT_EQ(qAlpha(picture.pixel(side / 2, side - 1)), 0) << "below the band";
    }
}

// Covers both outcomes of a save: an existing file is replaced completely, and a failure returns
// false with a message and leaves nothing behind.
TEST(IconFileTest, SaveReplacesAFileWholeAndReportsWhatFails)
{
    varnow::test::TempDir dir;
    const fs::path target = dir / "VarnowLauncher.ico";
    write_file(target, "old");
    std::string error;
    ASSERT_TRUE(varnow::save_ico(two_band_picture(), target, &error)) << error;
    // Encoding the same picture again has to give the same bytes, so the file can be compared as a
    // whole. A remainder of the old content would make it differ.
    const QByteArray expected = varnow::encode_ico(two_band_picture());
    EXPECT_EQ(read_file(target), expected.toStdString());

    struct Case {
        const char* name;
        QImage picture;
        fs::path target;
    };
    // One case for each kind of failure: nothing to encode, a parent folder that does not exist,
    // and a target that is itself a folder.
    const std::vector<Case> failures = {
        {"no picture", QImage(), dir / "empty.ico"},
        {"missing folder", two_band_picture(), dir / "missing" / "VarnowLauncher.ico"},
        {"a folder in the way", two_band_picture(), dir.path()},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Emptied so that the check below sees this case's message and not one left from the case
        // before.
        error.clear();
        EXPECT_FALSE(varnow::save_ico(c.picture, c.target, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(dir / "empty.ico"));
        // A save must not create the missing parent folder on its own.
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
    EXPECT_EQ(read_file(target), expected.toStdString()) << "failed saves leave other files alone";
}

// ---------------------------------------------------------------------------
// The window icon and the logos.

// Records the native icon's window handle as well, and can refuse every call.
class ProbePlatform final : public varnow::platform::Platform {
public:
    // With `refuse` set, the taskbar identity, native icon and taskbar progress calls throw, which
    // lets a test check that opening the window survives them.
    explicit ProbePlatform(bool refuse)
        : refuse_(refuse)
    {
    }
    void set_app_user_model_id(std::string_view) override
    {
        if (refuse_)
            throw std::runtime_error("taskbar identity refused");
    }
    bool set_native_window_icon(std::uintptr_t window, const fs::path&) override
    {
        if (refuse_)
            throw std::runtime_error("native icon refused");
        // Recorded after the refusal check, so a refused call leaves no handle here.
        handles.push_back(window);
        return true;
    }
    bool set_taskbar_progress(std::uintptr_t, const varnow::platform::TaskbarProgress&) override
    {
        if (refuse_)
            throw std::runtime_error("taskbar progress refused");
        return true;
    }
    // The icon tests start no programs.
    std::unique_ptr<varnow::platform::ChildProcess> start_process(const fs::path&, const fs::path&) override
    {
        throw std::runtime_error("no programs in icon tests");
    }
    void run_taskkill(const std::vector<std::string>&) override { }
    void open_folder(const fs::path&) override { }
    long shell_execute(const std::string&, const std::string&, const varnow::platform::UpdaterStart&) override
    {
        return 2;
    }
    void start_command_processor(const std::string&, const varnow::platform::UpdaterStart&, bool) override
    {
        throw std::runtime_error("no programs in icon tests");
    }
    bool runs_from_folder(const fs::path&) override { return false; }
    bool can_replace_in(const fs::path&, const fs::path&) override { return false; }
    bool allow_set_foreground(std::int64_t) override { return true; }
    // The window handles passed to set_native_window_icon, in call order. Public so that a test
    // can compare them with the window's own.
    std::vector<std::uintptr_t> handles;

private:
    bool refuse_;
};

// Prepares the textures folder and opens windows over it. Files belong in place before start(), as
// the icon is chosen while the window opens.
class WindowIconTest : public varnow::test::WindowTest {
protected:
    fs::path textures = root / "workspace" / "Textures";
    fs::path textures_ico = textures / "VarnowLauncher.ico";
    // Where the ICO is expected when it cannot be written beside the PNG.
    fs::path scratch_ico = data_dir / "tmp" / "VarnowLauncher.ico";

    // The application icon outlives a window; each test starts without one.
    void SetUp() override { QApplication::setWindowIcon(QIcon()); }
    // The icon is cleared after the base class has done its part. It belongs to the application
    // object, so without this it would carry over to later tests in the same process.
    void TearDown() override
    {
        WindowTest::TearDown();
        QApplication::setWindowIcon(QIcon());
    }

    // Overwrites what is there, so a test can put the real picture in place of a broken one of the
    // same name. A name missing from the art folder makes copy_file throw, which fails the test.
    void copy_art(std::initializer_list<const char*> names)
    {
        fs::create_directories(textures);
        for (const char* name : names)
            fs::copy_file(ART_DIR / name, textures / name, fs::copy_options::overwrite_existing);
    }

    // Uses the fixture's recording platform unless the test passes its own. `image_library` set to
    // false opens the window as if pictures could not be scaled, which rules out generating an ICO
    // and scalable logos.
    VarnowLauncher& start(bool image_library = true, std::shared_ptr<varnow::platform::Platform> with = nullptr)
    {
        varnow::LauncherSetup window_setup = setup();
        window_setup.platform = with;
        if (!window_setup.platform)
            window_setup.platform = platform;
        window_setup.image_library = image_library;
        return open_window(std::move(window_setup));
    }

    // A 32 px ICO made by Qt's own writer, unlike anything the launcher generates.
    void write_foreign_ico()
    {
        fs::create_directories(textures);
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(QColor(0, 200, 0));
        ASSERT_TRUE(QImageWriter(qpath(textures_ico), "ico").write(picture));
    }

    // Expects exactly one taskbar identity and one native icon, so it suits a test that opened a
    // single window on the fixture's platform; calls to a platform passed to start() are not
    // recorded there.
    void expect_icon_generated_at(const VarnowLauncher& window, const fs::path& ico)
    {
        // Looks at the file itself and not just at the icon, because outside Windows the window
        // icon is the PNG and says nothing about the ICO.
        EXPECT_EQ(sides_of(ico_pictures(ico)), ALL_ICO_SIDES);
        EXPECT_EQ(icon_sides(window.windowIcon()), toolkit_icon(ALL_ICO_SIDES));
        EXPECT_EQ(platform->app_user_model_ids, std::vector<std::string> {APP_ID});
        EXPECT_EQ(platform->native_icons, std::vector<fs::path> {ico});
    }
};

// The PNG decides whether there is an icon at all: an ICO on its own is neither used nor changed,
// and the taskbar identity is left unset as well.
TEST_F(WindowIconTest, WithoutThePngNoIconAndNoTaskbarIdentityAreSetEvenWithAnIco)
{
    write_foreign_ico();
    const std::string ico_bytes = read_file(textures_ico);
    start();
    // Qt sets this attribute on a widget that was given an icon of its own, so it tells an own
    // icon from an inherited one.
    EXPECT_FALSE(window->testAttribute(Qt::WA_SetWindowIcon));
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    EXPECT_TRUE(platform->app_user_model_ids.empty());
    EXPECT_TRUE(platform->native_icons.empty());
    EXPECT_TRUE(run()._native_images.empty());
    EXPECT_EQ(read_file(textures_ico), ico_bytes);
    EXPECT_FALSE(fs::exists(scratch_ico));
}

TEST_F(WindowIconTest, AnExistingIcoIsUsedUnchangedWithOrWithoutTheImageLibrary)
{
    for (bool image_library : {true, false}) {
        SCOPED_TRACE(image_library ? "image library" : "no image library");
        destroy_window();  // the previous case's, before its files change
        fs::remove_all(textures);
        // Both rounds share the fixture's platform, so its records are emptied; the checks below
        // expect a single entry in each.
        platform->app_user_model_ids.clear();
        platform->native_icons.clear();
        copy_art({"VarnowLauncher.png"});
        write_foreign_ico();
        const std::string ico_bytes = read_file(textures_ico);

        start(image_library);
        EXPECT_EQ(read_file(textures_ico), ico_bytes);
        EXPECT_FALSE(fs::exists(scratch_ico));
        // The side 32 shows that the foreign ICO was loaded and not replaced by a generated one,
        // which would bring six sides.
        EXPECT_EQ(icon_sides(window->windowIcon()), toolkit_icon({32})) << "the ICO's picture and the PNG";
        EXPECT_EQ(icon_sides(QApplication::windowIcon()), toolkit_icon({32}));
        ASSERT_FALSE(run()._native_images.empty());
        EXPECT_EQ(run()._native_images.front().size(), QSize(256, 256)) << "the PNG is held for the window's life";
        EXPECT_EQ(platform->app_user_model_ids, std::vector<std::string> {APP_ID});
        EXPECT_EQ(platform->native_icons, std::vector<fs::path> {textures_ico});
    }
}

TEST_F(WindowIconTest, AMissingIcoIsGeneratedBesideThePngFromItsPixels)
{
    copy_art({"VarnowLauncher.png"});
    start();
    ASSERT_TRUE(fs::is_regular_file(textures_ico));
    expect_icon_generated_at(*window, textures_ico);
    EXPECT_FALSE(fs::exists(scratch_ico));

    // Converted to the same straight-alpha format that ico_pictures() returns, so the pixels can
    // be compared one by one.
    const QImage png = QImage(qpath(textures / "VarnowLauncher.png")).convertToFormat(QImage::Format_ARGB32);
    const std::map<int, QImage> pictures = ico_pictures(textures_ico);
    ASSERT_EQ(pictures.count(256), 1U);
    ASSERT_EQ(pictures.count(256), 1U);
    // Differing pixels are counted and checked once, so a wrong picture gives one failure and not
    // up to 65,536.
    int differing = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            differing += pixel_near(pictures.at(256).pixel(x, y), png.pixel(x, y), 1) ? 0 : 1;
    EXPECT_EQ(differing, 0) << "the full-size picture is the PNG itself, up to rounding at soft edges";
    // Smaller pictures keep each quarter's colour: the art is not symmetric, so a
    // flipped or channel-swapped picture would not.
    const std::array<double, 16> png_quarters = quarter_means(png);
    // The 256 px PNG is the reference for each size. A mean is independent of the number of
    // pixels, so a 16 px picture with quarters of 8 x 8 can be held against quarters of 128 x 128.
    for (const auto& [side, picture] : pictures) {
        SCOPED_TRACE(side);
        const std::array<double, 16> quarters = quarter_means(picture);
        for (std::size_t i = 0; i < quarters.size(); ++i)
            EXPECT_NEAR(quarters[i], png_quarters[i], 4.0) << "quarter " << i / 4 << ", channel " << i % 4;
        EXPECT_LT(qAlpha(picture.pixel(0, 0)), 128) << "the rounded corner stays see-through";
    }

    // A widget without an icon of its own reports the application's, so this shows that the icon
    // was set on the application and not just on the launcher window.
    QWidget later;
    EXPECT_EQ(icon_sides(later.windowIcon()), toolkit_icon(ALL_ICO_SIDES)) << "windows opened later inherit the icon";
}

TEST_F(WindowIconTest, WhenTexturesRefusesTheIcoItGoesToTheScratchFolder)
{
    copy_art({"VarnowLauncher.png"});
    // Running as root ignores permissions, so the write is made to fail another
    // way: the ICO's name is a dangling link into a folder that does not exist.
    // The name does not count as an existing ICO, and an atomic write follows the
    // link, so its temporary file cannot be created.
    fs::create_symlink(root / "nowhere" / "VarnowLauncher.ico", textures_ico);
    start();
    expect_icon_generated_at(*window, scratch_ico);
    // symlink_status looks at the link itself. Following it would report a missing file, since its
    // target does not exist.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(textures_ico)));
    EXPECT_FALSE(fs::exists(root / "nowhere"));
}

TEST_F(WindowIconTest, WhenTexturesIsReadOnlyTheIcoGoesToTheScratchFolder)
{
    // Root can write to a read-only folder, so the ICO would be created beside the PNG and the
    // expectation below would not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root; the dangling-link test covers this case";
    copy_art({"VarnowLauncher.png"});
    // Read and execute rights still allow the PNG to be found and loaded; only creating files in
    // the folder is refused.
    fs::permissions(textures, fs::perms::owner_read | fs::perms::owner_exec);
    // Gives the write permission back when the test ends, also when a failed assertion returns
    // early, so that the temporary folder's content can be deleted.
    struct Restore {
        fs::path folder;
        ~Restore() { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); }
    } restore {textures};
    start();
    EXPECT_FALSE(fs::exists(textures_ico));
    expect_icon_generated_at(*window, scratch_ico);
}

// Blocks both places at once: the name beside the PNG is a dangling link, and a plain file stands
// where the scratch folder would have to be.
TEST_F(WindowIconTest, AnIcoThatCannotBeWrittenAnywhereLeavesThePngIcon)
{
    copy_art({"VarnowLauncher.png"});
    fs::create_symlink(root / "nowhere" / "VarnowLauncher.ico", textures_ico);
    write_file(data_dir / "tmp", "a file where the scratch folder belongs");
    start();
    // The same on each platform, as there is no ICO whose sizes could be added.
    EXPECT_EQ(icon_sides(window->windowIcon()), std::set<int> {256});
    EXPECT_EQ(platform->app_user_model_ids, std::vector<std::string> {APP_ID});
    EXPECT_TRUE(platform->native_icons.empty()) << "no ICO to hand to the taskbar";
}

TEST_F(WindowIconTest, WithoutTheImageLibraryOnlyThePngIconIsSetAndLogosArePrescaled)
{
    // Beside the base files lie copies already scaled to the logo sizes, named with the size at
    // the end. The launcher has none at 24 px, as its logo is asked for at 34.
    copy_art({"VarnowLauncher.png", "VarnowLauncher_34x34.png", "VarnowEngine.png", "VarnowEngine_24x24.png",
        "VarnowEngine_34x34.png", "VarnowSDK.png", "VarnowSDK_24x24.png", "VarnowSDK_34x34.png"});
    start(false);
    EXPECT_FALSE(fs::exists(textures_ico));
    EXPECT_FALSE(fs::exists(scratch_ico));
    EXPECT_EQ(icon_sides(window->windowIcon()), std::set<int> {256});
    EXPECT_EQ(platform->app_user_model_ids, std::vector<std::string> {APP_ID});
    EXPECT_TRUE(platform->native_icons.empty());

    struct Case {
        const char* key;
        const char* file;
        QSize size;
    };
    const std::vector<Case> logos = {
        {"launcher_logo", "VarnowLauncher.png", {34, 34}},
        {"engine_logo_small", "VarnowEngine.png", {24, 24}},
        {"sdk_logo_small", "VarnowSDK.png", {24, 24}},
        {"engine_logo", "VarnowEngine.png", {34, 34}},
        {"sdk_logo", "VarnowSDK.png", {34, 34}},
    };
    for (const auto& c : logos) {
        SCOPED_TRACE(c.key);
        // Taken anew in each round, because a plain logo adds one held image and the total grows
        // from case to case.
        const auto held = run()._native_images.size();
        const std::optional<Logo> logo = steps()._load_image(c.key, c.file, c.size);
        ASSERT_TRUE(logo.has_value());
        EXPECT_EQ(logo->size, c.size) << "the base files are 256 px: only the pre-scaled file has this size";
        EXPECT_FALSE(logo->scalable);
        EXPECT_EQ(run()._native_images.size(), held + 1);
    }
    // Plain logos are held but not cached, so the cache stays empty even after all five requests.
    EXPECT_TRUE(run()._image_cache.empty());
}

// Uses a platform that records the handle, because the path alone does not show which window the
// icon was given to.
TEST_F(WindowIconTest, TheNativeIconGoesToTheWindowsOwnHandleAndTheWindowStillShows)
{
    copy_art({"VarnowLauncher.png"});
    auto probe = std::make_shared<ProbePlatform>(false);
    start(true, probe);
    ASSERT_EQ(probe->handles.size(), 1U);
    EXPECT_NE(probe->handles.front(), 0U);
    // The handle was passed on before show(), so the native window already existed then, and it
    // has to be the same one that the window reports now.
    EXPECT_EQ(probe->handles.front(), static_cast<std::uintptr_t>(window->winId()));

    window->show();
    drain_events();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(980, 560));
    ASSERT_NE(window->windowHandle(), nullptr);
    // Checks the native window object as well, which gets its icon from the widget.
    EXPECT_EQ(icon_sides(window->windowHandle()->icon()), toolkit_icon(ALL_ICO_SIDES));
    EXPECT_FALSE(window->grab().isNull());
}

// A throwing platform must cost no more than the taskbar features: the window opens, Qt's icon is
// set and the ICO is still generated.
TEST_F(WindowIconTest, FailingSystemCallsLeaveStartUpAndTheIconAlone)
{
    copy_art({"VarnowLauncher.png"});
    ASSERT_NO_THROW(start(true, std::make_shared<ProbePlatform>(true)));
    EXPECT_EQ(icon_sides(window->windowIcon()), toolkit_icon(ALL_ICO_SIDES));
    EXPECT_TRUE(fs::is_regular_file(textures_ico));
}

class WindowIconLogoTest : public WindowIconTest {
protected:
    // Runs `load` and returns what it wrote to standard output.
    template <typename Load> std::string output_of(Load&& load)
    {
        ::testing::internal::CaptureStdout();
        // The capture covers just this call, so output from opening the window does not mix with
        // the line under test. `load` must not start a capture of its own, because googletest
        // allows one at a time.
        load();
        return ::testing::internal::GetCapturedStdout();
    }
};

// A scalable logo goes into the cache under its key and not into the list of held images; for
// plain fallbacks it is the other way round.
TEST_F(WindowIconLogoTest, AScalableLogoIsShownAtItsSizeLoggedAndCached)
{
    copy_art({"VarnowEngine.png"});
    start();
    const auto held = run()._native_images.size();
    std::optional<Logo> logo;
    const std::string log = output_of([&] { logo = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24}); });
    ASSERT_TRUE(logo.has_value());
    EXPECT_TRUE(logo->scalable);
    EXPECT_EQ(logo->size, QSize(24, 24));
    EXPECT_EQ(logo->icon.pixmap(QSize(24, 24)).size(), QSize(24, 24));
    EXPECT_EQ(logo->icon.pixmap(QSize(48, 48)).size(), QSize(48, 48)) << "drawn sharp on a 2x screen";
    EXPECT_EQ(log, "_load_image: scalable image VarnowEngine.png at 24x24\n");
    ASSERT_EQ(run()._image_cache.count("probe_logo"), 1U);
    // Equal cache keys mean that both icons share the same data, so the cache holds the very icon
    // that was returned and not a second one loaded from the file.
    EXPECT_EQ(run()._image_cache.at("probe_logo").icon.cacheKey(), logo->icon.cacheKey());
    EXPECT_EQ(run()._native_images.size(), held);
}

TEST_F(WindowIconLogoTest, ACachedLogoComesBackWithoutTouchingTheDisk)
{
    copy_art({"VarnowEngine.png", "VarnowEngine_24x24.png"});
    start();
    const std::optional<Logo> first = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24});
    ASSERT_TRUE(first.has_value());
    // With the files gone, a second success can come only from the cache.
    fs::remove_all(textures);

    std::optional<Logo> again;
    const std::string log = output_of([&] { again = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24}); });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->icon.cacheKey(), first->icon.cacheKey());
    EXPECT_EQ(again->size, first->size);
    EXPECT_TRUE(again->scalable);
    EXPECT_EQ(log, "") << "a cache hit loads nothing";
    // The cache goes by key, not by file name, so the same file under another key has to be loaded
    // and fails here.
    EXPECT_FALSE(steps()._load_image("other_key", "VarnowEngine.png", {24, 24}).has_value())
        << "the files are really gone; only the key was remembered";
}

// Runs through the order of the fallbacks. An unreadable base gives way to the pre-scaled file, a
// missing pre-scaled file to the base at its full size, and without a usable file the result is
// empty.
TEST_F(WindowIconLogoTest, FallbacksTakeThePrescaledFileThenTheBaseFileThenNothing)
{
    const std::string broken_png = "not a picture";
    struct Case {
        const char* name;
        bool image_library;
        bool base;  // the real picture
        bool broken_base;
        bool prescaled;
        // The size the logo should report, or nothing if no logo is expected.
        std::optional<QSize> shown;
        const char* used;  // the file named in the log line
    };
    // The fourth case asks for 24 x 24 and gets 256 x 256, because without the image library the
    // base is used unscaled. In the last case a line is logged although no logo comes back: it
    // names the file that was tried, whether or not it could be read.
    const std::vector<Case> cases = {
        {"both missing", true, false, false, false, std::nullopt, nullptr},
        {"both missing, no image library", false, false, false, false, std::nullopt, nullptr},
        {"unreadable base, pre-scaled present", true, false, true, true, QSize(24, 24), "VarnowEngine_24x24.png"},
        {"pre-scaled missing, no image library", false, true, false, false, QSize(256, 256), "VarnowEngine.png"},
        {"unreadable base and no pre-scaled file", true, false, true, false, std::nullopt, "VarnowEngine.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy_window();  // the previous case's, before its files change
        fs::remove_all(textures);
        fs::create_directories(textures);
        if (c.base)
            copy_art({"VarnowEngine.png"});
        if (c.broken_base)
            write_file(textures / "VarnowEngine.png", broken_png);
        if (c.prescaled)
            copy_art({"VarnowEngine_24x24.png"});
        // Each round opens a new window, so its cache does not hold "probe_logo" from the round
        // before.
        start(c.image_library);
        const auto held = run()._native_images.size();

        std::optional<Logo> logo;
        const std::string log = output_of([&] {
            logo = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24});
        });
        ASSERT_EQ(logo.has_value(), c.shown.has_value());
        if (c.shown) {
            EXPECT_EQ(logo->size, *c.shown);
            EXPECT_FALSE(logo->scalable);
        }
        // A plain logo adds one held image; a failed request adds none.
        EXPECT_EQ(run()._native_images.size(), held + (c.shown ? 1 : 0));
        EXPECT_EQ(run()._image_cache.count("probe_logo"), 0U);
        if (c.used) {
            // The log names the full path, so it is resolved through the window's own storage
            // object and not put together here.
            const std::string used = window->storage()._resource_path({"Textures", c.used}).string();
            EXPECT_EQ(log, "_load_image: plain image fallback for VarnowEngine.png from " + used + "\n");
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// A cached fallback would hide a base file that becomes readable later. Here the second request
// finds the repaired file under the same key and caches it, while the first left no entry.
TEST_F(WindowIconLogoTest, AFallbackIsNotCachedSoTheNextRequestTriesTheScalableImageAgain)
{
    copy_art({"VarnowEngine_24x24.png"});
    write_file(textures / "VarnowEngine.png", "not a picture");
    start();
    const std::optional<Logo> plain = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->scalable);

    copy_art({"VarnowEngine.png"});
    const std::optional<Logo> scalable = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24});
    ASSERT_TRUE(scalable.has_value());
    EXPECT_TRUE(scalable->scalable);
    EXPECT_EQ(run()._image_cache.count("probe_logo"), 1U);
}

// The pixels an icon draws at `side`, in the format it draws them in.
QImage drawn(const QIcon& icon, int side)
{
    // QImage compares pixels together with their format, so both sides of a comparison are brought
    // to one format first.
    return icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Guards against logos mixed up between keys while the window is built: each cached icon is
// compared pixel by pixel with an icon made straight from its own file.
TEST_F(WindowIconLogoTest, TheLogosMadeWhileTheWindowIsBuiltShowTheirOwnFiles)
{
    copy_art({"VarnowLauncher.png", "VarnowEngine.png", "VarnowSDK.png"});
    start();
    struct Case {
        const char* key;
        const char* file;
        int side;
    };
    for (const Case& c : {Case {"launcher_logo", "VarnowLauncher.png", 34},
             Case {"engine_logo_small", "VarnowEngine.png", 24}, Case {"sdk_logo_small", "VarnowSDK.png", 24},
             Case {"engine_logo", "VarnowEngine.png", 34}, Case {"sdk_logo", "VarnowSDK.png", 34}}) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(run()._image_cache.count(c.key), 1U);
        // Read from the cache directly, because a call to _load_image could load a missing logo
        // and hide that it was not made at start-up.
        const Logo& logo = run()._image_cache.at(c.key);
        EXPECT_TRUE(logo.scalable);
        EXPECT_EQ(logo.size, QSize(c.side, c.side));
        const QIcon from_file(qpath(textures / c.file));
        EXPECT_EQ(drawn(logo.icon, c.side), drawn(from_file, c.side));
        // Twice the side is 68 px for the large logos and 48 px for the small ones, so an icon
        // kept just at its shown size would differ here.
        EXPECT_EQ(drawn(logo.icon, 2 * c.side), drawn(from_file, 2 * c.side)) << "on a 2x screen";
    }
    EXPECT_EQ(
        window->windowIcon().pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
        QImage(qpath(textures / "VarnowLauncher.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The base file is valid while the window opens and broken afterwards. Falling back to the
// pre-scaled file shows that the request read the disk again.
TEST_F(WindowIconLogoTest, AFileChangedAfterTheWindowIsBuiltIsReadAnew)
{
    copy_art({"VarnowEngine.png", "VarnowEngine_24x24.png"});
    start();
    write_file(textures / "VarnowEngine.png", "not a picture");
    const std::optional<Logo> logo = steps()._load_image("probe_logo", "VarnowEngine.png", {24, 24});
    ASSERT_TRUE(logo.has_value());
    EXPECT_FALSE(logo->scalable) << "the picture decoded at start-up is not used again";
}

// Compares the direct decoder with the prefetch for a good, a broken and a missing file. The two
// have to agree, so a caller can use either.
TEST(PictureDecodingTest, PicturesComeDecodedForDrawingAndUnreadableFilesAsNull)
{
    const varnow::test::TempDir temp;
    write_file(temp.path() / "broken.png", "not a picture");
    const fs::path art = ART_DIR / "VarnowSDK.png";
    struct Case {
        fs::path file;
        bool readable;
    };
    for (const Case& c :
        {Case {art, true}, Case {temp.path() / "broken.png", false}, Case {temp.path() / "none.png", false}}) {
        SCOPED_TRACE(c.file.string());
        const QImage direct = varnow::decode_picture(c.file);
        varnow::PicturePrefetch prefetch;
        prefetch.start({c.file});
        // Asked for right after start(), so picture() has to come back with the finished result.
        // An empty optional means that the file was not requested, while a null image inside it
        // means that it could not be read.
        const std::optional<QImage> prefetched = prefetch.picture(c.file);
        ASSERT_TRUE(prefetched.has_value());
        EXPECT_EQ(*prefetched, direct);
        EXPECT_EQ(direct.isNull(), !c.readable);
        if (c.readable) {
            // The format is part of the promise, as it spares a conversion when the picture is
            // drawn.
            EXPECT_EQ(direct.format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(direct, QImage(qpath(art)).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        EXPECT_FALSE(prefetch.picture(temp.path() / "other.png").has_value()) << "only the files it was given";
        prefetch.clear();
        // After clear() the file counts as not requested, even though it was decoded before.
        EXPECT_FALSE(prefetch.picture(c.file).has_value());
    }
}

}  // namespace

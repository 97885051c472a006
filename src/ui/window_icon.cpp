#include "app/launcher_window.h"

#include "platform/path_text.h"
#include "platform/platform.h"
#include "ui/ico_file.h"
#include "ui/qt_text.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>

#include <cstdint>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr const char* APP_USER_MODEL_ID = "com.varnow.launcher";
constexpr const char* ICON_ICO = "VarnowLauncher.ico";

QString qpath(const fs::path& path)
{
    return qtext(path_to_utf8(path));
}

bool file_exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// The icon and logos are decoration: a step that fails leaves the window without
// that picture, and start-up goes on, so nothing from here is reported.
template <typename Step> void ignoring_failure(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

// Makes the ICO from the PNG beside it, or, where the resource folder cannot be
// written (an installation under Program Files), in the data folder's scratch
// folder. Empty when neither works.
fs::path generate_ico(const fs::path& png, const fs::path& target, const StorageLocations& storage)
{
    // Read anew in straight alpha: the window's premultiplied copy would lose
    // precision in the ICO's semi-transparent pixels.
    QImage picture = QImageReader(qpath(png)).read();
    if (picture.isNull())
        return {};
    picture = picture.convertToFormat(QImage::Format_RGBA8888);

    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // a failure here shows as a failed save below
    if (save_ico(picture, target))
        return target;

    try {
        const fs::path scratch = storage._scratch_dir();
        _safe_mkdir(scratch);
        const fs::path fallback = scratch / target.filename();
        if (save_ico(picture, fallback))
            return fallback;
    } catch (const std::exception&) {
        // No data folder to hold it: the window shows the PNG alone.
    }
    return {};
}

// A picture file as decoded while the window was built, or decoded now.
QImage picture_of(const PicturePrefetch& pictures, const fs::path& file)
{
    std::optional<QImage> prefetched = pictures.picture(file);
    return prefetched ? std::move(*prefetched) : decode_picture(file);
}

// A logo that the toolkit redraws at every screen scale from one picture, the
// same for the light and the dark appearance.
Logo scalable_logo(const QImage& picture, QSize size)
{
    return Logo {QIcon(QPixmap::fromImage(picture)), size, true};
}

std::string size_text(QSize size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace

void VarnowLauncher::_prefetch_pictures()
{
    ignoring_failure([this] {
        // Without the image library the logos come from their pre-scaled files;
        // only the window icon's picture is wanted then.
        std::vector<fs::path> files;
        for (const char* name : {LAUNCHER_PICTURE, ENGINE_PICTURE, SDK_PICTURE}) {
            files.push_back(_storage._resource_path({"Textures", name}));
            if (!_image_library)
                break;
        }
        run._pictures.start(files);
    });
}

void VarnowLauncher::_apply_window_icon()
{
    ignoring_failure([this] {
        const fs::path png = _storage._resource_path({"Textures", LAUNCHER_PICTURE});
        if (!file_exists(png))
            return;

        fs::path ico = _storage._resource_path({"Textures", ICON_ICO});
        if (!file_exists(ico))
            ico = _image_library ? generate_ico(png, ico, _storage) : fs::path();

        // The ICO brings the small sizes drawn for them, the PNG the large one.
        // Only Windows draws title bars from an ICO; elsewhere decoding its six
        // pictures would only slow the start.
        QIcon icon;
#ifdef _WIN32
        if (!ico.empty())
            ignoring_failure([&] { icon.addFile(qpath(ico)); });
#endif
        ignoring_failure([&] {
            const QPixmap photo = QPixmap::fromImage(picture_of(run._pictures, png));
            if (photo.isNull())
                return;
            run._native_images.append(photo);
            icon.addPixmap(photo);
        });
        if (!icon.isNull()) {
            // The application's icon is the default for windows opened later,
            // such as the changelog viewer.
            ignoring_failure([&] {
                setWindowIcon(icon);
                QApplication::setWindowIcon(icon);
            });
        }

        // A setup without a platform makes no system calls.
        if (!_platform)
            return;
        ignoring_failure([this] { _platform->set_app_user_model_id(APP_USER_MODEL_ID); });
        if (!ico.empty() && file_exists(ico)) {
            // The taskbar takes its icon from the native window, so this creates it
            // now rather than at the first show. Where the system has no such call
            // the platform does nothing and the desktop shows the toolkit's icon.
            ignoring_failure([&] { _platform->set_native_window_icon(static_cast<std::uintptr_t>(winId()), ico); });
        }
    });
}

std::optional<Logo> VarnowLauncher::_load_image(const std::string& key, const std::string& file_name, QSize size)
{
    try {
        if (const auto cached = run._image_cache.find(key); cached != run._image_cache.end())
            return cached->second;

        const fs::path base = _storage._resource_path({"Textures", file_name});
        if (_image_library) {
            const QImage picture = picture_of(run._pictures, base);
            if (!picture.isNull()) {
                const Logo logo = scalable_logo(picture, size);
                _append_log("_load_image: scalable image " + file_name + " at " + size_text(size));
                run._image_cache.insert_or_assign(key, logo);
                return logo;
            }
        }

        fs::path prescaled = base;
        prescaled.replace_filename(
            path_from_utf8(path_to_utf8(base.stem()) + "_" + size_text(size) + path_to_utf8(base.extension())));
        const fs::path source = file_exists(prescaled) ? prescaled : base;
        if (!file_exists(source))
            return std::nullopt;
        _append_log("_load_image: plain image fallback for " + file_name + " from " + path_to_utf8(source));

        // Shown at the file's own pixel size; not cached, so the next request
        // tries the scalable image again.
        QPixmap pixmap(qpath(source));
        if (pixmap.isNull())
            return std::nullopt;
        run._native_images.append(pixmap);
        return Logo {QIcon(pixmap), pixmap.size(), false};
    } catch (...) {
        // A logo that cannot be loaded leaves its widget showing the text alone.
        return std::nullopt;
    }
}

}  // namespace varnow

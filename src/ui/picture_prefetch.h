#pragma once

#include <QImage>

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <vector>

namespace varnow {

// A picture file decoded the way the window draws it: premultiplied ARGB, so
// that turning it into a pixmap copies nothing. Null when the file cannot be
// read as a picture.
QImage decode_picture(const std::filesystem::path& file);

// Decodes the window's pictures on a worker thread while the window builds
// everything else, so that start-up does not wait for them one by one.
class PicturePrefetch {
public:
    void start(std::vector<std::filesystem::path> files);
    // The picture of a file given to start, waiting for the decoding if need
    // be; nullopt for any other file.
    std::optional<QImage> picture(const std::filesystem::path& file) const;
    // Later requests read their files anew.
    void clear();

private:
    using Pictures = std::map<std::filesystem::path, QImage>;
    std::shared_future<Pictures> pictures_;
};

}  // namespace varnow

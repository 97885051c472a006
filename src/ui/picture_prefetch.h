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

// Decodes the window's pictures on a worker thread, in the order given, while
// the window builds everything else; each is ready as soon as it is decoded.
class PicturePrefetch {
public:
    void start(std::vector<std::filesystem::path> files);
    // The picture of a file given to start, waiting for its decoding if need
    // be; nullopt for any other file.
    std::optional<QImage> picture(const std::filesystem::path& file) const;
    // Later requests read their files anew.
    void clear();

private:
    std::map<std::filesystem::path, std::shared_future<QImage>> pictures_;
    std::future<void> worker_;  // waited for when cleared
};

}  // namespace varnow

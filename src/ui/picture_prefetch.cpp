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
    std::vector<std::promise<QImage>> promises;
    std::vector<std::filesystem::path> order;
    for (std::filesystem::path& file : files) {
        if (pictures_.count(file) != 0)
            continue;
        promises.emplace_back();
        pictures_.emplace(file, promises.back().get_future().share());
        order.push_back(std::move(file));
    }
    // One worker: a second core is all that a start-up can count on, and the
    // window's own thread needs one.
    try {
        worker_ = std::async(std::launch::async, [order, promises = std::move(promises)]() mutable {
            for (std::size_t i = 0; i < order.size(); ++i) {
                try {
                    promises[i].set_value(decode_picture(order[i]));
                } catch (...) {
                    promises[i].set_exception(std::current_exception());
                }
            }
        });
    } catch (const std::exception&) {
        // No thread to spare: each file is read when it is asked for.
        pictures_.clear();
    }
}

std::optional<QImage> PicturePrefetch::picture(const std::filesystem::path& file) const
{
    const auto found = pictures_.find(file);
    if (found == pictures_.end())
        return std::nullopt;
    try {
        return found->second.get();
    } catch (const std::exception&) {
        return std::nullopt;  // read where it is asked for instead
    }
}

void PicturePrefetch::clear()
{
    pictures_.clear();
    worker_ = {};
}

}  // namespace varnow

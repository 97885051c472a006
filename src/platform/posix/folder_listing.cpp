#include "platform/folder_listing.h"

namespace varnow::platform {

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec)
{
    std::vector<FolderEntry> entries;
    ec.clear();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The listing's cached type answers both, with no further system call;
        // only a link is followed, to see whether it leads to a file.
        std::error_code type_ec;
        const bool link = it->is_symlink(type_ec);
        FolderEntry& entry = entries.emplace_back();
        entry.name = it->path().filename();
        entry.folder = !link && it->is_directory(type_ec);
        entry.file = it->is_regular_file(type_ec);
        entry.link = link;
    }
    return entries;
}

}  // namespace varnow::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace varnow::platform {

// One entry of a folder as its listing describes it.
struct FolderEntry {
    // The entry's own name, without the folder's.
    std::filesystem::path name;
    // A folder itself; a link or junction to one is not.
    bool folder = false;
    // A file, or a link that leads to one.
    bool file = false;
    // A link or junction, whatever it leads to.
    bool link = false;
    // A file's size, where the listing gives it with no further call
    // (Windows); empty elsewhere and for anything but a file.
    std::optional<std::uint64_t> size {};
};

// The entries of `folder`, in listing order, without "." and "..". On Windows
// the folder may lie beyond MAX_PATH, which the standard library's listing
// cannot reach there. A failure, at the start or part way, sets `ec` and
// leaves the entries listed before it.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace varnow::platform

#include "engine/version_folder_swap.h"

#include "platform/path_text.h"
#include "platform/tree_removal.h"

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

bool exists_as_entry(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// What an earlier swap left in `aside`: clutter when the version folder is
// there, else the only copy of the version (the swap ended between its two
// renames), which goes back in place before anything else happens.
void settle_earlier_aside(const fs::path& version_dir, const fs::path& aside)
{
    if (!exists_as_entry(aside))
        return;
    std::error_code ec;
    if (exists_as_entry(version_dir)) {
        platform::remove_tree(aside, ec);
        return;
    }
    fs::rename(aside, version_dir, ec);
    if (ec)
        throw std::runtime_error("Could not put back " + path_to_utf8(aside) + " as " + path_to_utf8(version_dir)
            + ", the only copy of that version: " + ec.message());
}

}  // namespace

void replace_version_folder(const fs::path& staged, const fs::path& version_dir, const fs::path& aside)
{
    settle_earlier_aside(version_dir, aside);
    std::error_code ec;
    const bool had_old = exists_as_entry(version_dir);
    if (had_old) {
        fs::create_directories(aside.parent_path(), ec);
        fs::rename(version_dir, aside, ec);
        if (ec)
            throw std::runtime_error("Could not move " + path_to_utf8(version_dir) + " aside: " + ec.message());
    }
    fs::create_directories(version_dir.parent_path(), ec);
    fs::rename(staged, version_dir, ec);
    if (ec) {
        const std::string reason = ec.message();
        if (had_old)
            fs::rename(aside, version_dir, ec);
        throw std::runtime_error("Could not put the new files in " + path_to_utf8(version_dir) + ": " + reason);
    }
    // The new version is in place; what is left of the old one is only clutter.
    platform::remove_tree(aside, ec);
}

}  // namespace varnow

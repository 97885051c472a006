#include "engine/version_folder_swap.h"

#include "platform/path_text.h"

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

void replace_version_folder(const fs::path& staged, const fs::path& version_dir, const fs::path& aside)
{
    std::error_code ec;
    fs::remove_all(aside, ec);
    const bool had_old = fs::exists(fs::symlink_status(version_dir, ec));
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
    fs::remove_all(aside, ec);
}

}  // namespace varnow

#include "engine/version_removal.h"

#include "platform/path_text.h"
#include "platform/tree_removal.h"
#include "storage/leftovers.h"

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

bool name_taken(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path set_version_folder_aside(const fs::path& version_dir, const fs::path& staging_dir)
{
    if (!name_taken(version_dir))
        throw std::runtime_error(path_to_utf8(version_dir) + " does not exist.");
    std::error_code ec;
    fs::create_directories(staging_dir, ec);
    if (ec)
        throw std::runtime_error("Could not create " + path_to_utf8(staging_dir) + ": " + ec.message());

    // The version in the name tells a person looking in the folder what it was.
    const std::string base = std::string(SET_ASIDE_PREFIX) + path_to_utf8(version_dir.filename());
    fs::path aside = staging_dir / path_from_utf8(base);
    for (unsigned number = 2; name_taken(aside); ++number)
        aside = staging_dir / path_from_utf8(base + "-" + std::to_string(number));
    fs::rename(version_dir, aside, ec);
    if (ec) {
        const std::string reason = ec.message();
        // Only when empty: an install may be working in it.
        fs::remove(staging_dir, ec);
        throw std::runtime_error(
            "Could not move " + path_to_utf8(version_dir) + " out of the engines folder: " + reason);
    }
    return aside;
}

void delete_set_aside(const fs::path& aside)
{
    std::error_code ec;
    platform::remove_tree(aside, ec);
    if (ec)
        throw std::runtime_error("Could not delete " + path_to_utf8(aside) + ": " + ec.message());
    // Only when empty: an install may be working in it.
    fs::remove(aside.parent_path(), ec);
}

}  // namespace varnow

/*
 * Moves staged files into a version folder one by one, parking whatever each displaces under the
 * replaced folder. Every finished move is recorded in a list, which the first failure uses to undo
 * them. The parked files are deleted only after the last move.
 */
#include "engine/files_into_place.h"

#include "platform/path_text.h"
#include "platform/tree_removal.h"

#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// Creates the folders of `relative`'s parent below `version_dir`, refusing
// to go through a link, as extraction refuses to.
void make_parent_folders(const fs::path& version_dir, const fs::path& relative)
{
    // For "a/b/c.txt" this visits a, then a/b; a bare "c.txt" has an empty parent and visits
    // nothing. The version folder itself is not tested.
    fs::path current = version_dir;
    for (const fs::path& component : relative.parent_path()) {
        current /= component;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(current, ec);
        if (status.type() == fs::file_type::not_found)
            fs::create_directory(current);
        else if (fs::is_symlink(status) || !fs::is_directory(status))
            throw std::runtime_error("Could not put " + path_to_utf8(relative) + " in place: " + path_to_utf8(current)
                + " is not a folder.");
    }
}

struct Moved {
    fs::path destination;
    std::optional<fs::path> original;  // where what it replaced waits
};

// Works on a best-effort basis: errors are dropped so that one stubborn file does not keep the
// rest from being restored. The new file is deleted, not returned to the staged folder.
void take_back(const std::vector<Moved>& moved)
{
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ec;
        fs::remove(it->destination, ec);
        if (it->original)
            fs::rename(*it->original, it->destination, ec);
    }
}

Moved move_one(const fs::path& relative, const fs::path& staged, const fs::path& version_dir, const fs::path& replaced)
{
    make_parent_folders(version_dir, relative);
    Moved moved {version_dir / relative, std::nullopt};
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(moved.destination, ec);
    // The status is that of the entry itself, so a dangling link counts as existing and is parked
    // too.
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            throw std::runtime_error(
                "Could not put " + path_to_utf8(moved.destination) + " in place: a folder has its name.");
        const fs::path original = replaced / relative;
        // An error here needs no check of its own: the rename below then fails and overwrites ec.
        fs::create_directories(original.parent_path(), ec);
        fs::rename(moved.destination, original, ec);
        if (ec)
            throw std::runtime_error("Could not put " + path_to_utf8(moved.destination) + " in place: " + ec.message());
        moved.original = original;
    }
    fs::rename(staged / relative, moved.destination, ec);
    if (ec) {
        // Copied first, because moving the original back reuses ec. That has to happen here, as
        // this file is not yet in the caller's list.
        const std::string reason = ec.message();
        if (moved.original)
            fs::rename(*moved.original, moved.destination, ec);
        throw std::runtime_error("Could not put " + path_to_utf8(moved.destination) + " in place: " + reason);
    }
    return moved;
}

}  // namespace

void put_files_in_place(const std::vector<std::string>& files, const fs::path& staged, const fs::path& version_dir,
    const fs::path& replaced)
{
    std::vector<Moved> moved;
    try {
        for (const std::string& file : files)
            moved.push_back(move_one(path_from_utf8(file), staged, version_dir, replaced));
    } catch (...) {
        take_back(moved);
        throw;
    }
    std::error_code ec;
    // Every file is already in place, so failing to clear the leftovers does not fail the call.
    platform::remove_tree(replaced, ec);
}

}  // namespace varnow

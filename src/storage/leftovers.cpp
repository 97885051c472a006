#include "storage/leftovers.h"

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/tree_removal.h"
#include "storage/config_json.h"
#include "storage/locations.h"
#include "storage/product.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

void log_failure(const LeftoverLog& log, const fs::path& path, const std::error_code& ec)
{
    log("Could not remove " + path_to_utf8(path) + ": " + ec.message());
}

// The entries of `folder`; none when it does not exist.
std::vector<fs::path> entries_of(const fs::path& folder, const LeftoverLog& log)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec && ec != std::errc::no_such_file_or_directory)
        log("Could not look for leftovers in " + path_to_utf8(folder) + ": " + ec.message());
    return entries;
}

std::string name_of(const fs::path& path)
{
    return path_to_utf8(path.filename());
}

bool is_folder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool name_taken(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Files only: a folder of such a name was not made by the job it looks like.
void remove_files_where(
    const fs::path& folder, const std::function<bool(const std::string& name)>& is_leftover, const LeftoverLog& log)
{
    for (const fs::path& entry : entries_of(folder, log)) {
        if (!is_leftover(name_of(entry)) || is_folder(entry))
            continue;
        std::error_code ec;
        fs::remove(entry, ec);
        if (ec)
            log_failure(log, entry, ec);
    }
}

// A file of a download of an engine or launcher archive that never became
// whole: "VarnowEngine-{version}.zip" or "VarnowLauncher-{version}.zip" with
// `suffix` (the partial body's, or its record's). A whole archive has its own
// name, and stays as the install and the update leave it.
bool is_partial_download_file(const std::string& name, std::string_view suffix)
{
    for (const std::string_view product : {ENGINE_NAME, APP_NAME}) {
        // No version holds a line break: the text on either side of it is the
        // name's fixed part.
        const std::string marked = download_file_name(product, "\n");
        const std::string before = marked.substr(0, marked.find('\n'));
        const std::string after = marked.substr(marked.find('\n') + 1) + std::string(suffix);
        if (name.starts_with(before) && name.ends_with(after))
            return true;
    }
    return false;
}

// Whether a partial body is still worth continuing: it has a record of where
// it came from and was written to within the days it is kept.
bool worth_continuing(const fs::path& partial, fs::file_time_type now)
{
    const fs::path record = path_with_suffix(partial, PARTIAL_RECORD_SUFFIX.substr(PARTIAL_DOWNLOAD_SUFFIX.size()));
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(partial, ec);
    return !ec && fs::is_regular_file(record, ec) && now - written < std::chrono::days(PARTIAL_DOWNLOAD_KEPT_DAYS);
}

// Partial downloads that no install can continue, and records without their
// partial body.
void remove_stale_partial_downloads(const fs::path& scratch, const LeftoverLog& log)
{
    const fs::file_time_type now = fs::file_time_type::clock::now();
    remove_files_where(
        scratch,
        [&](const std::string& name) {
            if (is_partial_download_file(name, PARTIAL_DOWNLOAD_SUFFIX))
                return !worth_continuing(scratch / path_from_utf8(name), now);
            if (is_partial_download_file(name, PARTIAL_RECORD_SUFFIX)) {
                const std::string partial
                    = name.substr(0, name.size() - PARTIAL_RECORD_SUFFIX.size()) + std::string(PARTIAL_DOWNLOAD_SUFFIX);
                return !worth_continuing(scratch / path_from_utf8(partial), now);
            }
            return false;
        },
        log);
}

// Puts back each version folder that an install moved aside and whose version
// has no folder any more. Returns those that could not be put back: each is
// the only copy of its version, so it stays where it is, to be tried again at
// the next start.
std::vector<fs::path> put_back_versions_without_folder(
    const fs::path& engines, const fs::path& replaced, const LeftoverLog& log)
{
    std::vector<fs::path> kept;
    for (const fs::path& moved : entries_of(replaced, log)) {
        const fs::path version_dir = engines / moved.filename();
        if (is_engines_staging_name(name_of(moved)) || name_taken(version_dir))
            continue;
        std::error_code ec;
        fs::rename(moved, version_dir, ec);
        if (ec) {
            log("Could not put back " + path_to_utf8(moved) + " as " + path_to_utf8(version_dir) + ": " + ec.message()
                + ". It is the only copy of that version, so it stays at " + path_to_utf8(moved) + ".");
            kept.push_back(moved);
        } else {
            log("Put back " + path_to_utf8(version_dir) + ", which an interrupted install had moved aside.");
        }
    }
    return kept;
}

// Renames `entry` to a free "discard-N" name of the staging folder.
void set_aside(const fs::path& staging, const fs::path& entry, unsigned& number, std::vector<fs::path>& set_aside,
    const LeftoverLog& log)
{
    fs::path target;
    do
        target = staging / path_from_utf8(std::string(SET_ASIDE_PREFIX) + std::to_string(++number));
    while (name_taken(target));
    std::error_code ec;
    fs::rename(entry, target, ec);
    if (ec)
        log_failure(log, entry, ec);
    else
        set_aside.push_back(target);
}

// Everything in the staging folder but the version folders in `kept`, which
// stay in the folder of replaced versions.
std::vector<fs::path> set_staging_contents_aside(
    const fs::path& staging, const fs::path& replaced, const std::vector<fs::path>& kept, const LeftoverLog& log)
{
    std::vector<fs::path> set_aside_folders;
    std::vector<fs::path> to_move;
    for (const fs::path& entry : entries_of(staging, log)) {
        if (name_of(entry).starts_with(SET_ASIDE_PREFIX))
            set_aside_folders.push_back(entry);
        else if (entry != replaced || kept.empty())
            to_move.push_back(entry);
    }
    if (!kept.empty()) {
        for (const fs::path& entry : entries_of(replaced, log)) {
            if (std::find(kept.begin(), kept.end(), entry) == kept.end())
                to_move.push_back(entry);
        }
    }
    unsigned number = 0;
    for (const fs::path& entry : to_move)
        set_aside(staging, entry, number, set_aside_folders, log);
    return set_aside_folders;
}

}  // namespace

std::vector<fs::path> set_leftovers_aside(const StorageLocations& storage, const LeftoverLog& log)
{
    const fs::path staging = storage._engines_staging_dir();
    const fs::path replaced = staging / path_from_utf8(STAGING_REPLACED_NAME);
    const std::vector<fs::path> kept = put_back_versions_without_folder(storage._engines_dir(), replaced, log);
    std::vector<fs::path> set_aside = set_staging_contents_aside(staging, replaced, kept, log);

    remove_stale_partial_downloads(storage._scratch_dir(), log);
    const fs::path config = storage._config_path();
    const std::string temporary_start = name_of(config) + std::string(platform::REPLACEMENT_MARK);
    const std::lock_guard no_save_meanwhile(config_write_mutex());
    remove_files_where(
        config.parent_path(), [&](const std::string& name) { return name.starts_with(temporary_start); }, log);
    return set_aside;
}

void remove_set_aside(const std::vector<fs::path>& folders, const LeftoverLog& log)
{
    for (const fs::path& folder : folders) {
        std::error_code ec;
        platform::remove_tree(folder, ec);
        if (ec)
            log_failure(log, folder, ec);
    }
}

DataFolderLock remove_leftovers_at_start(const StorageLocations& storage, const LeftoverLog& log)
{
    std::vector<fs::path> set_aside;
    DataFolderLock lock = DataFolderLock::take(storage._data_dir(), [&] {
        try {
            set_aside = set_leftovers_aside(storage, log);
        } catch (const std::exception& e) {
            log(std::string("Could not remove the leftovers of earlier runs: ") + e.what());
        }
    });
    remove_set_aside(set_aside, log);
    return lock;
}

}  // namespace varnow

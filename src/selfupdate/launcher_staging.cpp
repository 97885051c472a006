#include "selfupdate/launcher_staging.h"

#include "archive/extract_room.h"
#include "archive/zip_extract.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/system_paths.h"
#include "selfupdate/posix_updater_script.h"
#include "selfupdate/staged_executable.h"
#include "selfupdate/updater_files.h"
#include "selfupdate/updater_scripts.h"
#include "storage/product.h"
#include "trust/sha256.h"
#include "versions/version_text.h"

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// The file of our source tree that holds main(): an update for a workspace
// carries the tree, and this file tells it from an archive of something else.
constexpr std::string_view WORKSPACE_MAIN_SOURCE = "src/app/main.cpp";

const std::string CANCEL_MESSAGE = "Update cancelled.";
const std::string NOT_UPDATED = "The launcher was not updated.";

// Where the server's catalogue of archives names the launcher's archives.
constexpr std::string_view LAUNCHER_ARCHIVES = "varnow-launcher/";

// The staging folder, or its one sub-folder when it holds nothing else (a
// "__MACOSX" folder beside it does not count).
fs::path stage_root_of(const fs::path& staging)
{
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
        if (entry.path().filename() != "__MACOSX")
            entries.push_back(entry);
    }
    if (entries.size() == 1 && entries.front().is_directory())
        return entries.front().path();
    return staging;
}

bool holds_workspace_source(const fs::path& stage_root)
{
    return fs::is_regular_file(stage_root / path_from_utf8(WORKSPACE_MAIN_SOURCE));
}

// `TEMP`, else the system's temporary folder, then VarnowLauncher/tmp.
fs::path updater_temp_dir()
{
    const std::optional<fs::path> temp = platform::environment_path("TEMP");
    const fs::path base = temp ? *temp : fs::temp_directory_path();
    return base / "VarnowLauncher" / "tmp";
}

// Where the updater should look when something goes wrong: the batch file's
// path, whether it is there, and what the folder held.
void write_debug_file(const fs::path& updater_dir)
{
    const fs::path batch = updater_dir / UPDATER_BAT_NAME;
    std::string text = "updater_path=" + path_to_utf8(batch) + "\r\n";
    text += std::string("exists=") + (fs::exists(batch) ? "True" : "False") + "\r\n";
    text += "listing:\r\n";
    for (const fs::directory_entry& entry : fs::directory_iterator(updater_dir))
        text += "  " + path_to_utf8(entry.path().filename()) + "\r\n";
    write_updater_file(updater_dir / UPDATER_DEBUG_NAME, text, WriteMode::replace);
}

}  // namespace

HandOff stage_launcher_update(LauncherUpdateRequest request, JobEvents& events)
{
    const std::string& version = request.version;
    if (!is_folder_safe_version(version))
        throw std::runtime_error(folder_unsafe_message(version));
    const fs::path scratch = request.storage._scratch_dir();
    _safe_mkdir(scratch);
    const fs::path staging = scratch / path_from_utf8("stage_" + version);
    fs::remove_all(staging);
    fs::create_directories(staging);

    const fs::path zip = request.download_path(APP_NAME);
    const std::atomic<bool>& stop = events.stop_flag();
    try {
        const std::optional<ExpectedArchive> expected = expected_archive(
            *request.session, request.trust, request.storage,
            std::string(LAUNCHER_ARCHIVES) + _normalize_version(version) + ".zip",  // as in the URL
            [&events](const std::string& line) { events.log(line); }, NOT_UPDATED);
        DownloadOptions options;
        options.ceiling = request.download_ceiling;
        options.retry_log = [&events](const std::string& line) { events.log(line); };
        download_archive(request, zip, events, CANCEL_MESSAGE, options);
        if (expected)
            require_expected_archive(zip, *expected, stop, CANCEL_MESSAGE, NOT_UPDATED);
        require_room_to_extract(zip, staging);
        extract_zip(zip, staging, stop, CANCEL_MESSAGE);
        // Past this point the updater is written and takes over.
        if (stop.load())
            throw std::runtime_error(CANCEL_MESSAGE);
    } catch (const TrustError&) {
        // A refused archive is gone already; nothing of it stays staged.
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw;
    } catch (...) {
        // A cancelled update leaves nothing of itself in the scratch folder.
        if (stop.load()) {
            std::error_code ec;
            fs::remove_all(staging, ec);
            fs::remove(zip, ec);
        }
        throw;
    }
    const fs::path stage_root = stage_root_of(staging);

    fs::path current_folder;
    std::string target_name;
    if (request.storage.is_packaged()) {
        std::error_code ec;
        fs::path started_as = request.argv0.empty() ? fs::path() : fs::canonical(request.argv0, ec);
        if (started_as.empty() || ec)
            started_as = request.running_executable;
        current_folder = started_as.parent_path();
        target_name = path_to_utf8(started_as.filename());
    } else {
        current_folder = request.storage._workspace_root();
    }

    const std::optional<fs::path> executable = staged_executable(stage_root);
    if (!executable && !holds_workspace_source(stage_root))
        throw std::runtime_error("Update zip did not contain main or an executable to launch");
    // What a step with administrator rights checks its copy against. Past
    // the stop check above the update is no longer cancelled.
    const std::atomic<bool> never {false};
    const std::string staged_sha256 = executable ? sha256_of_file(*executable, never, CANCEL_MESSAGE) : std::string();

    const fs::path updater_dir = updater_temp_dir();
    fs::create_directories(updater_dir);
    write_updater_file(updater_dir / UPDATER_BAT_NAME, apply_update_bat(), WriteMode::replace);
    write_updater_file(updater_dir / UPDATER_PS1_NAME, apply_update_ps1(), WriteMode::replace);
#ifndef _WIN32
    write_updater_file(updater_dir / UPDATER_SH_NAME, apply_update_sh(), WriteMode::replace);
#endif
    events.log("Update staged. Restarting into the new launcher…");
    try {
        write_debug_file(updater_dir);
    } catch (const std::exception&) {
        // Only a help for finding faults; the update goes on without it.
    }

    platform::UpdaterStart update {
        {std::to_string(request.pid), path_to_utf8(fs::absolute(stage_root)),
            path_to_utf8(fs::absolute(current_folder)), path_to_utf8(fs::absolute(zip)), target_name},
        updater_dir, current_folder, update_log_path(updater_dir, version),
        executable ? fs::absolute(*executable) : fs::path()};
    update.staged_sha256 = staged_sha256;
    return hand_off_to_updater(*request.platform, update);
}

}  // namespace varnow

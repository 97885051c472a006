#include "app/launcher_window.h"

#include "engine/disk_space.h"
#include "engine/streamed_download.h"
#include "engine/zip_extract.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/system_paths.h"
#include "selfupdate/hand_off.h"
#include "selfupdate/posix_updater_script.h"
#include "selfupdate/staged_executable.h"
#include "selfupdate/updater_files.h"
#include "selfupdate/updater_scripts.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "versions/version_text.h"

#include <QCoreApplication>
#include <QProgressBar>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// The file of our source tree that holds main(): an update for a workspace
// carries the tree, and this file tells it from an archive of something else.
constexpr std::string_view WORKSPACE_MAIN_SOURCE = "src/app/main.cpp";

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

void VarnowLauncher::install_launcher_update(const std::string& version)
{
    if (run._download_thread && run._download_thread->is_alive()) {
        _dialogs->info(this, QStringLiteral("A download is already in progress."));
        return;
    }
    run._stop_flag->store(false);
    _set_busy(true);
    _set_launcher_progress_visible(true);
    ui.launcher_progress->setValue(0);
    _append_log("Updating launcher to v" + version + "…");

    LauncherUpdateJob job {{version, _servers.launcher_archive_url(_normalize_version(version)), _storage, run.session,
                               run._stop_flag, _poster, this, _download_ceiling},
        _platform, path_from_utf8(utf8(QCoreApplication::arguments().value(0))),
        path_from_utf8(utf8(QCoreApplication::applicationFilePath())), QCoreApplication::applicationPid()};
    run._download_thread
        = start_background("The launcher update", [job = std::move(job)] { _run_launcher_update(job); });
}

void VarnowLauncher::_run_launcher_update(const LauncherUpdateJob& update_job)
{
    const DownloadJob& job = update_job.download;
    VarnowLauncher* self = job.window;
    auto post = [&job](std::function<void()> fn) { job.poster->post(std::move(fn)); };
    auto log = [&](std::string line) { post([self, line = std::move(line)] { self->_append_log(line); }); };

    try {
        if (!is_folder_safe_version(job.version))
            throw std::runtime_error(folder_unsafe_message(job.version));
        const fs::path scratch = job.storage._scratch_dir();
        _safe_mkdir(scratch);
        const fs::path staging = scratch / path_from_utf8("stage_" + job.version);
        fs::remove_all(staging);
        fs::create_directories(staging);

        const fs::path zip = scratch / path_from_utf8(download_file_name(APP_NAME, job.version));
        stream_download(
            *job.session, job.url, zip,
            [&](double fraction) {
                post([self, fraction] {
                    self->ui.launcher_progress->setValue(
                        static_cast<int>(fraction * self->ui.launcher_progress->maximum()));
                });
            },
            *job.stop_flag, "Update cancelled.", job.download_ceiling);
        require_room_to_extract(zip, staging);
        extract_zip(zip, staging);
        const fs::path stage_root = stage_root_of(staging);

        fs::path current_folder;
        std::string target_name;
        if (job.storage.is_packaged()) {
            std::error_code ec;
            fs::path started_as = update_job.argv0.empty() ? fs::path() : fs::canonical(update_job.argv0, ec);
            if (started_as.empty() || ec)
                started_as = update_job.running_executable;
            current_folder = started_as.parent_path();
            target_name = path_to_utf8(started_as.filename());
        } else {
            current_folder = job.storage._workspace_root();
        }

        const std::optional<fs::path> executable = staged_executable(stage_root);
        if (!executable && !holds_workspace_source(stage_root))
            throw std::runtime_error("Update zip did not contain main or an executable to launch");

        const fs::path updater_dir = updater_temp_dir();
        fs::create_directories(updater_dir);
        write_updater_file(updater_dir / UPDATER_BAT_NAME, apply_update_bat(), WriteMode::replace);
        write_updater_file(updater_dir / UPDATER_VBS_NAME, elevate_apply_update_vbs(), WriteMode::replace);
        write_updater_file(updater_dir / UPDATER_PS1_NAME, apply_update_ps1(), WriteMode::replace);
#ifndef _WIN32
        write_updater_file(updater_dir / UPDATER_SH_NAME, apply_update_sh(), WriteMode::replace);
#endif
        log("Update staged. Restarting into the new launcher…");
        try {
            write_debug_file(updater_dir);
        } catch (const std::exception&) {
            // Only a help for finding faults; the update goes on without it.
        }

        const platform::UpdaterStart update {
            {std::to_string(update_job.pid), path_to_utf8(fs::absolute(stage_root)),
                path_to_utf8(fs::absolute(current_folder)), path_to_utf8(fs::absolute(zip)), target_name},
            updater_dir, current_folder, update_log_path(updater_dir, job.version),
            executable ? fs::absolute(*executable) : fs::path()};
        const HandOff hand_off = hand_off_to_updater(*update_job.platform, update);
        log(hand_off.log_line);
        if (hand_off.launcher_closes)
            post([self] { self->_on_close(); });
    } catch (const std::exception& e) {
        const std::string error = e.what();
        log("Launcher update failed: " + error);
        post([self, error] { self->_dialogs->error(self, QStringLiteral("Update failed.\n\n") + qtext(error)); });
    }

    post([self] { self->ui.launcher_progress->setValue(0); });
    post([self] { self->_set_launcher_progress_visible(false); });
    post([self] { self->_set_busy(false); });
}

}  // namespace varnow

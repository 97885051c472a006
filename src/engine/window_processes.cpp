/*
 * Starts, watches and stops engine processes, and answers whether a version is running. A started
 * process is kept in run._running_procs under its version; the poll drops the entries that have
 * ended, and a stop drops its entry even when the steps before it fail. The launch button is set
 * along with these changes. An engine started elsewhere has no entry, so the running test also
 * asks the platform what runs from the version's folder.
 */
#include "app/launcher_window.h"

#include "engine/installed_versions.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "versions/version_text.h"

#include <chrono>
#include <string>
#include <system_error>

namespace varnow {

namespace {
using namespace std::chrono_literals;

// Limits for the two waits of stop_active, which happen on the calling thread: 3 s after the
// terminate and 2 s after the taskkill, so 5 s of waiting in all.
constexpr auto TERMINATE_WAIT = 3s;
constexpr auto TASKKILL_WAIT = 2s;
}  // namespace

void VarnowLauncher::launch_active()
{
    const std::optional<std::string> version = _require_version();
    if (!version)
        return;

    std::optional<std::filesystem::path> executable;
    // A remembered path wins over a search of the version's folder. A path found by the search is
    // used for this launch but not stored here; _on_version_selected does that.
    const std::string* remembered = run.config_state.version_executables.find(*version);
    if (remembered != nullptr && !remembered->empty())
        executable = path_from_utf8(*remembered);
    else if (is_folder_safe_version(*version))
        executable = _best_guess_exe(_storage._engines_dir() / path_from_utf8(*version));

    // With an error code, a path that cannot be looked at counts as not found instead of throwing.
    std::error_code ec;
    if (!executable || !std::filesystem::exists(*executable, ec)) {
        _dialogs->error(this,
            QStringLiteral("Executable not found for this version.\n"
                           "Install it first, or ensure the extracted folder contains a .exe."));
        return;
    }
    // Has to come before the assignment to _running_procs below, which would otherwise replace the
    // entry of a process that still runs.
    if (_engine_runs(*version)) {
        _dialogs->info(this, QStringLiteral("This version is already running."));
        return;
    }

    _set_engine_status(QStringLiteral("Launching ") + qtext(*version) + QStringLiteral("…"));
    std::unique_ptr<platform::ChildProcess> process;
    try {
        process = _platform->start_process(*executable, executable->parent_path());
    } catch (const std::exception& e) {
        _dialogs->error(this, QStringLiteral("Launch failed.\n\n") + qtext(e.what()));
        return;
    }
    // An entry whose process has ended but was not polled since is simply replaced.
    run._running_procs[*version] = std::move(process);
    _set_launch_button_running(true, version);
    _set_engine_status(QString());
}

void VarnowLauncher::_poll_running_processes()
{
    try {
        // Gathered first and erased afterwards, because erasing an entry inside the loop over the
        // map would invalidate the iterator the loop stands on.
        std::vector<std::string> ended;
        for (const auto& [version, process] : run._running_procs) {
            if (process->poll().has_value())
                ended.push_back(version);
        }
        for (const std::string& version : ended) {
            run._running_procs.erase(version);
            // Button and status speak for the selected version, so the end of another one leaves
            // them alone.
            if (_selected_version() == version) {
                _set_launch_button_running(false, version);
                _set_engine_status(QString());
            }
        }
    } catch (const std::exception&) {
        // The entries left are looked at again at the next poll.
    }
}

void VarnowLauncher::stop_active(const std::optional<std::string>& requested)
{
    // An empty request counts as none, and the selected version is stopped instead.
    const std::optional<std::string> version = requested && !requested->empty() ? requested : _require_version();
    if (!version)
        return;

    auto entry = run._running_procs.find(*version);
    // Without an entry there is no PID to aim at, so the remembered executable's file name is
    // used. That ends all processes of this name, whichever folder they run from.
    if (entry == run._running_procs.end()) {
        const std::string* remembered = run.config_state.version_executables.find(*version);
        if (remembered != nullptr && !remembered->empty()) {
            const std::string name = path_to_utf8(path_from_utf8(*remembered).filename());
            try {
                _platform->run_taskkill({"taskkill", "/IM", name, "/T", "/F"});
                _append_log("Requested termination of all processes named " + name);
            } catch (const std::exception&) {
                // Nothing more can be done for a tool that does not run.
            }
        }
        _set_launch_button_running(false, version);
        return;
    }

    platform::ChildProcess& process = *entry->second;
    _set_engine_status(QStringLiteral("Stopping ") + qtext(*version) + QStringLiteral("…"));
    const long pid = process.pid();
    // Each step may fail on its own; the entry is dropped whatever happens.
    try {
        process.terminate();
        process.wait(TERMINATE_WAIT);
    } catch (const std::exception&) {
    }
    try {
        // The forced end is for a process that outlived the first wait. If terminate throws, that
        // wait is skipped and this step comes at once.
        if (!process.poll().has_value()) {
            _platform->run_taskkill({"taskkill", "/PID", std::to_string(pid), "/T", "/F"});
            _append_log("taskkill requested for PID " + std::to_string(pid));
        }
    } catch (const std::exception&) {
    }
    try {
        process.wait(TASKKILL_WAIT);
    } catch (const std::exception&) {
    }
    // The reference process points into this entry, so it must not be used after this line.
    run._running_procs.erase(*version);
    _set_launch_button_running(false, version);
    _set_engine_status(QStringLiteral("Stopped"));
}

// An entry whose process has ended does not settle the answer: the search of the folder still
// follows.
bool VarnowLauncher::_engine_runs(const std::string& version)
{
    const auto found = run._running_procs.find(version);
    if (found != run._running_procs.end() && !found->second->poll().has_value())
        return true;
    // An engine that the command line or another launcher started holds the
    // version's folder as much as one of ours: replacing or removing it then
    // would pull the files from under it.
    if (!is_folder_safe_version(version))
        return false;
    try {
        return _platform->runs_from_folder(_storage._engines_dir() / path_from_utf8(version));
    } catch (const std::exception& e) {
        // A failed search is logged and counts as not running, so that it does not block a launch,
        // repair or removal.
        _append_log("Could not look for engines started elsewhere: " + std::string(e.what()));
        return false;
    }
}

// Returns true after telling the user, so a caller just returns. The text in doing completes "Stop
// it before …".
bool VarnowLauncher::_refused_while_running(const std::string& version, const QString& doing)
{
    if (!_engine_runs(version))
        return false;
    _dialogs->info(this,
        QStringLiteral("Version ") + qtext(version) + QStringLiteral(" is running. Stop it before ") + doing
            + QStringLiteral("."));
    return true;
}

}  // namespace varnow

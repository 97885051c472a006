/*
 * Runs a launcher update from the window: staging happens on a background thread, and its outcome
 * is posted back to the window. While the job is launcher_update, the button that normally checks
 * for updates sets the stop flag instead. A successful staging closes the window, because the
 * updater can replace the launcher only after this process has ended. A cancel or a failure puts
 * the button, the progress bar and the busy state back.
 */
#include "app/launcher_window.h"

#include "app/window_job_events.h"
#include "platform/path_text.h"
#include "platform/taskbar_progress.h"
#include "selfupdate/launcher_staging.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "versions/version_text.h"

#include <QCoreApplication>
#include <QPushButton>

#include <variant>

namespace varnow {

void VarnowLauncher::install_launcher_update(const std::string& version)
{
    if (run._download_thread && run._download_thread->is_alive()) {
        _dialogs->info(this, QStringLiteral("A download is already in progress."));
        return;
    }
    // Cleared before the thread starts: a flag left set by an earlier cancel would also make
    // _finish_launcher_update report a failure as a cancel.
    run._stop_flag->store(false);
    _set_busy(true);
    // The one control left enabled: it cancels the update.
    ui.check_updates_btn->setText(QStringLiteral("Cancel update"));
    ui.check_updates_btn->setEnabled(true);
    run._job = RunState::Job::launcher_update;
    _set_launcher_progress_visible(true);
    _set_launcher_progress(0.0);
    _append_log("Updating launcher to v" + version + "…");

    // Gathered before the thread starts, so that the paths, the process id and the server address
    // are read here and the job gets its own request.
    LauncherUpdateRequest request {
        {version, _servers.launcher_archive_url(_normalize_version(version)), _storage, run.session, _download_ceiling},
        _platform, path_from_utf8(utf8(QCoreApplication::arguments().value(0))),
        path_from_utf8(utf8(QCoreApplication::applicationFilePath())), QCoreApplication::applicationPid(),
        _archive_trust};
    WindowJobEvents events(_poster, this, run._stop_flag, WindowJobEvents::Bar::launcher);
    run._download_thread = start_background("The launcher update",
        [request = std::move(request), version, events, poster = _poster, self = this]() mutable {
            // The request is moved out of the closure, which is why the lambda is mutable and can
            // stage only once.
            JobOutcome<HandOff> outcome = run_job([&] { return stage_launcher_update(std::move(request), events); });
            poster->post(
                [self, version, outcome = std::move(outcome)] { self->_finish_launcher_update(version, outcome); });
        });
}

void VarnowLauncher::_on_check_updates_button()
{
    if (run._job == RunState::Job::launcher_update) {
        run._stop_flag->store(true);
        return;
    }
    check_for_updates();
}

void VarnowLauncher::_finish_launcher_update(const std::string& version, const JobOutcome<HandOff>& outcome)
{
    run._job = RunState::Job::none;
    ui.check_updates_btn->setText(QStringLiteral("Check for Updates"));
    const QString update_to = QStringLiteral("The launcher update to ") + qtext(version);
    // Looked at before the stop flag: a cancel that arrives after staging has succeeded no longer
    // stops the update.
    if (const HandOff* hand_off = std::get_if<HandOff>(&outcome)) {
        _append_log(hand_off->log_line);
        // The updater waits for this process to end; the window goes as it is.
        _notice_if_away(qtext(APP_NAME) + QStringLiteral(" ") + qtext(version)
            + QStringLiteral(" is downloaded; the launcher closes for the update."));
        _on_close();
        return;
    }
    if (run._stop_flag->load()) {
        // A cancel is what the user asked for, not a failure to report.
        _append_log("Update cancelled.");
        _notice_if_away(update_to + QStringLiteral(" was cancelled."));
    } else {
        const std::string& error = std::get<JobFailure>(outcome).message;
        _append_log("Launcher update failed: " + error);
        // Red on the taskbar while the box is up; the bar's end clears it.
        _show_job_on_taskbar(ui.launcher_progress, platform::TaskbarState::error);
        _notice_if_away(update_to + QStringLiteral(" failed."));
        _dialogs->error(this, QStringLiteral("Update failed.\n\n") + qtext(error));
    }
    // Hidden first, so that the taskbar goes straight to nothing.
    _set_launcher_progress_visible(false);
    _set_launcher_progress(0.0);
    _set_busy(false);
}

}  // namespace varnow

/*
 * Runs the verify and the repair of an installed version as background jobs and brings their
 * results back to the window. Both pass one gate, which refuses while the engine runs or another
 * job is alive, and otherwise makes the window busy and turns the install button into Cancel. The
 * worker then posts its outcome to a finish method, which reports it and takes the window out of
 * the busy state. The thread handle and the stop flag in run are shared by both jobs, so they
 * cannot overlap. A repair may end in a question, and a yes starts a second repair that uses the
 * server's archive.
 */
#include "app/launcher_window.h"

#include "app/guarded.h"
#include "app/window_job_events.h"
#include "engine/install_check.h"
#include "engine/install_repair.h"
#include "platform/child_process.h"
#include "platform/path_text.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <QPushButton>

#include <variant>

namespace varnow {

namespace {

// The most paths a result box lists of each kind; a long list would not fit
// on the screen, and the log has every one.
constexpr std::size_t LISTED_PATHS = 12;

// Gives an empty text for no paths, so callers can append the result without asking first. With 15
// paths it lists 12 and ends with "… and 3 more"; with exactly 12 that last line is left out.
QString listed(const QString& heading, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return {};
    QString text = QStringLiteral("\n\n") + heading;
    for (std::size_t i = 0; i < paths.size() && i < LISTED_PATHS; ++i)
        text += QStringLiteral("\n  ") + qtext(paths[i]);
    if (paths.size() > LISTED_PATHS)
        text += QStringLiteral("\n  … and ") + QString::number(paths.size() - LISTED_PATHS) + QStringLiteral(" more");
    return text;
}

QString engine_version_name(const std::string& version)
{
    return qtext(ENGINE_NAME) + QStringLiteral(" ") + qtext(version);
}

}  // namespace

// A true answer means the window is in its busy state and the caller owes an _end_install_check,
// which the finish methods call. Both refusals come before the first change, so after a false
// there is nothing to undo. The text in doing gets " it" added and ends the refusal, as in "Stop
// it before verifying it."
bool VarnowLauncher::_start_install_check(const std::string& version, const QString& doing, const QString& status)
{
    // Files of an engine that runs may be held open, and a repair would
    // change them under it.
    if (_refused_while_running(version, doing + QStringLiteral(" it")))
        return false;
    // The callers put their new thread into this same handle as soon as they get a true, so a live
    // one has to be refused here.
    if (run._download_thread && run._download_thread->is_alive()) {
        _dialogs->info(this, QStringLiteral("A download is already in progress."));
        return false;
    }
    // A cancelled job leaves the flag set. Without this, a failure of the new job would be
    // reported as a cancel and its error box left out.
    run._stop_flag->store(false);
    _set_engine_progress_visible(true);
    _set_engine_progress(0.0);
    _set_busy(true);
    _set_engine_status(status);
    // Done after _set_busy, so that the button ends up enabled as Cancel whatever the busy state
    // does to it.
    if (ui.install_btn != nullptr) {
        ui.install_btn->setText(QStringLiteral("Cancel"));
        ui.install_btn->setEnabled(true);
    }
    run._job = RunState::Job::install_check;
    return true;
}

// Takes back what _start_install_check set. The finish methods call it on success, failure and
// cancel alike.
void VarnowLauncher::_end_install_check()
{
    run._job = RunState::Job::none;
    // Hidden first, so that the taskbar goes straight to nothing.
    _set_engine_progress_visible(false);
    _set_engine_progress(0.0);
    _set_busy(false);
    // Turns the install button's text from Cancel back to Update or Install, and sets the launch
    // button anew for the selected version.
    _on_version_selected();
    _refresh_installations();
}

// Needs no connection, unlike the repair: the request holds just the version and the storage.
void VarnowLauncher::verify_installed(const std::string& version)
{
    if (!_start_install_check(
            version, QStringLiteral("verifying"), QStringLiteral("Verifying ") + qtext(version) + QStringLiteral("…")))
        return;
    WindowJobEvents events(_poster, this, run._stop_flag, WindowJobEvents::Bar::engine);
    run._download_thread = start_background(
        "The verify", [request = VerifyRequest {version, _storage}, events, poster = _poster, self = this]() mutable {
            // Copied before the request is moved into the job, because the finish still needs the
            // version afterwards.
            const std::string version = request.version;
            JobOutcome<InstallCheck> outcome = run_job([&] { return verify_install(std::move(request), events); });
            // The finish changes widgets, which Qt allows on the GUI thread only, so the worker
            // posts the call instead of making it.
            poster->post([self, version, outcome = std::move(outcome)] { self->_finish_verify(version, outcome); });
        });
}

// The outcome holds either a check or a failure. The stop flag matters for a failure alone: a
// cancel that comes after the check was completed does not hide its result.
void VarnowLauncher::_finish_verify(const std::string& version, const JobOutcome<InstallCheck>& outcome)
{
    const bool cancelled = run._stop_flag->load();
    // A return in here leaves just the lambda, so _end_install_check below still runs after an
    // early one.
    run_guarded("The verify's end", [&] {
        const InstallCheck* check = std::get_if<InstallCheck>(&outcome);
        if (check == nullptr) {
            _set_engine_status(cancelled ? QString::fromUtf8(VERIFY_CANCELLED.data(), VERIFY_CANCELLED.size())
                                         : QStringLiteral("Verify failed"));
            if (!cancelled)
                _dialogs->error(
                    this, QStringLiteral("Verify failed.\n\n") + qtext(std::get<JobFailure>(outcome).message));
            return;
        }
        for (const std::string& path : check->changed)
            _append_log("Changed in " + version + ": " + path);
        for (const std::string& path : check->missing)
            _append_log("Missing in " + version + ": " + path);
        // Asked before intact(), so that an install without a record is reported as not checked
        // rather than as verified.
        if (!check->recorded) {
            _set_engine_status(QStringLiteral("Not checked"));
            _dialogs->info(this, qtext(NOT_RECORDED_TEXT));
        } else if (check->intact()) {
            _set_engine_status(QStringLiteral("Verified"));
            _dialogs->info(this, engine_version_name(version) + QStringLiteral(" is as it was installed."));
        } else {
            _set_engine_status(QStringLiteral("Files changed"));
            _dialogs->info(this,
                engine_version_name(version)
                    + QStringLiteral(" is not as it was installed. Repair puts back what is "
                                     "changed and missing.")
                    + listed(QStringLiteral("Changed:"), check->changed)
                    + listed(QStringLiteral("Missing:"), check->missing));
        }
    });
    _end_install_check();
}

// The first repair of a version may come back with a question; _finish_repair then calls this
// again with replace_from_server true.
void VarnowLauncher::repair_installed(const std::string& version, bool replace_from_server)
{
    // Tested before the gate, so that being offline leaves the window as it was.
    if (run._is_online->load() != OnlineState::online) {
        _dialogs->warning(this,
            QStringLiteral("Offline detected. Connect to the internet (or when servers are back) and try again."));
        return;
    }
    if (!_start_install_check(
            version, QStringLiteral("repairing"), QStringLiteral("Repairing ") + qtext(version) + QStringLiteral("…")))
        return;
    // Filled before the thread starts, so that the worker takes the address, session and download
    // ceiling from the request and not from the window.
    RepairRequest request {{{version, _servers.engine_archive_url(version), _storage, run.session, _download_ceiling},
                               EXTRACT_WHILE_DOWNLOADING_FROM, _archive_trust},
        replace_from_server};
    WindowJobEvents events(_poster, this, run._stop_flag, WindowJobEvents::Bar::engine);
    run._download_thread = start_background(
        "The repair", [request = std::move(request), events, poster = _poster, self = this]() mutable {
            const std::string version = request.version;
            JobOutcome<RepairResult> outcome = run_job([&] { return repair_install(std::move(request), events); });
            poster->post([self, version, outcome = std::move(outcome)] { self->_finish_repair(version, outcome); });
        });
}

void VarnowLauncher::_finish_repair(const std::string& version, const JobOutcome<RepairResult>& outcome)
{
    const bool cancelled = run._stop_flag->load();
    std::optional<RepairResult> ask_to_replace;
    run_guarded("The repair's end", [&] {
        const RepairResult* result = std::get_if<RepairResult>(&outcome);
        if (result == nullptr) {
            _set_engine_status(cancelled ? QStringLiteral("Repair cancelled.") : QStringLiteral("Repair failed"));
            if (!cancelled)
                _dialogs->error(
                    this, QStringLiteral("Repair failed.\n\n") + qtext(std::get<JobFailure>(outcome).message));
            return;
        }
        // The cases that are complete return from the lambda. Only from_server breaks out to the
        // code below, where the remembered executable may have to change as well.
        switch (result->way) {
        case RepairWay::nothing_to_repair:
            _set_engine_status(QStringLiteral("Verified"));
            _dialogs->info(
                this, engine_version_name(version) + QStringLiteral(" is as it was installed: nothing to repair."));
            return;
        case RepairWay::ranges:
        case RepairWay::whole_archive:
            _set_engine_status(QStringLiteral("Repaired"));
            _dialogs->info(this,
                QStringLiteral("Repaired ") + engine_version_name(version) + QStringLiteral(".")
                    + listed(QStringLiteral("Put back:"), result->repaired));
            return;
        case RepairWay::ask:
            _set_engine_status(QString());
            // Asked once the job has ended, so that the repair it starts is
            // a job of its own.
            ask_to_replace = *result;
            return;
        case RepairWay::from_server:
            break;
        }
        // The server's archive may hold another executable, as an install may.
        if (result->executable) {
            // Has to come before _end_install_check, which applies the selection again and would
            // otherwise show the old path.
            run.config_state.version_executables.set(version, path_to_utf8(*result->executable));
            _write_config();
        }
        _set_engine_status(QStringLiteral("Repaired"));
        _dialogs->info(this,
            QStringLiteral("Put the server's archive of ") + engine_version_name(version)
                + QStringLiteral(" over its folder.") + listed(QStringLiteral("Replaced:"), result->repaired));
    });
    _end_install_check();
    // The question is put only when the repair asked for it. After a yes, repair_installed goes
    // through all its tests again, since the connection may have been lost or the engine started
    // while the box was open.
    if (ask_to_replace
        && _dialogs->ask_yes_no(this,
            qtext(ask_to_replace->question)
                + QStringLiteral(
                    "\n\nPut the server's archive over it? Files the archive does not hold, such as those the "
                    "engine wrote itself, stay as they are.")
                + listed(QStringLiteral("It would replace:"), ask_to_replace->to_replace)))
        repair_installed(version, true);
}

}  // namespace varnow

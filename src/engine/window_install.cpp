#include "app/launcher_window.h"

#include "app/guarded.h"
#include "app/window_job_events.h"
#include "engine/engine_install.h"
#include "platform/child_process.h"
#include "platform/path_text.h"
#include "platform/taskbar_progress.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <QPushButton>

#include <variant>

namespace varnow {

void VarnowLauncher::install_selected()
{
    const std::optional<std::string> version = _require_version();
    if (!version)
        return;
    // Replacing the folder of an engine that runs would pull its files from
    // under it, and on Windows fail half-way on the files it holds open.
    if (_refused_while_running(*version, QStringLiteral("installing it again")))
        return;
    if (run._is_online->load() != OnlineState::online) {
        _dialogs->warning(this,
            QStringLiteral("Offline detected. Connect to the internet (or when servers are back) and try again."));
        return;
    }
    if (run._download_thread && run._download_thread->is_alive()) {
        _dialogs->info(this, QStringLiteral("A download is already in progress."));
        return;
    }

    run._stop_flag->store(false);
    _set_engine_progress_visible(true);
    _set_engine_progress(0.0);
    _set_busy(true);
    _set_engine_status(QStringLiteral("Installing ") + qtext(*version) + QStringLiteral("…"));
    // The one control left enabled: it cancels the install.
    if (ui.install_btn != nullptr) {
        ui.install_btn->setText(QStringLiteral("Cancel"));
        ui.install_btn->setEnabled(true);
    }
    run._job = RunState::Job::engine_install;

    EngineInstallRequest request {
        {*version, _servers.engine_archive_url(*version), _storage, run.session, _download_ceiling},
        EXTRACT_WHILE_DOWNLOADING_FROM, _archive_trust};
    WindowJobEvents events(_poster, this, run._stop_flag, WindowJobEvents::Bar::engine);
    run._download_thread = start_background(
        "The install", [request = std::move(request), events, poster = _poster, self = this]() mutable {
            const std::string version = request.version;
            JobOutcome<EngineInstalled> outcome
                = run_job([&] { return install_engine_archive(std::move(request), events); });
            poster->post([self, version, outcome = std::move(outcome)] { self->_finish_install(version, outcome); });
        });
}

void VarnowLauncher::_on_install_button()
{
    if (run._job == RunState::Job::engine_install || run._job == RunState::Job::install_check) {
        run._stop_flag->store(true);
        return;
    }
    install_selected();
}

void VarnowLauncher::_finish_install(const std::string& version, const JobOutcome<EngineInstalled>& outcome)
{
    run._job = RunState::Job::none;
    // Only the Cancel button sets the flag while the window lives: a close
    // sets it too, but drops this step.
    const bool cancelled = run._stop_flag->load();
    const QString engine_version = qtext(ENGINE_NAME) + QStringLiteral(" ") + qtext(version);
    const auto show_failure = [&](const std::string& error) {
        _set_engine_status(QStringLiteral("Install failed"));
        // Red on the taskbar while the box is up; the bar's end clears it.
        _show_job_on_taskbar(ui.progress, platform::TaskbarState::error);
        _notice_if_away(QStringLiteral("The install of ") + qtext(version) + QStringLiteral(" failed."));
        _dialogs->error(this, QStringLiteral("Install failed.\n\n") + qtext(error));
    };
    // Whatever goes wrong in recording the install, the bar, the busy state
    // and the selection below are restored.
    run_guarded("The install's end", [&] {
        const EngineInstalled* installed = std::get_if<EngineInstalled>(&outcome);
        if (installed == nullptr) {
            // A cancel is what the user asked for, not a failure to report.
            if (cancelled) {
                _set_engine_status(QStringLiteral("Install cancelled."));
                _notice_if_away(QStringLiteral("The install of ") + qtext(version) + QStringLiteral(" was cancelled."));
            } else {
                show_failure(std::get<JobFailure>(outcome).message);
            }
            return;
        }
        if (installed->executable) {
            try {
                run.config_state.version_executables.set(version, path_to_utf8(*installed->executable));
                run.config_state.active_version = version;
                _write_config();
            } catch (const std::exception& e) {
                show_failure(e.what());
                return;
            }
            _set_engine_status(QStringLiteral("Installed"));
            _notice_if_away(engine_version + QStringLiteral(" is installed."));
        } else {
            _set_engine_status(QStringLiteral("Installed (exe not found)"));
            _notice_if_away(engine_version + QStringLiteral(" is installed, but its program was not found."));
        }
        _update_install_button_label(installed->executable.has_value());
        _refresh_versions();
    });

    // Hidden first, so that the taskbar goes straight to nothing.
    _set_engine_progress_visible(false);
    _set_engine_progress(0.0);
    _set_busy(false);
    _on_version_selected();
    _refresh_installations();
}

}  // namespace varnow

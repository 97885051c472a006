/*
 * Builds the launcher's window, polls the engines it started, writes its settings and takes it
 * down again. The constructor reads the configuration and sets up the session and shared flags
 * before it builds the widgets, then leaves the first status probe to the event loop. _save_config
 * skips unchanged text and can be held back, so that a run of changes ends in one write. Closing
 * raises the stop flag, closes the session and detaches the poster before the window is deleted.
 */
#include "app/launcher_window.h"

#include "app/guarded.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "storage/product.h"
#include "transfer/streamed_download.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include <cstdio>

namespace varnow {

namespace {
constexpr int PROCESS_POLL_MS = 1000;
constexpr int FIRST_STATUS_PROBE_MS = 200;
}  // namespace

// Members are initialised in the header's order, which puts _server_base before _servers and
// _servers before _archive_trust, each built from the one before. A ceiling of 0 selects
// DEFAULT_DOWNLOAD_CEILING.
VarnowLauncher::VarnowLauncher(LauncherSetup setup)
    : QMainWindow(nullptr)
    , _storage(std::move(setup.storage))
    , _server_base(std::move(setup.server_base))
    , _servers(ServerAddresses::from_base(_server_base))
    , _dialogs(std::move(setup.dialogs))
    , _platform(std::move(setup.platform))
    , _notices(std::move(setup.notices))
    , _image_library(setup.image_library)
    , _download_ceiling(setup.download_ceiling > 0 ? setup.download_ceiling : DEFAULT_DOWNLOAD_CEILING)
    , _archive_trust {archive_index_url(_servers.DOWNLOADS_BASE), std::move(setup.signing_key)}
    , _launcher_version(std::move(setup.launcher_version))
    , _poster(std::make_shared<UiPoster>(this))
{
    run._native_images.clear();
    run._image_cache.clear();
    _prefetch_pictures();
    run._font_family = _pick_font_family(PREFERRED_FONT_FAMILIES);
    run._running_procs.clear();
    setWindowTitle(qtext(APP_NAME));
    resize(980, 560);
    setMinimumSize(920, 520);
    setFixedSize(980, 560);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        apply_dark_theme(*app);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(QString::fromLatin1(COLOR_WINDOW_BG)));
    setPalette(background);
    setAutoFillBackground(true);

    _safe_mkdir(_storage._engines_dir());
    // One read serves both: what the window holds and what the file holds.
    run._config_file_text = LauncherConfig::stored_text(_storage);
    run.config_state = LauncherConfig::from_text(run._config_file_text);
    HttpSessionOptions session_options;
    session_options.ca_bundle = std::move(setup.ca_bundle);
    session_options.timeout_scale = setup.timeout_scale;
    run.session = std::make_shared<HttpSession>(std::move(session_options));
    _arm_process_poll();
    run._is_online = std::make_shared<std::atomic<OnlineState>>(OnlineState::undetermined);
    run._download_thread.reset();
    run._stop_flag = std::make_shared<std::atomic<bool>>(false);
    run._update_notified_this_run = false;
    run._offline_notified_this_run = false;
    run._did_initial_version_select = false;

    _apply_window_icon();
    _build_ui();
    run._pictures.clear();
    _add_version_label();
    _with_one_config_save([this] { _refresh_versions(); });
    // With this window as its context, the timer is dropped if the window is destroyed first.
    QTimer::singleShot(
        FIRST_STATUS_PROBE_MS, this, [this] { run_guarded("The status probe", [this] { refresh_status(); }); });
    // The window manager's close request reaches _on_close through closeEvent.
}

// The poster is shared and can outlive the window, so it is detached here too, for a window
// destroyed without being closed.
VarnowLauncher::~VarnowLauncher()
{
    _poster->detach();
}

// Each poll arms the next only after it has returned, so polls never overlap and a slow one delays
// the next instead of piling up.
void VarnowLauncher::_arm_process_poll()
{
    QTimer::singleShot(PROCESS_POLL_MS, this, [this] {
        run_guarded("The process poll", [this] { _poll_running_processes(); });
        _arm_process_poll();
    });
}

void VarnowLauncher::closeEvent(QCloseEvent* event)
{
    event->accept();
    _on_close();
}

void VarnowLauncher::_on_close()
{
    run._stop_flag->store(true);
    run.session->close();
    // From here on the window counts as gone: later posts are dropped.
    _poster->detach();
    hide();
    // Deletion waits for the event loop, because closeEvent is still running on this object.
    deleteLater();
}

void VarnowLauncher::_write_config()
{
    std::string text = run.config_state.file_text();
    // With no text known yet the two compare unequal, so the file gets written.
    if (run._config_file_text == text)
        return;
    run.config_state.save(_storage);
    // Recorded only after the save has returned: when it throws, the old text stays and the next
    // call tries again.
    run._config_file_text = std::move(text);
}

void VarnowLauncher::_save_config()
{
    if (run._config_saves_held > 0) {
        run._config_save_held = true;
        return;
    }
    try {
        _write_config();
        run._config_save_failure_shown = false;
        return;
    } catch (const std::exception& e) {
        if (run._config_save_failure_shown)
            return;
        run._config_save_failure_shown = true;
        _append_log(std::string("Could not save the settings: ") + e.what());
        // Shown from the event loop, so that no box opens in the middle of
        // the operation that saved (or before the window is up).
        const QString text
            = QStringLiteral("The launcher's settings could not be saved; changes last until it closes.\n\n")
            + qtext(e.what());
        QTimer::singleShot(0, this, [this, text] { _dialogs->warning(this, text); });
    }
}

void VarnowLauncher::_with_one_config_save(const std::function<void()>& steps)
{
    // What the steps changed before a failure is saved as it would have been.
    const auto release = [this] {
        // Holds nest: with two open, the inner release goes from 2 to 1 and keeps the note, the
        // outer one reaches 0 and saves once.
        if (--run._config_saves_held == 0 && run._config_save_held) {
            run._config_save_held = false;
            _save_config();
        }
    };
    ++run._config_saves_held;
    try {
        steps();
    } catch (...) {
        // The count must drop on this path too, or every later save would stay held back.
        release();
        throw;
    }
    release();
}

void VarnowLauncher::_append_log(std::string_view line)
{
    // A missing or closed standard output is not worth failing over.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace varnow

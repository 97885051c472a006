#pragma once

#include "app/background.h"
#include "app/launcher_setup.h"
#include "app/ui_poster.h"
#include "net/http_session.h"
#include "net/online_state.h"
#include "storage/launcher_config.h"
#include "ui/logo.h"

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QLabel;

namespace varnow {

namespace platform {
class ChildProcess;
class Platform;
}

// The launcher's one window and the composition root: it owns the whole run's
// state and every widget. Its operations are defined beside their subsystems
// (src/engine/selection.cpp defines _refresh_versions, and so on); this header
// is their table of contents.
class VarnowLauncher : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window in its fixed order of steps. Throws when the data or
    // engines folder cannot be created or the configuration cannot be written;
    // no window is left behind then.
    explicit VarnowLauncher(LauncherSetup setup = LauncherSetup::production());
    ~VarnowLauncher() override;

    // app/launcher_window.cpp: lifetime and log
    void _on_close();
    void _append_log(std::string_view line);
    const UiPosterPtr& ui_poster() const { return _poster; }
    const StorageLocations& storage() const { return _storage; }
    Dialogs& dialogs() const { return *_dialogs; }

    // ui/window_icon.cpp
    void _apply_window_icon();
    std::optional<Logo> _load_image(const std::string& key, const std::string& file_name, QSize size);
    // ui/window_layout.cpp
    void _build_ui();
    void _add_version_label();
    // engine/selection.cpp
    void _refresh_versions();
    // engine/processes.cpp
    void _poll_running_processes();
    // net/status.cpp
    void refresh_status();

    // State of the run.
    QList<QPixmap> _native_images;
    std::map<std::string, Logo> _image_cache;
    QString _font_family;
    std::map<std::string, std::unique_ptr<platform::ChildProcess>> _running_procs;
    LauncherConfig config_state;
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<std::atomic<OnlineState>> _is_online;
    std::optional<BackgroundThread> _download_thread;
    std::shared_ptr<std::atomic<bool>> _stop_flag;
    bool _update_notified_this_run = false;
    bool _offline_notified_this_run = false;
    bool _did_initial_version_select = false;

    // Widgets.
    QLabel* version_label = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _arm_process_poll();

    StorageLocations _storage;
    std::string _server_base;
    std::shared_ptr<Dialogs> _dialogs;
    std::shared_ptr<platform::Platform> _platform;
    bool _image_library;
    UiPosterPtr _poster;
};

}  // namespace varnow

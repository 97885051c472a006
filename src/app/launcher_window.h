#pragma once

#include "app/background.h"
#include "app/launcher_setup.h"
#include "app/ui_poster.h"
#include "net/http_session.h"
#include "net/online_state.h"
#include "net/server_addresses.h"
#include "platform/taskbar_progress.h"
#include "storage/launcher_config.h"
#include "storage/product.h"
#include "transfer/job_events.h"
#include "trust/archive_trust.h"
#include "ui/logo.h"
#include "ui/picture_prefetch.h"

#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QGridLayout;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace varnow {

class DesktopNotices;
class DetailRow;
struct EngineInstalled;
struct HandOff;
struct InstallCheck;
struct RepairResult;
class IconLabel;
class InstallationsList;
class ScrollableFrame;
class SelectorBox;

namespace platform {
class ChildProcess;
class Platform;
}  // namespace platform

namespace test {
class WindowProbe;
}  // namespace test

// The launcher's one window and the composition root: it owns the whole run's
// state and every widget. Its operations are defined beside their subsystems
// (src/engine/window_selection.cpp defines _refresh_versions, and so on); this
// header is their table of contents. What the user and the program start is
// public; the widgets, the run's state and the steps between are the window's
// own, reached from outside only by the tests' probe.
class VarnowLauncher : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window in its fixed order of steps. Throws when the data or
    // engines folder cannot be created or the configuration cannot be written;
    // no window is left behind then.
    explicit VarnowLauncher(LauncherSetup setup = LauncherSetup::production());
    ~VarnowLauncher() override;

    const UiPosterPtr& ui_poster() const { return _poster; }
    const StorageLocations& storage() const { return _storage; }
    Dialogs& dialogs() const { return *_dialogs; }

    // app/launcher_window.cpp
    void _append_log(std::string_view line);
    // engine/window_installs_folder.cpp
    void open_installs_folder();
    // engine/window_install.cpp
    void install_selected();
    // engine/window_processes.cpp
    void launch_active();
    void stop_active(const std::optional<std::string>& version = std::nullopt);
    // engine/window_installations.cpp
    void remove_installed(const std::string& version);
    // engine/window_install_checks.cpp: check an installed version against
    // the record of its install, and put back what changed.
    void verify_installed(const std::string& version);
    // With `replace_from_server`, the user has agreed to put the server's
    // archive over the version should the repair need it.
    void repair_installed(const std::string& version, bool replace_from_server = false);
    // net/window_status.cpp
    void refresh_status();
    // app/refresh_cycle.cpp
    void check_for_updates();
    // net/window_online_versions.cpp
    void refresh_versions_online(bool silent = false);
    // feeds/window_lists.cpp
    void populate_engine_changelog_list(bool silent = false);
    void populate_news_list(bool silent = false);
    // selfupdate/window_update_check.cpp
    void check_launcher_updates(bool silent = false);
    // selfupdate/window_launcher_update.cpp
    void install_launcher_update(const std::string& version);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's side of its long jobs: each event a posted UI change.
    friend class WindowJobEvents;
    friend class test::WindowProbe;

    // app/launcher_window.cpp
    void _on_close();
    // ui/window_icon.cpp
    void _prefetch_pictures();
    void _apply_window_icon();
    std::optional<Logo> _load_image(const std::string& key, const std::string& file_name, QSize size);
    // ui/window_theme.cpp
    enum class Weight { normal, bold };
    QFont _font(int size, Weight weight = Weight::normal) const;
    // ui/window_layout.cpp, ui/window_cards.cpp
    void _build_ui();
    void _build_sidebar(QGridLayout* window_grid);
    void _build_main_panel(QGridLayout* window_grid);
    void _build_engine_card();
    void _build_sdk_card();
    QLabel* _make_label(QWidget* parent, const QString& text, QFont font, const char* tone = nullptr);
    QPushButton* _make_button(QWidget* parent, const QString& text, const char* role);
    SelectorBox* _make_selector(QWidget* parent, const QString& app);
    // ui/window_views.cpp
    void _set_main_view(const QString& name);
    void _select_app(const QString& key);
    void _set_busy(bool busy);
    void _set_engine_status(const QString& text);
    void _set_engine_progress_visible(bool visible);
    void _set_launcher_progress_visible(bool visible);
    // A fraction of the whole moves the bar; none says the whole is not known,
    // and leaves the bar where it is.
    void _set_engine_progress(std::optional<double> fraction);
    void _set_launcher_progress(std::optional<double> fraction);
    // ui/window_job_signals.cpp: the job that `bar` shows, on the taskbar
    // button, as the bar setters report it; a hidden bar clears the button.
    void _show_job_on_taskbar(const QProgressBar* bar, platform::TaskbarState state);
    // ui/window_job_signals.cpp: a desktop notice of a long job's end, for a
    // user who is not looking at the window.
    void _notice_if_away(const QString& text);
    void _add_version_label();
    void _render_news_placeholders(const QString& message);
    void _render_engine_changelog_placeholders(const QString& message);
    // engine/window_selection.cpp
    std::optional<std::string> _selected_version() const;
    std::optional<std::string> _require_version();
    // `gone`: a version just removed, which the selection leaves even while
    // the catalogue keeps it listed.
    void _refresh_versions(const std::optional<std::string>& gone = std::nullopt);
    // Writes config_state to config.json unless the file already holds
    // exactly those bytes; throws what the save throws.
    void _write_config();
    // _write_config for the window's own changes. A failure does not end the
    // caller's work: the window goes on with what it holds, the previous file
    // stays, and the user is told once, until a save succeeds again.
    void _save_config();
    // Runs `steps` with their saves held back, then saves once if any of them
    // asked to: one refresh changes, sorts and selects, and config.json is
    // written once for all of it.
    void _with_one_config_save(const std::function<void()>& steps);
    void _on_version_selected();
    void _update_install_button_label(bool has_exe);
    // engine/window_install.cpp: the Install button, which cancels the
    // install while one runs.
    void _on_install_button();
    // engine/window_install.cpp: the install's end on the UI thread; records
    // what it found, then restores the bar, the busy state and the selection.
    void _finish_install(const std::string& version, const JobOutcome<EngineInstalled>& outcome);
    // engine/window_install_checks.cpp: the start and the ends of a verify or
    // a repair, which use the engine card's bar and Cancel as an install does.
    bool _start_install_check(const std::string& version, const QString& doing, const QString& status);
    void _finish_verify(const std::string& version, const JobOutcome<InstallCheck>& outcome);
    void _finish_repair(const std::string& version, const JobOutcome<RepairResult>& outcome);
    void _end_install_check();
    // engine/window_launch_button.cpp
    void _set_launch_button_running(bool running, const std::optional<std::string>& version = std::nullopt);
    // engine/window_processes.cpp: whether the engine of `version` that this
    // launcher started still runs; and, when it does, the box that refuses
    // `doing` ("removing it") to it.
    bool _engine_runs(const std::string& version);
    bool _refused_while_running(const std::string& version, const QString& doing);
    // engine/window_processes.cpp
    void _arm_process_poll();
    void _poll_running_processes();
    // app/refresh_cycle.cpp
    void _apply_status();
    // net/window_online_versions.cpp
    void _apply_online_versions(const std::vector<std::string>& remote, bool silent);
    // feeds/window_lists.cpp
    struct ChangelogListLook;  // what sets the engine changelog list and the news list apart
    void _rebuild_changelog_list(const ChangelogListLook& look);
    // feeds/window_changelog_viewer.cpp
    void _fetch_and_show_changelog(const std::string& version);
    void _fetch_and_show_changelog_news(const std::string& app_name, const std::string& version);
    void _fetch_changelog_and_show(const std::string& app_name, const std::string& version);
    void _show_changelog(
        const std::string& version, const std::string& text, const std::string& app_name = std::string(ENGINE_NAME));
    // selfupdate/window_update_check.cpp
    void _notify_launcher_update(const std::string& latest, bool silent);
    // selfupdate/window_launcher_update.cpp: the update's end on the UI
    // thread; closes for the updater, or tells the failure and restores the
    // bar and the busy state.
    void _finish_launcher_update(const std::string& version, const JobOutcome<HandOff>& outcome);
    // selfupdate/window_launcher_update.cpp: the Check for Updates button,
    // which cancels the launcher's update while one runs.
    void _on_check_updates_button();
    // ui/window_installations_list.cpp
    void _build_installations_list(QWidget* tab);
    // engine/window_installations.cpp: the installed versions and their disk
    // use, when the list is in view; it refreshes itself when it comes into view.
    void _refresh_installations();

    // The run's state, owned by the UI thread.
    struct RunState {
        QList<QPixmap> _native_images;
        std::map<std::string, Logo> _image_cache;
        PicturePrefetch _pictures;  // only while the window is being built
        QString _font_family;
        std::map<std::string, std::unique_ptr<platform::ChildProcess>> _running_procs;
        LauncherConfig config_state;
        std::shared_ptr<HttpSession> session;
        std::shared_ptr<std::atomic<OnlineState>> _is_online;
        std::optional<BackgroundThread> _download_thread;
        std::shared_ptr<std::atomic<bool>> _stop_flag;
        // The long job on _download_thread, whose button cancels it meanwhile.
        enum class Job { none, engine_install, install_check, launcher_update };
        Job _job = Job::none;
        bool _update_notified_this_run = false;
        bool _offline_notified_this_run = false;
        bool _did_initial_version_select = false;
        // While above 0, _save_config only notes that a save is wanted.
        int _config_saves_held = 0;
        bool _config_save_held = false;
        // Whether the last save of config.json failed and the user was told.
        bool _config_save_failure_shown = false;
        // What config.json held when this window last read or wrote it.
        std::optional<std::string> _config_file_text;
        // What the taskbar button was last told.
        platform::TaskbarProgress _taskbar;
    };

    // The widgets, made by _build_ui.
    struct Widgets {
        // Sidebar:
        QFrame* sidebar = nullptr;
        IconLabel* brand = nullptr;
        QLabel* subtitle = nullptr;
        QProgressBar* launcher_progress = nullptr;
        QLabel* apps_label = nullptr;
        ScrollableFrame* apps_list = nullptr;
        QPushButton* engine_entry = nullptr;
        QPushButton* sdk_entry = nullptr;
        QPushButton* news_btn = nullptr;
        QPushButton* settings_btn = nullptr;
        QFrame* footer_row = nullptr;
        QLabel* footer = nullptr;
        QLabel* version_label = nullptr;
        // Main panel and its three views:
        QFrame* main = nullptr;
        ScrollableFrame* content = nullptr;
        ScrollableFrame* news = nullptr;
        QFrame* settings = nullptr;
        QTabWidget* settings_tabs = nullptr;
        QPushButton* check_updates_btn = nullptr;
        QPushButton* open_installs_btn = nullptr;
        InstallationsList* installations = nullptr;
        // Engine card:
        QFrame* engine_card = nullptr;
        IconLabel* engine_title = nullptr;
        QLabel* engine_sub = nullptr;
        QFrame* controls = nullptr;
        QComboBox* engine_version_combo = nullptr;
        QPushButton* install_btn = nullptr;
        QPushButton* launch_btn = nullptr;
        QLabel* engine_status = nullptr;
        QFrame* meta = nullptr;
        QLabel* active_label = nullptr;
        QLabel* active_value = nullptr;
        QLabel* path_label = nullptr;
        QLabel* path_value = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* ch_title = nullptr;
        ScrollableFrame* engine_changelog_list = nullptr;
        DetailRow* engine_os = nullptr;
        DetailRow* engine_dev = nullptr;
        // SDK card, shown as coming soon; nothing in it reacts:
        QFrame* sdk_card = nullptr;
        IconLabel* sdk_title = nullptr;
        QLabel* sdk_sub = nullptr;
        QFrame* sdk_controls = nullptr;
        QComboBox* sdk_version_combo = nullptr;
        QPushButton* sdk_install_btn = nullptr;
        QPushButton* sdk_launch_btn = nullptr;
        QLabel* sdk_note = nullptr;
        QLabel* sdk_ch_title = nullptr;
        QFrame* sdk_ch = nullptr;
        QLabel* sdk_ch_label = nullptr;
        DetailRow* sdk_os = nullptr;
        DetailRow* sdk_dev = nullptr;
    };

    Widgets ui;
    RunState run;

    StorageLocations _storage;
    std::string _server_base;
    ServerAddresses _servers;
    std::shared_ptr<Dialogs> _dialogs;
    std::shared_ptr<platform::Platform> _platform;
    std::shared_ptr<DesktopNotices> _notices;
    bool _image_library;
    std::uint64_t _download_ceiling;
    ArchiveTrust _archive_trust;
    std::string _launcher_version;
    UiPosterPtr _poster;
};

}  // namespace varnow

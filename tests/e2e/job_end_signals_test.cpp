// How the window tells the desktop about its long jobs, against the real test
// servers: the job's progress on the taskbar button, and a notice when an
// install or a launcher update ends while the user looks at another window.
#include "support/demo_engine.h"
#include "support/install_steps.h"
#include "support/test_servers.h"
#include "support/wait_until.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "support/zip_builder.h"

#include "app/background.h"
#include "platform/platform.h"
#include "ui/desktop_notices.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include <optional>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::platform::TaskbarProgress;
using varnow::platform::TaskbarState;
using varnow::test::RecordingNotices;
using varnow::test::wait_until;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

// Large enough to arrive in several pieces, so that the bar moves in steps.
const std::string PAYLOAD = varnow::test::incompressible_bytes(2 * 1024 * 1024);

std::string story(const std::vector<TaskbarProgress>& told)
{
    static const char* const NAMES[] = {"none", "indeterminate", "normal", "error"};
    std::ostringstream text;
    for (const TaskbarProgress& step : told) {
        text << NAMES[static_cast<int>(step.state)];
        if (step.state == TaskbarState::normal || step.state == TaskbarState::error)
            text << ' ' << step.done << '/' << step.total;
        text << "; ";
    }
    return text.str();
}

// What a job's taskbar button must have shown, beyond what every job shows
// (a share that only grows, on the window's own button).
struct Shown {
    bool moves;  // a share between nothing and the whole
    bool indeterminate;  // activity without a known whole
    bool failed;  // red just before the end
    bool cleared;  // the button empty at the end; a window that closes has none
};

void expect_taskbar(const varnow::test::RecordingPlatform& platform, std::uintptr_t window, const Shown& expected)
{
    const std::vector<TaskbarProgress>& told = platform.taskbar;
    SCOPED_TRACE(story(told));
    ASSERT_FALSE(told.empty());
    for (const std::uintptr_t target : platform.taskbar_windows)
        EXPECT_EQ(target, window);
    std::optional<TaskbarProgress> last_share;
    bool moved = false;
    bool indeterminate = false;
    for (const TaskbarProgress& step : told) {
        indeterminate = indeterminate || step.state == TaskbarState::indeterminate;
        if (step.state != TaskbarState::normal)
            continue;
        EXPECT_GT(step.total, 0u);
        EXPECT_LE(step.done, step.total);
        if (last_share) {
            EXPECT_GE(step.done, last_share->done) << "the share only grows";
        }
        moved = moved || (step.done > 0 && step.done < step.total);
        last_share = step;
    }
    EXPECT_EQ(moved, expected.moves);
    EXPECT_EQ(indeterminate, expected.indeterminate);
    EXPECT_EQ(told.back() == TaskbarProgress {}, expected.cleared);
    const std::size_t before_end = expected.cleared ? 2 : 1;
    ASSERT_GE(told.size(), before_end);
    EXPECT_EQ(told[told.size() - before_end].state == TaskbarState::error, expected.failed);
    for (std::size_t at = 0; at + before_end < told.size(); ++at)
        EXPECT_NE(told[at].state, TaskbarState::error) << "red only at the end";
}

enum class Server { site, faults };

// The window against the nginx site or the fault server, started offline so
// that only the test's own jobs reach the server, then told it is online.
class JobEndSignalsTest : public varnow::test::WindowTest {
protected:
    varnow::test::SiteDir site;
    varnow::test::ScopedEnv temp {"TEMP", (root / "temp").string()};
    QWidget elsewhere;  // the window the user turned to
    std::uintptr_t window_id = 0;

    void start(Server server)
    {
        write_file(site.path() / "status.txt", "offline for now");
        varnow::LauncherSetup s = setup();
        s.server_base = server == Server::site ? site.base() : varnow::test::faults_base();
        s.ca_bundle = varnow::test::ca_bundle();
        open_window(std::move(s));
        ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
        ASSERT_EQ(run()._is_online->load(), OnlineState::offline);
        run()._is_online->store(OnlineState::online);
        window->show();
        window_id = static_cast<std::uintptr_t>(window->winId());
        platform->taskbar.clear();
        platform->taskbar_windows.clear();
    }

    void look_elsewhere()
    {
        elsewhere.setWindowTitle(QStringLiteral("Another program"));
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(wait_until([&] { return elsewhere.isActiveWindow(); }));
        ASSERT_FALSE(window->isActiveWindow());
    }

    void look_at_window()
    {
        window->activateWindow();
        ASSERT_TRUE(wait_until([&] { return window->isActiveWindow(); }));
    }

    // Until the job's thread has ended and its end has run on the window, or
    // the window has closed for the updater.
    void await_end(const QProgressBar* bar)
    {
        ASSERT_TRUE(wait_until([] { return varnow::background_threads_running() == 0; }));
        ASSERT_TRUE(wait_until([&] { return window.isNull() || bar->isHidden(); }));
    }

    // Clicks `button` (the job's Cancel) once the download is under way: the
    // fault server's stallpiece sends its first piece and then nothing.
    void cancel_when_moving(const QProgressBar* bar, QPushButton* button)
    {
        ASSERT_TRUE(wait_until([&] { return bar->value() > 0; }));
        button->click();
    }

    std::vector<RecordingNotices::Notice> one_notice(const std::string& text) const
    {
        return {{"Varnow Launcher", text}};
    }
};

struct InstallEnd {
    std::string name;
    Server server;
    std::string version;  // on the fault server, its archive's behaviour
    bool cancel;
    std::string notice;
    Shown taskbar;
};

void PrintTo(const InstallEnd& c, std::ostream* out)
{
    *out << c.name;
}

class InstallEndCases : public JobEndSignalsTest, public ::testing::WithParamInterface<InstallEnd> { };

TEST_P(InstallEndCases, TheEndIsNoticedOnceAndTheTaskbarFollowsTheBar)
{
    const InstallEnd& c = GetParam();
    const fs::path archives = site.path() / "downloads" / "varnow-engine";
    write_zip(archives / "1.0.zip",
        {{"VarnowEngine.exe", varnow::test::read_file(VARNOW_DEMO_ENGINE)}, {"data.bin", PAYLOAD}});
    write_zip(archives / "2.0.zip", {{"docs/readme.txt", "no program here"}, {"data.bin", PAYLOAD}});
    start(c.server);
    look_elsewhere();
    varnow::test::select_version(*window, c.version);

    window->install_selected();
    if (c.cancel)
        cancel_when_moving(ui().progress, ui().install_btn);
    await_end(ui().progress);

    EXPECT_EQ(notices->shown, one_notice(c.notice));
    expect_taskbar(*platform, window_id, c.taskbar);
    EXPECT_FALSE(window->isActiveWindow()) << "a notice does not take the focus";
}

INSTANTIATE_TEST_SUITE_P(Ends, InstallEndCases,
    ::testing::Values(InstallEnd {"installed", Server::site, "1.0", false, "Varnow Engine 1.0 is installed.",
                          {.moves = true, .indeterminate = false, .failed = false, .cleared = true}},
        InstallEnd {"without_program", Server::site, "2.0", false,
            "Varnow Engine 2.0 is installed, but its program was not found.",
            {.moves = true, .indeterminate = false, .failed = false, .cleared = true}},
        InstallEnd {"without_length", Server::faults, "nolength", false, "Varnow Engine nolength is installed.",
            {.moves = false, .indeterminate = true, .failed = false, .cleared = true}},
        InstallEnd {"missing", Server::site, "3.0", false, "The install of 3.0 failed.",
            {.moves = false, .indeterminate = false, .failed = true, .cleared = true}},
        InstallEnd {"cancelled", Server::faults, "stallpiece", true, "The install of stallpiece was cancelled.",
            {.moves = true, .indeterminate = false, .failed = false, .cleared = true}}),
    [](const ::testing::TestParamInfo<InstallEnd>& info) { return info.param.name; });

TEST_F(JobEndSignalsTest, AUserWhoWatchesTheWindowGetsNoNoticeButTheTaskbarAllTheSame)
{
    write_zip(site.path() / "downloads" / "varnow-engine" / "1.0.zip",
        {{"VarnowEngine.exe", varnow::test::read_file(VARNOW_DEMO_ENGINE)}, {"data.bin", PAYLOAD}});
    start(Server::site);
    look_at_window();
    varnow::test::select_version(*window, "1.0");
    window->install_selected();
    await_end(ui().progress);

    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));
    EXPECT_EQ(notices->shown, std::vector<RecordingNotices::Notice> {});
    expect_taskbar(*platform, window_id, {.moves = true, .indeterminate = false, .failed = false, .cleared = true});
}

// The program's own notices on a desktop without a notification area, which
// the offscreen platform is: nothing is shown and no icon is made.
TEST_F(JobEndSignalsTest, WithoutANotificationAreaTheTrayNoticesShowNothing)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QWidget launcher;
    varnow::TrayNotices tray;
    tray.notify(launcher, QStringLiteral("Varnow Launcher"), QStringLiteral("Varnow Engine 1.0 is installed."));
    EXPECT_EQ(launcher.findChildren<QSystemTrayIcon*>().size(), 0);
}

struct UpdateEnd {
    std::string name;
    Server server;
    std::string version;  // on the fault server, its archive's behaviour
    std::vector<long> shell_results;  // what the shell starts answer
    bool cancel;
    std::string notice;
    Shown taskbar;
};

void PrintTo(const UpdateEnd& c, std::ostream* out)
{
    *out << c.name;
}

class UpdateEndCases : public JobEndSignalsTest, public ::testing::WithParamInterface<UpdateEnd> { };

TEST_P(UpdateEndCases, TheEndIsNoticedOnceAndTheTaskbarFollowsTheBar)
{
    const UpdateEnd& c = GetParam();
    write_zip(site.path() / "downloads" / "varnow-launcher" / "0.0.13.zip",
        {{"VarnowLauncher.exe", "MZ new launcher"}, {"data.bin", PAYLOAD}});
    start(c.server);
    look_elsewhere();
    // A launcher folder that needs administrator rights: the updater asks
    // for them after the launcher has closed.
    platform->writable_folders = false;
    platform->shell_results = c.shell_results;

    window->install_launcher_update(c.version);
    if (c.cancel)
        cancel_when_moving(ui().launcher_progress, ui().check_updates_btn);
    await_end(ui().launcher_progress);

    EXPECT_EQ(notices->shown, one_notice(c.notice));
    expect_taskbar(*platform, window_id, c.taskbar);
    EXPECT_EQ(window.isNull(), !c.taskbar.cleared) << "only the hand-off closes the window";
}

INSTANTIATE_TEST_SUITE_P(Ends, UpdateEndCases,
    ::testing::Values(UpdateEnd {"handed_off", Server::site, "0.0.13", {}, false,
                          "Varnow Launcher 0.0.13 is downloaded; the launcher closes for the update.",
                          {.moves = true, .indeterminate = false, .failed = false, .cleared = false}},
        UpdateEnd {"missing", Server::site, "0.0.14", {}, false, "The launcher update to 0.0.14 failed.",
            {.moves = false, .indeterminate = false, .failed = true, .cleared = true}},
        UpdateEnd {"cancelled", Server::faults, "stallpiece", {}, true,
            "The launcher update to stallpiece was cancelled.",
            {.moves = true, .indeterminate = false, .failed = false, .cleared = true}}),
    [](const ::testing::TestParamInfo<UpdateEnd>& info) { return info.param.name; });

}  // namespace

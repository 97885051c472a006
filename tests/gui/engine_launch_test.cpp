/*
 * Tests launching, watching and stopping an engine through the launcher window, with a demo engine
 * that runs as a real child process. The demo engine leaves its process id in its folder, which is
 * how the tests learn that it started and how the fixture finds it again for cleanup. The
 * fixture's platform object records starts and taskkill commands, and its dialogs object records
 * messages, so a test can check both what the window shows and what it asked the system to do.
 * Tests normally install the engine, open the window, launch and wait for the process id before
 * they check anything.
 */
#include "support/demo_engine.h"
#include "support/window_fixture.h"

#include "platform/child_process.h"
#include "platform/platform.h"
#include "storage/launcher_config.h"
#include "support/window_probe.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <csignal>
#include <map>

namespace fs = std::filesystem;
using varnow::LauncherConfig;
using varnow::test::install_demo_engine;
using varnow::test::process_alive;
using varnow::test::started_pid;
using varnow::test::wait_until;
using varnow::test::write_file;

namespace {

// Launches of the demo engine as a real child process.
class EngineLaunchTest : public varnow::test::WindowTest {
protected:
    fs::path engines = data_dir / "engines";
    // The folder in which the engine's process id is looked up. A test that installs the engine
    // deeper, as in 1.0/bin, must reassign it, or the waiting and the cleanup would look in the
    // wrong place.
    fs::path folder = engines / "1.0";

    void TearDown() override
    {
        // Leave no engine behind, whatever the test did.
        if (auto pid = started_pid(folder); pid && process_alive(*pid))
            ::kill(static_cast<pid_t>(*pid), SIGKILL);
        WindowTest::TearDown();
    }

    // Separate from SetUp so that a test can lay out the engine folders before the window first
    // looks at them.
    void start_window()
    {
        open_window();
        window->show();
    }

    // Waits for the process id to appear in the folder. If it never does, the failure is recorded
    // but the test goes on with 0, so callers must not take the result as proof of a start.
    long await_start()
    {
        EXPECT_TRUE(wait_until([&] { return started_pid(folder).has_value(); })) << "the engine did not start";
        return started_pid(folder).value_or(0);
    }

    // The role is a dynamic property kept apart from Qt's enabled state: the button can look
    // disabled and still accept clicks, so tests check the two separately.
    std::string role() const { return ui().launch_btn->property("role").toString().toStdString(); }
};

// The executable sits in a subfolder, so this also shows that the process is filed under the
// version "1.0" and not under the name of the folder it runs in.
TEST_F(EngineLaunchTest, LaunchStartsTheEngineInItsFolderAndShowsItRunning)
{
    const fs::path exe = install_demo_engine(folder / "bin");
    folder = exe.parent_path();
    start_window();
    window->launch_active();

    const long pid = await_start();
    EXPECT_TRUE(process_alive(pid));
    // Has to be an ASSERT, because at() on the next line would throw if the entry were missing.
    ASSERT_EQ(run()._running_procs.count("1.0"), 1u);
    EXPECT_EQ(run()._running_procs.at("1.0")->pid(), pid);
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Running"));
    EXPECT_EQ(role(), "disabled");
    EXPECT_FALSE(ui().launch_btn->isEnabled());
    EXPECT_EQ(ui().engine_status->text(), QString());
    ASSERT_EQ(platform->started.size(), 1u);
    EXPECT_EQ(platform->started[0], exe);
}

TEST_F(EngineLaunchTest, ASecondLaunchIsRefusedAndTheRunningButtonStaysPressable)
{
    install_demo_engine(folder);
    start_window();
    window->launch_active();
    await_start();

    window->launch_active();
    // Selecting the version again enables the button while it keeps its disabled look, which is
    // what lets the click below reach the launch code.
    steps()._on_version_selected();
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Running"));
    EXPECT_EQ(role(), "disabled");
    ASSERT_TRUE(ui().launch_btn->isEnabled()) << "the running look stays pressable after a re-selection";
    QTest::mouseClick(ui().launch_btn, Qt::LeftButton);

    // One message comes from the direct second launch and one from the mouse click. The single
    // recorded start below shows that neither began another process.
    ASSERT_EQ(dialogs->of_kind("info").size(), 2u);
    for (const auto& shown : dialogs->of_kind("info"))
        EXPECT_EQ(shown.text, QStringLiteral("This version is already running."));
    EXPECT_EQ(platform->started.size(), 1u);
}

TEST_F(EngineLaunchTest, ThePollRestoresLaunchOnceTheEngineHasEnded)
{
    install_demo_engine(folder);
    start_window();
    window->launch_active();
    const long pid = await_start();
    // Puts a visible text in the status line, so that finding it empty at the end proves the poll
    // cleared it.
    steps()._set_engine_status(QStringLiteral("something else"));

    varnow::test::stop_demo_engine(folder);
    // Nothing in the test tells the window that the engine ended; the entry can only vanish
    // through the window's own periodic check.
    EXPECT_TRUE(wait_until([&] { return run()._running_procs.empty(); })) << "the poll did not notice the end";
    EXPECT_FALSE(process_alive(pid));
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Launch"));
    EXPECT_EQ(role(), "success");
    EXPECT_TRUE(ui().launch_btn->isEnabled());
    EXPECT_EQ(ui().engine_status->text(), QString());
}

TEST_F(EngineLaunchTest, ThePollOnlyForgetsAnEngineOfAnotherVersion)
{
    install_demo_engine(folder);
    fs::create_directories(engines / "2.0");
    write_file(engines / "0.5" / "Game.exe", "");
    start_window();
    ui().engine_version_combo->setCurrentText(QStringLiteral("1.0"));
    steps()._on_version_selected();
    window->launch_active();
    await_start();
    // Moves the selection away while 1.0 is still running, so the engine that ends is not the one
    // on display.
    ui().engine_version_combo->setCurrentText(QStringLiteral("0.5"));
    steps()._on_version_selected();
    steps()._set_engine_status(QStringLiteral("kept"));

    varnow::test::stop_demo_engine(folder);
    EXPECT_TRUE(wait_until([&] { return run()._running_procs.empty(); }));
    // The poll drops the ended process from its list but must leave the status line alone, since
    // that now belongs to version 0.5.
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("kept"));
}

TEST_F(EngineLaunchTest, ACandidateFoundAtLaunchIsStartedButNotRemembered)
{
    start_window();
    // The folder is still empty when the versions are refreshed, so no executable can have been
    // noted for 1.0. The engine is added afterwards, which forces the launch itself to search for
    // one.
    fs::create_directories(folder);
    run().config_state.known_versions = {"1.0"};
    steps()._refresh_versions();
    ASSERT_EQ(steps()._selected_version(), "1.0");
    install_demo_engine(folder, "Game.exe");
    window->launch_active();
    await_start();
    EXPECT_EQ(run().config_state.version_executables.find("1.0"), nullptr);
    // Checks the saved configuration as well as the one in memory, since a remembered name could
    // show up in either.
    EXPECT_EQ(LauncherConfig::load(setup().storage).version_executables.find("1.0"), nullptr);
}

TEST_F(EngineLaunchTest, AFailedStartReportsThePlatformsTextAndChangesNothing)
{
    write_file(folder / "VarnowEngine.exe", "this is not a program");
    // With the execute permission set, the start fails because of the file's content and not
    // because of its permissions.
    fs::permissions(folder / "VarnowEngine.exe", fs::perms::owner_all);
    start_window();
    window->launch_active();
    const auto errors = dialogs->of_kind("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Launch failed.\n\n")));
    // The message must go on after the fixed heading. The system's own wording differs, so only
    // its presence is checked.
    EXPECT_GT(errors[0].text.size(), QStringLiteral("Launch failed.\n\n").size());
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Launching 1.0…"));
    EXPECT_TRUE(run()._running_procs.empty());
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Launch"));
}

TEST_F(EngineLaunchTest, StopEndsTheEngineAndForgetsIt)
{
    install_demo_engine(folder);
    start_window();
    window->launch_active();
    const long pid = await_start();

    window->stop_active();
    EXPECT_TRUE(run()._running_procs.empty());
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Stopped"));
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Launch"));
    EXPECT_TRUE(ui().launch_btn->isEnabled());
    // The window forgets the engine at once, but the process may need a moment to finish, so its
    // end is awaited and not checked directly.
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }));
    EXPECT_TRUE(platform->taskkills.empty()) << "the engine ended at the first request";
}

TEST_F(EngineLaunchTest, InstallIsRefusedWhileTheVersionRunsAndAllowedOnceItIsStopped)
{
    install_demo_engine(folder);
    start_window();
    // The offline start must be over before the flag is set by hand, or the
    // probe would overwrite it; online, nothing else holds the install back.
    ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
    run()._is_online->store(varnow::OnlineState::online);
    window->launch_active();
    await_start();
    // Reads every file below a folder into a map from name to content, so one comparison reveals
    // added, removed and altered files.
    const auto files_of = [](const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const std::string& name : varnow::test::files_under(dir))
            files[name] = varnow::test::read_file(dir / name);
        return files;
    };
    const auto before = files_of(engines);
    const QString status = ui().engine_status->text();
    // Dialogs may already have been shown during start-up, so the test counts from here and looks
    // only at the newest one.
    const std::size_t shown_before = dialogs->shown.size();

    window->install_selected();

    ASSERT_EQ(dialogs->shown.size(), shown_before + 1);
    EXPECT_EQ(dialogs->shown.back().kind, "info");
    EXPECT_EQ(
        dialogs->shown.back().text, QStringLiteral("Version 1.0 is running. Stop it before installing it again."));
    EXPECT_FALSE(run()._download_thread.has_value()) << "no download starts";
    EXPECT_EQ(ui().engine_status->text(), status);
    EXPECT_TRUE(ui().progress->isHidden());
    EXPECT_NE(ui().install_btn->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(files_of(engines), before);
    // The refusal must come before any preparation, so not even the folder for temporary downloads
    // may exist.
    EXPECT_FALSE(fs::exists(data_dir / "tmp"));

    // Once stopped, the same press starts the install.
    const std::size_t infos = dialogs->of_kind("info").size();
    window->stop_active();
    window->install_selected();
    EXPECT_EQ(dialogs->of_kind("info").size(), infos) << "no second refusal";
    ASSERT_TRUE(run()._download_thread.has_value());
    // The outcome of the install does not matter here, but its thread has to finish before the
    // fixture's objects are taken apart.
    EXPECT_TRUE(wait_until([&] { return !run()._download_thread->is_alive(); }));
}

// An engine that the command line or another launcher started is in no list
// of the window's, yet its folder is just as busy.
TEST_F(EngineLaunchTest, AnEngineStartedElsewhereCountsAsRunning)
{
    const fs::path exe = install_demo_engine(folder / "bin");
    // Started through a separate system platform object and not the fixture's recorder, so the
    // window has no entry for it and the recorder's list of starts stays empty.
    const std::unique_ptr<varnow::platform::ChildProcess> elsewhere
        = varnow::platform::make_system_platform()->start_process(exe, exe.parent_path());
    folder = exe.parent_path();
    await_start();
    start_window();
    ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
    run()._is_online->store(varnow::OnlineState::online);

    // Confirms the premise: the refusals that follow cannot come from the window's own list, so
    // they must come from looking at the running processes.
    EXPECT_TRUE(run()._running_procs.empty());
    window->launch_active();
    window->install_selected();
    ASSERT_EQ(dialogs->of_kind("info").size(), 2u);
    EXPECT_EQ(dialogs->of_kind("info")[0].text, QStringLiteral("This version is already running."));
    EXPECT_EQ(dialogs->of_kind("info")[1].text,
        QStringLiteral("Version 1.0 is running. Stop it before installing it again."));
    EXPECT_TRUE(platform->started.empty());
    EXPECT_FALSE(run()._download_thread.has_value()) << "no download starts";
    EXPECT_TRUE(fs::exists(exe));

    // A version whose folder name begins the running one's is not running.
    EXPECT_FALSE(steps()._engine_runs("1"));
    varnow::test::stop_demo_engine(folder);
    // The test is the parent of this process, so waiting both confirms the end and collects the
    // exit status, which would otherwise leave a zombie entry behind.
    ASSERT_TRUE(elsewhere->wait(std::chrono::seconds(30)));
    EXPECT_FALSE(steps()._engine_runs("1.0"));
}

// With no process of its own to stop, the window falls back to ending processes by executable
// name. That needs a known name, so a version without one must lead to no command at all.
TEST_F(EngineLaunchTest, StopWithoutAnEngineEndsProcessesOfTheRememberedNameOnly)
{
    install_demo_engine(folder);
    start_window();
    ::testing::internal::CaptureStdout();
    window->stop_active(std::string("1.0"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Requested termination of all processes named VarnowEngine.exe\n"), std::string::npos) << log;
    ASSERT_EQ(platform->taskkills.size(), 1u);
    // /IM selects by executable name, /T includes child processes and /F forces the end. The match
    // is by name alone, so it reaches every process so called, whatever its folder.
    EXPECT_EQ(platform->taskkills[0], (std::vector<std::string> {"taskkill", "/IM", "VarnowEngine.exe", "/T", "/F"}));

    // Makes 2.0 a known version without a folder or executable. The command count staying at 1
    // shows that the name found for 1.0 is not reused.
    run().config_state.known_versions = {"2.0"};
    window->stop_active(std::string("2.0"));
    EXPECT_EQ(platform->taskkills.size(), 1u) << "a version without an executable ends nothing";
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Launch"));
}

}  // namespace

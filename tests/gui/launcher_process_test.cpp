/*
 * Starts the launcher as a child process, through the harness or as the real program, and judges
 * it by its exit, its output and the files it leaves. APPDATA points into a temporary folder made
 * for each test, and Qt draws offscreen, so no display is needed. Harness runs go through
 * run_harness, which returns once the process has ended; the real program has to stay up, so its
 * test drives the process itself.
 */
#include "support/demo_engine.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::TempDir;

namespace {

// Generous bounds: these catch a hang, they do not measure speed.
constexpr int HANG_MS = 60000;

struct Finished {
    // The defaults describe a failure, so a result that was never filled in cannot pass for a
    // normal exit.
    int exit_code = -1;
    bool crashed = true;
    std::string output;
};

class LauncherProcessTest : public ::testing::Test {
protected:
    TempDir root;

    QProcessEnvironment environment(const fs::path& appdata) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), QString::fromStdString(appdata.string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    Finished run_harness(const char* mode, const fs::path& appdata)
    {
        QProcess process;
        process.setProcessEnvironment(environment(appdata));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VARNOW_HARNESS),
            {QString::fromLatin1(mode), QString::fromStdString((root / "workspace").string())});
        EXPECT_TRUE(process.waitForStarted(HANG_MS));
        if (!process.waitForFinished(HANG_MS)) {
            // On POSIX systems the kill makes the exit status a crash; the second wait collects it
            // before the result is built.
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << mode << ": the process did not end";
        }
        return {process.exitCode(), process.exitStatus() == QProcess::CrashExit, process.readAll().toStdString()};
    }
};

// The harness's slow worker sleeps for an hour while HANG_MS is one minute, so a close that waited
// for it would end in run_harness's kill. The elapsed time is only printed.
TEST_F(LauncherProcessTest, ClosingWhileWorkersRunEndsTheProcessWithoutWaitingForThem)
{
    auto started = std::chrono::steady_clock::now();
    Finished run = run_harness("close-during-work", root / "appdata");
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("close during work: process ended after %lld ms\n", static_cast<long long>(elapsed.count()));
    EXPECT_FALSE(run.crashed) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("worker blocked"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("slow worker result applied"), std::string::npos) << run.output;
}

TEST_F(LauncherProcessTest, StartUpFailureShowsTheReasonAndExitsNonZero)
{
    // APPDATA names a regular file, so no folder can be created below it. The expected text stops
    // after the colon because the system's reason follows.
    varnow::test::write_file(root / "appdata-is-a-file", "x");
    Finished run = run_harness("start-up", root / "appdata-is-a-file");
    EXPECT_FALSE(run.crashed) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("error box: Varnow Launcher could not start.\n\nCould not create the folder \""
                  + (root / "appdata-is-a-file" / "Varnow Launcher").string() + "\": "),
        std::string::npos)
        << run.output;
}

TEST_F(LauncherProcessTest, EnginesKeepRunningAfterTheLauncherHasEnded)
{
    const fs::path folder = root / "appdata" / "Varnow Launcher" / "engines" / "1.0";
    varnow::test::install_demo_engine(folder);
    Finished run = run_harness("launch-and-close", root / "appdata");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("running engines: 1"), std::string::npos) << run.output;

    // The engine's process number may appear only after the launcher has ended, so the test waits
    // for it; the assertion guards the dereference below.
    ASSERT_TRUE(varnow::test::wait_until([&] { return varnow::test::started_pid(folder).has_value(); }));
    const long pid = *varnow::test::started_pid(folder);
    EXPECT_TRUE(varnow::test::process_alive(pid)) << "the engine ended with the launcher";
    // The engine outlives the launcher by design, so the test stops it and sees it gone before the
    // temporary folder is removed.
    varnow::test::stop_demo_engine(folder);
    EXPECT_TRUE(varnow::test::wait_until([&] { return !varnow::test::process_alive(pid); }));
}

// The real program, started as a user would with APPDATA pointing at an empty folder.
TEST_F(LauncherProcessTest, RealProgramCreatesItsDataFolderAndConfigurationAndStaysUp)
{
    if (fs::exists(fs::path(VARNOW_SOURCE_DIR) / "data"))
        GTEST_SKIP() << "the workspace has a data folder, which the program would use instead of APPDATA";
    const fs::path data = root / "appdata" / "Varnow Launcher";
    const std::string expected
        = "{\n  \"active_version\": null,\n  \"known_versions\": [],\n  \"version_executables\": {}\n}";

    QProcess process;
    process.setProcessEnvironment(environment(root / "appdata"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VARNOW_LAUNCHER), {});
    ASSERT_TRUE(process.waitForStarted(HANG_MS));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_MS);
    // waitForFinished serves as the 50 ms pause and also lets QProcess notice an early end, as no
    // event loop runs here. A file not yet complete differs from the expected text and is read
    // again.
    while (read_file(data / "config.json") != expected && std::chrono::steady_clock::now() < deadline
        && process.state() == QProcess::Running)
        process.waitForFinished(50);

    EXPECT_EQ(read_file(data / "config.json"), expected);
    EXPECT_TRUE(fs::is_directory(data / "engines"));
    EXPECT_EQ(process.state(), QProcess::Running) << process.readAll().toStdString();
    process.kill();
    process.waitForFinished(HANG_MS);
}

}  // namespace

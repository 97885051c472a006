// One launcher per data folder, with real launcher processes: a second start
// hands over to the running launcher, which comes to the front, and ends
// without a window and without writing to the data folder.
#include "app/instance_channel.h"
#include "storage/instance_lock.h"

#include "support/launcher_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using varnow::InstanceLock;
using varnow::test::LauncherProcess;
using varnow::test::PROCESS_HANG_MS;
using varnow::test::TempDir;

namespace {

constexpr char HANDED_OVER[] = "Another launcher is running; bringing it to the front.";
constexpr char CAME_TO_FRONT[] = "The launcher was started again; this window came to the front.";
constexpr char PAINTED[] = "window painted";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path data = root / "appdata" / "Varnow Launcher";

    void SetUp() override { fs::create_directories(root / "tmp"); }

    LauncherProcess& start(const char* mode)
    {
        auto& launcher = launchers.emplace_back(std::make_unique<LauncherProcess>(root.path(), mode));
        EXPECT_TRUE(launcher->started);
        return *launcher;
    }

    // Every file of the data folder with its bytes and its time of last change.
    std::map<fs::path, std::pair<std::string, fs::file_time_type>> data_files() const
    {
        std::map<fs::path, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::recursive_directory_iterator(data))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), data)]
                    = {varnow::test::read_file(entry.path()), fs::last_write_time(entry.path())};
        return files;
    }

    // The channel of the data folder where the launchers' temporary folder
    // puts it, for a test that plays the running launcher.
    QString channel() const
    {
        return QString::fromStdString((root / "tmp").string()) + QLatin1Char('/') + varnow::instance_channel_name(data);
    }

    // The second start's checks: it ended by itself with `status`, built no
    // window and printed `line`.
    static void expect_ended_without_window(LauncherProcess& launcher, int status, const std::string& line)
    {
        ASSERT_TRUE(launcher.wait_for_end()) << launcher.output;
        EXPECT_TRUE(launcher.exited_with(status)) << launcher.output;
        EXPECT_TRUE(contains(launcher.output, line)) << launcher.output;
        EXPECT_FALSE(contains(launcher.output, PAINTED)) << launcher.output;
    }

    std::vector<std::unique_ptr<LauncherProcess>> launchers;
};

TEST_F(SingleInstanceProcessTest, ASecondStartBringsTheRunningLauncherToTheFrontAndEnds)
{
    LauncherProcess& first = start("report-state");
    ASSERT_TRUE(first.wait_for_output("window minimized")) << first.output;
    const auto before = data_files();
    ASSERT_TRUE(before.contains("config.json"));

    LauncherProcess& second = start("report-paint");
    expect_ended_without_window(second, 0, HANDED_OVER);
    EXPECT_TRUE(first.wait_for_output(CAME_TO_FRONT)) << first.output;
    EXPECT_TRUE(first.wait_for_output("window restored")) << first.output;
    EXPECT_EQ(data_files(), before) << "the second start changed the data folder";
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST_F(SingleInstanceProcessTest, LaunchersStartedTogetherLeaveOneWindow)
{
    constexpr int STARTS = 3;
    for (int i = 0; i < STARTS; ++i)
        start("report-paint");
    const auto running = [&] {
        return std::count_if(launchers.begin(), launchers.end(),
            [](const auto& launcher) { return launcher->process.state() == QProcess::Running; });
    };
    ASSERT_TRUE(varnow::test::wait_until([&] { return running() <= 1; }, std::chrono::milliseconds(PROCESS_HANG_MS)));
    ASSERT_EQ(running(), 1);
    for (const auto& launcher : launchers) {
        if (launcher->process.state() == QProcess::Running)
            EXPECT_TRUE(launcher->wait_for_output(PAINTED)) << launcher->output;
        else
            expect_ended_without_window(*launcher, 0, HANDED_OVER);
    }
}

// The killed launcher leaves its channel behind, which the next one replaces.
TEST_F(SingleInstanceProcessTest, AKilledLauncherLeavesTheDataFolderToTheNextStart)
{
    LauncherProcess& killed = start("report-paint");
    ASSERT_TRUE(killed.wait_for_output(PAINTED)) << killed.output;
    killed.process.kill();
    ASSERT_TRUE(killed.wait_for_end());

    LauncherProcess& next = start("report-paint");
    ASSERT_TRUE(next.wait_for_output(PAINTED)) << next.output;
    LauncherProcess& third = start("report-paint");
    expect_ended_without_window(third, 0, HANDED_OVER);
    EXPECT_TRUE(next.wait_for_output(CAME_TO_FRONT)) << next.output;
}

// As the launcher that an update replaces: it still holds the data folder
// while the new one starts, and its loop has ended, so the request goes
// unanswered; then its process ends. The new launcher takes its place.
TEST_F(SingleInstanceProcessTest, ALauncherThatIsEndingLeavesTheDataFolderToTheNewOne)
{
    fs::create_directories(data);
    std::optional<InstanceLock> ending = InstanceLock::try_take(data);
    ASSERT_TRUE(ending.has_value());
    QLocalServer listening;
    ASSERT_TRUE(listening.listen(channel())) << listening.errorString().toStdString();

    LauncherProcess& newcomer = start("report-paint");
    ASSERT_TRUE(listening.waitForNewConnection(PROCESS_HANG_MS));
    ending.reset();
    listening.nextPendingConnection()->abort();
    listening.close();

    ASSERT_TRUE(newcomer.wait_for_output(PAINTED)) << newcomer.output;
    EXPECT_FALSE(contains(newcomer.output, HANDED_OVER)) << newcomer.output;
    EXPECT_EQ(newcomer.process.state(), QProcess::Running);
}

// A launcher that holds the data folder but is stuck: whether it says nothing
// or greets and then never answers, the second start gives up and ends with a
// message, having written nothing.
TEST_F(SingleInstanceProcessTest, AStuckLauncherLeavesTheSecondStartEndingWithoutChanges)
{
    fs::create_directories(data);
    const std::optional<InstanceLock> stuck = InstanceLock::try_take(data);
    ASSERT_TRUE(stuck.has_value());
    const auto before = data_files();
    for (const QByteArray& said : {QByteArray(), QByteArray("VARNOW-LAUNCHER 1\n")}) {
        SCOPED_TRACE("the stuck launcher says \"" + said.toStdString() + "\"");
        QLocalServer listening;
        ASSERT_TRUE(listening.listen(channel())) << listening.errorString().toStdString();
        LauncherProcess& second = start("report-paint");
        ASSERT_TRUE(listening.waitForNewConnection(PROCESS_HANG_MS));
        QLocalSocket* connection = listening.nextPendingConnection();
        connection->write(said);
        connection->flush();

        expect_ended_without_window(second, 1, "did not answer");
        EXPECT_TRUE(contains(second.output, "error box: Varnow Launcher is already running but does not respond."))
            << second.output;
        EXPECT_EQ(data_files(), before);
    }
}

}  // namespace

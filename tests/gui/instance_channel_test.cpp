// The channel between a launcher and a second start on its data folder, both
// ends in this process: the launcher's end on the event loop, the second
// start's blocking end on a thread of its own.
#include "app/instance_channel.h"

#include "support/recording_platform.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

namespace fs = std::filesystem;
using varnow::FrontAnswer;
using varnow::FrontRequests;
using varnow::instance_channel_name;
using varnow::test::TempDir;

namespace {

// Far beyond the tests' own hang guard: an answer that comes at all came
// without waiting for it.
constexpr auto ASKER_WAIT = std::chrono::minutes(10);

class InstanceChannelTest : public ::testing::Test {
protected:
    TempDir root;
    QString name = instance_channel_name(root / "data");
    varnow::test::RecordingPlatform platform;

    // The second start's question, asked from another thread while this one
    // runs the event loop; nothing when the hang guard runs out first.
    std::optional<FrontAnswer> ask()
    {
        auto answer = std::async(std::launch::async, [this] {
            return varnow::ask_to_come_to_front(name, platform, std::chrono::steady_clock::now() + ASKER_WAIT);
        });
        if (!varnow::test::wait_until(
                [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            return std::nullopt;
        return answer.get();
    }
};

TEST_F(InstanceChannelTest, ARequestComesToTheFrontAfterAllowingTheLauncherTheForeground)
{
    FrontRequests requests;
    ASSERT_EQ(requests.listen(name), std::nullopt);
    std::vector<std::size_t> allowed_before_request;
    requests.on_request([&] {
        allowed_before_request.push_back(platform.foreground_allowed.size());
        return true;
    });
    EXPECT_EQ(ask(), FrontAnswer::in_front);
    EXPECT_EQ(ask(), FrontAnswer::in_front);
    EXPECT_EQ(allowed_before_request, (std::vector<std::size_t> {1, 2}));
    EXPECT_EQ(platform.foreground_allowed,
        (std::vector<std::int64_t> {QCoreApplication::applicationPid(), QCoreApplication::applicationPid()}));
}

struct Refusal {
    const char* what;
    std::function<void(FrontRequests&)> set_up;
};

// The asker hears at once that nobody will answer, so that it can try to take
// the data folder or give up, and never waits out its time.
TEST_F(InstanceChannelTest, NoAnswerComesAtOnceWhenNobodyCanComeToTheFront)
{
    const Refusal refusals[] = {
        {"the window is going away", [](FrontRequests& r) { r.on_request([] { return false; }); }},
        {"there is no window yet", [](FrontRequests&) {}},
        {"the launcher has closed its channel", [](FrontRequests& r) { r.close(); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        FrontRequests requests;
        ASSERT_EQ(requests.listen(name), std::nullopt);
        refusal.set_up(requests);
        EXPECT_EQ(ask(), FrontAnswer::no_answer);
    }
    EXPECT_EQ(platform.foreground_allowed.size(), 2u) << "the greeting of a listening launcher allows it";
}

TEST_F(InstanceChannelTest, AnotherLineIsNoRequest)
{
    FrontRequests requests;
    ASSERT_EQ(requests.listen(name), std::nullopt);
    int requested = 0;
    requests.on_request([&] { return ++requested > 0; });
    for (const QByteArray& line : {QByteArray("FRONTS\n"), QByteArray(100, 'F')}) {
        SCOPED_TRACE(line.toStdString());
        auto dropped = std::async(std::launch::async, [&] {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (!socket.waitForConnected(30000))
                return false;
            socket.write(line);
            socket.waitForBytesWritten(30000);
            return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(30000);
        });
        ASSERT_TRUE(varnow::test::wait_until(
            [&] { return dropped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(dropped.get()) << "the connection stayed open";
    }
    EXPECT_EQ(requested, 0);
}

// A launcher that was killed leaves its channel's file on POSIX systems; the
// next one, which holds the data folder then, listens in its place.
TEST_F(InstanceChannelTest, TheChannelOfAKilledLauncherIsReplaced)
{
    std::ofstream(fs::path(QDir::tempPath().toStdString()) / name.toStdString()) << "left behind";
    FrontRequests requests;
    ASSERT_EQ(requests.listen(name), std::nullopt);
    requests.on_request([] { return true; });
    EXPECT_EQ(ask(), FrontAnswer::in_front);
}

TEST_F(InstanceChannelTest, NobodyListeningIsNoAnswer)
{
    EXPECT_EQ(ask(), FrontAnswer::no_answer);
    EXPECT_TRUE(platform.foreground_allowed.empty());
}

TEST(InstanceChannelName, OneNamePerDataFolder)
{
    TempDir root;
    fs::create_directories(root / "data");
    fs::create_directories(root / "other");
    fs::create_directory_symlink(root / "data", root / "link");
    const QString name = instance_channel_name(root / "data");
    for (const fs::path& same : {root / "other" / ".." / "data", root / "link", root / "data" / ""})
        EXPECT_EQ(instance_channel_name(same), name) << same;
    EXPECT_NE(instance_channel_name(root / "other"), name);
    EXPECT_NE(instance_channel_name(root / "not-yet" / "data"), name);
    EXPECT_LE(name.size(), 64) << "too long for a socket path under a usual temporary folder";
}

}  // namespace

// The launcher replacing its own executable with administrator rights and
// starting the new one as the user: the elevated step runs on a thread of the
// test in place of a process started through the elevation prompt, and the
// launchers it starts are stand-ins that end at once when their file says so.
#include "support/temp_dir.h"

#include "platform/path_text.h"
#include "selfupdate/administrator_swap.h"
#include "trust/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using varnow::test::read_file;

namespace {

// The stream is a temporary, so the file is flushed and closed before this returns and can be read
// or hashed at once. Binary mode keeps the bytes equal to those that sha256_of is given.
void write_file(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string sha256_of(const std::string& bytes)
{
    varnow::Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

// A program that has either ended with `status` or runs until dropped.
class StandInProcess final : public varnow::platform::ChildProcess {
public:
    explicit StandInProcess(std::optional<int> status)
        : status_(status)
    {
    }
    long pid() const override { return 1; }
    // The answer is fixed at construction: an empty status means still running, however often it
    // is asked. wait() likewise answers at once and does not use up its timeout.
    std::optional<int> poll() override { return status_; }
    void terminate() override { }
    bool wait(std::chrono::milliseconds) override { return status_.has_value(); }

private:
    std::optional<int> status_;
};

// The elevated step on a thread of its own.
class ThreadProcess final : public varnow::platform::ChildProcess {
public:
    // The async policy starts the thread right here. A deferred future would never report ready to
    // wait_for, so poll() would never see an end.
    explicit ThreadProcess(std::function<int()> run)
        : status_(std::async(std::launch::async, std::move(run)))
    {
    }
    // The step uses the fixture's members, so its thread must end before they go. The future is no
    // longer valid once poll() or wait() has taken the result, and the thread's work is over by
    // then.
    ~ThreadProcess() override
    {
        if (status_.valid())
            status_.wait();
    }
    long pid() const override { return 2; }
    std::optional<int> poll() override
    {
        // A future gives up its result only once, so the status is kept in ended_, and ended_ is
        // tested first so that a spent future is never asked again.
        if (!ended_ && status_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            ended_ = status_.get();
        return ended_;
    }
    void terminate() override { }
    bool wait(std::chrono::milliseconds timeout) override
    {
        if (!ended_ && status_.wait_for(timeout) == std::future_status::ready)
            ended_ = status_.get();
        return ended_.has_value();
    }

private:
    std::future<int> status_;
    std::optional<int> ended_;
};

constexpr std::string_view ENDS_AT_ONCE = "MZ ends at once";

// Plays both halves of the swap in one process. update() runs the user's half, whose call to
// start_elevated runs the same command function on a second thread with the arguments it was
// handed. Both halves share the tools and work on real files below root.
class AdministratorSwapTest : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it; it is also destroyed last, after
    // the other members.
    varnow::test::TempDir root;
    fs::path target = root / "Program Files" / "Varnow Launcher" / "VarnowLauncher.exe";
    fs::path staged = root / "Temp" / "stage_0.0.13" / "VarnowLauncher.exe";
    fs::path log = root / "Temp" / "launcher_update_0.0.13.log";
    std::string old_launcher = "MZ old launcher";
    std::string new_launcher = "MZ new launcher";

    // Guards `started`: the tools are shared with the elevated step's thread, so start_process
    // must be able to take calls from either thread.
    std::mutex mutex;
    // What each start found at the path it started, in order.
    std::vector<std::string> started;
    // The arguments of each elevated start, recorded even when the prompt is declined.
    std::vector<std::vector<std::string>> elevated;
    bool declined = false;
    varnow::AdministratorSwapTools tools;

    void SetUp() override
    {
        fs::create_directories(target.parent_path());
        fs::create_directories(staged.parent_path());
        write_file(target, old_launcher);
        write_file(staged, new_launcher);
        // The tools' lambdas read files and fixture members when called, so a test may still
        // change `declined` or rewrite the staged file after SetUp.
        tools.sha256 = [](const fs::path& file) { return sha256_of(read_file(file)); };
        tools.start_process = [this](const fs::path& program,
                                  const fs::path& folder) -> std::unique_ptr<varnow::platform::ChildProcess> {
            EXPECT_EQ(folder, target.parent_path());
            // Read at the moment of the start, so `started` shows which launcher stood at the path
            // then, even if the file is replaced later.
            const std::string bytes = read_file(program);
            std::lock_guard lock(mutex);
            started.push_back(bytes);
            return std::make_unique<StandInProcess>(
                bytes == ENDS_AT_ONCE ? std::optional<int>(3) : std::optional<int>());
        };
        tools.start_elevated
            = [this](const fs::path& program,
                  const std::vector<std::string>& arguments) -> std::unique_ptr<varnow::platform::ChildProcess> {
            EXPECT_EQ(program, target);
            elevated.push_back(arguments);
            // A null process stands for a declined prompt; a start that fails throws instead.
            if (declined)
                return nullptr;
            // Program and arguments are captured by value because the references may end with this
            // call while the thread runs on. The views point into the thread's own copy. A result
            // of -1 would mean that the arguments were not recognised as a command.
            return std::make_unique<ThreadProcess>([this, program, arguments] {
                const std::vector<std::string_view> views(arguments.begin(), arguments.end());
                return varnow::run_administrator_swap_command(views, program, tools).value_or(-1);
            });
        };
        tools.retry_wait = std::chrono::milliseconds(10);
        tools.poll_interval = std::chrono::milliseconds(5);
        // Far longer than the 2 seconds the log speaks of: an elevated step that stopped waiting
        // too early would keep the new executable, and the test of putting the old one back would
        // fail.
        tools.verdict_wait = std::chrono::seconds(20);
    }

    // `sha256` is the digest claimed for the staged file; a test passes that of other bytes to act
    // out a changed file. No status becomes -1, which matches neither the 0 nor the 1 that the
    // tests expect.
    int update(const std::string& sha256)
    {
        const std::string staged_text = varnow::path_to_utf8(staged);
        const std::string log_text = varnow::path_to_utf8(log);
        const std::optional<int> status = varnow::run_administrator_swap_command(
            {varnow::UPDATE_WITH_ADMINISTRATOR_RIGHTS, staged_text, sha256, log_text}, target, tools);
        return status.value_or(-1);
    }

    // Shows whether a copy or a backup was left behind. Sorted, since directory iteration has no
    // set order.
    std::vector<std::string> files_beside_target() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AdministratorSwapTest, ReplacesTheExecutableElevatedAndStartsTheNewOneAsTheUser)
{
    EXPECT_EQ(update(sha256_of(new_launcher)), 0);
    EXPECT_EQ(read_file(target), new_launcher);
    // Exactly one ordinary start, and it found the new bytes, so the replacement was finished
    // before the launcher was started.
    EXPECT_EQ(started, std::vector<std::string> {new_launcher});
    ASSERT_EQ(elevated.size(), 1u);
    EXPECT_EQ(elevated[0],
        (std::vector<std::string> {"--replace-executable", varnow::path_to_utf8(staged), sha256_of(new_launcher),
            varnow::path_to_utf8(varnow::verdict_file(log))}));
    EXPECT_EQ(read_file(varnow::verdict_file(log)), "keep");
    // Elsewhere than on Windows the backup is not the step's own image.
    EXPECT_EQ(files_beside_target(), std::vector<std::string> {"VarnowLauncher.exe"});
    // The whole log is compared, CR LF included, so any added line fails here.
    EXPECT_EQ(read_file(log),
        "Updater: asking for administrator rights to replace the launcher executable.\r\n"
        "Updater: the new launcher is running.\r\n");
}

TEST_F(AdministratorSwapTest, PutsTheOldLauncherBackAndStartsItWhenTheNewOneEndsAtOnce)
{
    new_launcher = ENDS_AT_ONCE;
    // SetUp has already staged the earlier bytes, so the file must be written again to match the
    // digest passed below.
    write_file(staged, new_launcher);
    EXPECT_EQ(update(sha256_of(new_launcher)), 1);
    EXPECT_EQ(read_file(target), old_launcher);
    // The order matters: the new launcher is started and ends with status 3, and the second start
    // already finds the old bytes at the target.
    EXPECT_EQ(started, (std::vector<std::string> {new_launcher, old_launcher}));
    EXPECT_EQ(files_beside_target(), std::vector<std::string> {"VarnowLauncher.exe"});
    EXPECT_NE(read_file(log).find("Updater: the new launcher was not running 2 seconds after its start; the previous "
                                  "launcher is put back.\r\n"),
        std::string::npos)
        << read_file(log);
}

// The copy beside the target is what is checked: bytes that differ from what
// was staged (another program of the user's changed the staged file) never
// reach the target.
TEST_F(AdministratorSwapTest, AStagedFileThatDiffersFromItsDigestChangesNothing)
{
    // The staged file is left as it is and the digest is of other bytes, which gives the same
    // mismatch as a file changed after staging.
    EXPECT_EQ(update(sha256_of("MZ what was staged")), 1);
    EXPECT_EQ(read_file(target), old_launcher);
    EXPECT_EQ(files_beside_target(), std::vector<std::string> {"VarnowLauncher.exe"});
    EXPECT_EQ(started, std::vector<std::string> {old_launcher});
    EXPECT_NE(read_file(log).find("the copy of the staged executable does not have the SHA-256 it was staged with; "
                                  "the previous launcher is started again."),
        std::string::npos)
        << read_file(log);
}

TEST_F(AdministratorSwapTest, ADeclinedPromptStartsTheOldLauncherAgain)
{
    declined = true;
    EXPECT_EQ(update(sha256_of(new_launcher)), 1);
    EXPECT_EQ(read_file(target), old_launcher);
    EXPECT_EQ(started, std::vector<std::string> {old_launcher});
    EXPECT_NE(
        read_file(log).find("Updater: administrator rights were declined; the previous launcher is started again.\r\n"),
        std::string::npos);
}

TEST_F(AdministratorSwapTest, AnElevatedStartThatFailsStartsTheOldLauncherAgain)
{
    // Replaces the fixture's tool, so no elevated step runs; the exception's text must turn up in
    // the log.
    tools.start_elevated
        = [](const fs::path&, const std::vector<std::string>&) -> std::unique_ptr<varnow::platform::ChildProcess> {
        throw std::runtime_error("no shell");
    };
    EXPECT_EQ(update(sha256_of(new_launcher)), 1);
    EXPECT_EQ(read_file(target), old_launcher);
    EXPECT_EQ(started, std::vector<std::string> {old_launcher});
    EXPECT_NE(read_file(log).find("could not be started (no shell)"), std::string::npos);
}

// Without a verdict the elevated step keeps what it checked.
TEST_F(AdministratorSwapTest, TheElevatedStepKeepsTheNewExecutableWithoutAVerdict)
{
    // Nobody writes a verdict here, so the step waits this out in full; the fixture's 20 seconds
    // would only slow the test.
    tools.verdict_wait = std::chrono::milliseconds(50);
    const std::string sha256 = sha256_of(new_launcher);
    // Calls the elevated half directly, without update(). The temporary strings last until the
    // call is over, so the views into them stay good.
    const std::optional<int> status = varnow::run_administrator_swap_command(
        {varnow::REPLACE_EXECUTABLE, varnow::path_to_utf8(staged), sha256, varnow::path_to_utf8(root / "no verdict")},
        target, tools);
    EXPECT_EQ(status, varnow::SWAP_KEPT);
    EXPECT_EQ(read_file(target), new_launcher);
}

TEST(AdministratorSwapCommandTest, OtherArgumentsAreNoneOfItsCommands)
{
    const varnow::AdministratorSwapTools tools;
    // Well formed as a digest, 64 hexadecimal digits, so the cases that use it whole must be
    // refused for another reason.
    const std::string sha256(64, 'a');
    struct Case {
        std::vector<std::string_view> arguments;
        std::optional<int> status;
    };
    // No status means that the first argument names neither command. A known command with bad
    // arguments gives SWAP_USAGE: too few of them, text that is no digest, a digest cut to 63
    // digits, or an empty staged path.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--list"}, std::nullopt},
        {{"--replace-executable"}, varnow::SWAP_USAGE},
        {{"--replace-executable", "a", sha256}, varnow::SWAP_USAGE},
        {{"--replace-executable", "a", "not a digest", "v"}, varnow::SWAP_USAGE},
        {{"--update-with-administrator-rights", "a", std::string_view(sha256).substr(1), "log"}, varnow::SWAP_USAGE},
        {{"--update-with-administrator-rights", "", sha256, "log"}, varnow::SWAP_USAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(varnow::run_administrator_swap_command(c.arguments, "/nowhere/VarnowLauncher.exe", tools), c.status);
    }
}

}  // namespace

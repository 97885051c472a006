#include "support/recording_platform.h"
#include "support/temp_dir.h"

#include "platform/files.h"
#include "selfupdate/hand_off.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using varnow::test::read_file;

namespace {

const std::string SHA256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Long enough for nothing: the recording platform makes a beginning
// PowerShell's mark before the hand-off looks for it.
constexpr std::chrono::milliseconds SHORT_WAIT {100};

class HandOffTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    fs::path updater_dir = root / "Temp dir" / "VarnowLauncher" / "tmp";
    varnow::test::RecordingPlatform platform;
    varnow::platform::UpdaterStart update {
        {"4242", "C:\\Users\\Ann Lee\\stage_0.0.13", "C:\\Program Files\\Varnow Launcher",
            "C:\\Users\\Ann Lee\\tmp\\VarnowLauncher-0.0.13.zip", "VarnowLauncher.exe"},
        updater_dir, root / "current", varnow::update_log_path(updater_dir, "0.0.13"),
        "C:\\Users\\Ann Lee\\stage_0.0.13\\VarnowLauncher.exe"};

    void SetUp() override
    {
        fs::create_directories(updater_dir);
        update.staged_sha256 = SHA256;
    }

    std::string bat() const { return (updater_dir / "apply_update.bat").string(); }
    std::string ps1() const { return (updater_dir / "apply_update.ps1").string(); }
    static std::string parameters()
    {
        return "\"4242\" \"C:\\Users\\Ann Lee\\stage_0.0.13\" \"C:\\Program Files\\Varnow Launcher\" "
               "\"C:\\Users\\Ann Lee\\tmp\\VarnowLauncher-0.0.13.zip\" \"VarnowLauncher.exe\"";
    }
};

// A backslash before the closing quote would escape it by the C runtime's
// rules, by which PowerShell reads its arguments: "D:\" is D:" and swallows
// the next argument. Backslashes elsewhere mean themselves.
TEST(QuoteTest, WrapsInDoubleQuotesAndDoublesOnlyTrailingBackslashes)
{
    EXPECT_EQ(varnow::_q("C:\\a b"), "\"C:\\a b\"");
    EXPECT_EQ(varnow::_q(""), "\"\"");
    EXPECT_EQ(varnow::_q("say \"hi\""), "\"say \"hi\"\"");
    EXPECT_EQ(varnow::_q("D:\\"), "\"D:\\\\\"");
    EXPECT_EQ(varnow::_q("\\\\srv\\share\\\\"), "\"\\\\srv\\share\\\\\\\\\"");
}

TEST(UpdateLogTest, OneFilePerVersionInTheUpdaterFolder)
{
    EXPECT_EQ(varnow::update_log_path("/t/VarnowLauncher/tmp", "0.0.13"),
        fs::path("/t/VarnowLauncher/tmp/launcher_update_0.0.13.log"));
}

TEST_F(HandOffTest, BatchArgumentsCarryPercentSignsAsQuestionMarks)
{
    update.parameters[2] = "C:\\100% %PATH% & Co";
    EXPECT_EQ(varnow::batch_arguments(update, false),
        "\"4242\" \"C:\\Users\\Ann Lee\\stage_0.0.13\" \"C:\\100? ?PATH? & Co\" "
        "\"C:\\Users\\Ann Lee\\tmp\\VarnowLauncher-0.0.13.zip\" \"VarnowLauncher.exe\" "
        "\"C:\\Users\\Ann Lee\\stage_0.0.13\\VarnowLauncher.exe\" \""
            + update.log_file.string() + "\" \"" + SHA256 + "\" \"user\"");
    EXPECT_TRUE(varnow::batch_arguments(update, true).ends_with(" \"" + SHA256 + "\" \"administrator\""));
}

constexpr std::string_view ADMINISTRATOR_ROUTE
    = "The launcher's folder or executable cannot be changed by this user; the updater runs as this user and asks "
      "for administrator rights to replace the executable\r\n";
constexpr std::string_view PLAIN_ROUTE
    = "The launcher's folder can be written by this user; starting the updater without elevation\r\n";

// Which updater starts, by whether this user can replace the launcher and by
// what the starts answer. Every start is as this user.
TEST_F(HandOffTest, OutcomesByRouteAndStartResults)
{
    const std::string log = update.log_file.string();
    const std::string powershell = "-NoProfile -ExecutionPolicy Bypass -File \"" + ps1() + "\" " + parameters()
        + " -Log \"" + log + "\" -Sha256 " + SHA256;
    const std::string for_administrator = powershell + " -Rights administrator";
    const auto batch_command = [&](bool administrator) {
        return std::pair {"/d /c \"\"" + bat() + "\" " + varnow::batch_arguments(update, administrator) + "\"", false};
    };
    const std::string plain = "Updater launched (no-elevate); logs: " + log;
    const std::string asks = "Updater launched; it asks for administrator rights to replace the launcher; logs: " + log;
    const std::string not_begun = "ShellExecuteW open succeeded: res=42, but the PowerShell updater did not begin; "
                                  "trying the batch updater\r\n";
    struct Case {
        bool writable;
        long shell_result;
        // Whether a PowerShell that starts runs our script and makes its mark.
        bool powershell_begins;
        int command_failures;
        std::string powershell_arguments;
        std::vector<std::pair<std::string, bool>> command_starts;  // arguments, output logged
        std::string log_file;
        std::string line;
    };
    const std::vector<Case> cases = {
        {true, 42, true, 0, powershell, {}, "ShellExecuteW open succeeded: res=42\r\n", plain},
        {true, 2, true, 0, powershell, {batch_command(false)}, "ShellExecuteW open failed/res=2; falling back\r\n",
            plain},
        // A PowerShell that starts but never runs the script (a policy that
        // allows signed scripts only) leaves the update to the batch.
        {true, 42, false, 0, powershell, {batch_command(false)}, not_begun, plain},
        {true, 2, true, 1, powershell, {batch_command(false)}, "ShellExecuteW open failed/res=2; falling back\r\n",
            "Updater launched (fallback)."},
        {true, 2, true, 2, powershell, {}, "ShellExecuteW open failed/res=2; falling back\r\n",
            "Failed to launch updater."},
        // Where the user cannot replace the launcher, the updaters are told
        // to have it replaced with administrator rights.
        {false, 42, true, 0, for_administrator, {}, "ShellExecuteW open succeeded: res=42\r\n", asks},
        {false, 2, true, 0, for_administrator, {batch_command(true)},
            "ShellExecuteW open failed/res=2; falling back\r\n", asks},
        {false, 42, false, 0, for_administrator, {batch_command(true)}, not_begun, asks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " " + c.log_file);
        fs::remove(update.log_file);
        fs::remove_all(update.working_dir);
        platform.writable_folders = c.writable;
        platform.shell_results = {c.shell_result};
        platform.command_failures = c.command_failures;
        platform.shell_calls.clear();
        platform.command_starts.clear();
        platform.powershell_begins = c.powershell_begins;

        EXPECT_EQ(varnow::hand_off_to_updater(platform, update, SHORT_WAIT).log_line, c.line);

        ASSERT_EQ(platform.shell_calls.size(), 1u);
        EXPECT_EQ(platform.shell_calls[0].file, "powershell.exe");
        EXPECT_EQ(platform.shell_calls[0].arguments, c.powershell_arguments);
        std::vector<std::pair<std::string, bool>> commands;
        for (const auto& call : platform.command_starts)
            commands.emplace_back(call.arguments, call.log_output);
        EXPECT_EQ(commands, c.command_starts);
        EXPECT_EQ(read_file(update.log_file), std::string(c.writable ? PLAIN_ROUTE : ADMINISTRATOR_ROUTE) + c.log_file);
    }
}

// A source update has no executable to replace with administrator rights; its
// files are copied as this user.
TEST_F(HandOffTest, ASourceUpdateRunsAsTheUser)
{
    update.staged_executable.clear();
    update.staged_sha256.clear();
    platform.writable_folders = false;
    EXPECT_EQ(varnow::hand_off_to_updater(platform, update, SHORT_WAIT).log_line,
        "Updater launched (no-elevate); logs: " + update.log_file.string());
    ASSERT_EQ(platform.shell_calls.size(), 1u);
    EXPECT_EQ(platform.shell_calls[0].arguments.find("-Sha256"), std::string::npos);
    EXPECT_EQ(platform.shell_calls[0].arguments.find("-Rights"), std::string::npos);
}

// The check asks about the launcher's executable in its folder; a workspace,
// whose update copies files over the folder, about the folder alone.
TEST_F(HandOffTest, TheWriteCheckNamesTheLaunchersExecutable)
{
    platform.writable_folders = true;
    varnow::hand_off_to_updater(platform, update, SHORT_WAIT);
    update.parameters[4].clear();
    varnow::hand_off_to_updater(platform, update, SHORT_WAIT);
    using Check = std::pair<fs::path, fs::path>;
    EXPECT_EQ(platform.replace_checks,
        (std::vector<Check> {{update.working_dir, "VarnowLauncher.exe"}, {update.working_dir, ""}}));
}

// The write check is made in the launcher's folder and leaves nothing there.
TEST(WriteCheckTest, MakesAndRemovesAFileInTheFolder)
{
    using varnow::platform::can_replace_in_folder;
    varnow::test::TempDir folder;
    EXPECT_TRUE(can_replace_in_folder(folder.path(), ""));
    EXPECT_TRUE(fs::is_empty(folder.path()));
    EXPECT_FALSE(can_replace_in_folder(folder / "missing", ""));
    EXPECT_FALSE(can_replace_in_folder(folder / "missing", "VarnowLauncher.exe"));
    std::ofstream(folder / "a file").put('x');
    EXPECT_FALSE(can_replace_in_folder(folder / "a file", ""));
    // The executable to replace, and one that is not there yet.
    EXPECT_TRUE(can_replace_in_folder(folder.path(), "a file"));
    EXPECT_TRUE(can_replace_in_folder(folder.path(), "VarnowLauncher.exe"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

#ifdef _WIN32
// Windows renames a file only for a user with the right to delete it, which
// the folder's right to add files does not give: the check opens the
// executable for deletion. Wine keeps no access rights on files, so here the
// refusal comes from a program that holds the file without sharing its
// deletion, which the same open meets.
TEST(WriteCheckTest, AnExecutableThatCannotBeMovedAsideAsksForRights)
{
    varnow::test::TempDir folder;
    const fs::path launcher = folder / "VarnowLauncher.exe";
    std::ofstream(launcher).put('x');
    const HANDLE held
        = CreateFileW(launcher.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(varnow::platform::can_replace_in_folder(folder.path(), "VarnowLauncher.exe"));
    CloseHandle(held);
    EXPECT_TRUE(varnow::platform::can_replace_in_folder(folder.path(), "VarnowLauncher.exe"));
}

// The launcher asks while it runs: its own image may be moved aside, as the
// updater does once it has ended.
TEST(WriteCheckTest, ARunningProgramsImageMayBeMovedAside)
{
    std::wstring image(32768, L'\0');
    image.resize(GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size())));
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(varnow::platform::may_move_aside(image));
}
#endif

// The start mark decides between a PowerShell updater that begins late and the
// batch started in its place: the launcher made it, so the late one ends.
TEST_F(HandOffTest, ThePowerShellUpdaterThatDidNotBeginFindsItsMarkTaken)
{
    platform.powershell_begins = false;
    varnow::hand_off_to_updater(platform, update, SHORT_WAIT);
    ASSERT_EQ(platform.command_starts.size(), 1u);
    EXPECT_FALSE(varnow::platform::create_new_file(updater_dir / "apply_update_4242.began"));
}

// A mark left by an earlier update is no sign that this one's updater began.
TEST_F(HandOffTest, AnEarlierUpdatesMarkDoesNotCount)
{
    ASSERT_TRUE(varnow::platform::create_new_file(updater_dir / "apply_update_4242.began"));
    platform.powershell_begins = false;
    varnow::hand_off_to_updater(platform, update, SHORT_WAIT);
    ASSERT_EQ(platform.command_starts.size(), 1u);
    EXPECT_NE(platform.command_starts[0].arguments.find(bat()), std::string::npos);
}

TEST_F(HandOffTest, ASecondUpdateToTheSameVersionAppendsToItsLog)
{
    platform.shell_results = {7, 9};
    varnow::hand_off_to_updater(platform, update);
    varnow::hand_off_to_updater(platform, update);
    EXPECT_EQ(read_file(update.log_file),
        std::string(ADMINISTRATOR_ROUTE) + "ShellExecuteW open failed/res=7; falling back\r\n"
            + std::string(ADMINISTRATOR_ROUTE) + "ShellExecuteW open failed/res=9; falling back\r\n");
}

// A log file that cannot be written is a failure of the guarded block: the
// plain start of the batch remains.
TEST_F(HandOffTest, AnUnwritableLogFileFallsBackToThePlainStart)
{
    fs::create_directories(update.log_file);  // a folder where the file should be
    EXPECT_EQ(varnow::hand_off_to_updater(platform, update).log_line, "Updater launched (fallback).");
    ASSERT_EQ(platform.command_starts.size(), 1u);
    EXPECT_EQ(platform.command_starts[0].arguments,
        "/d /c \"\"" + bat() + "\" " + varnow::batch_arguments(update, true) + "\"");
}

TEST_F(HandOffTest, AnEmptyTargetNameTravelsAsTwoQuotes)
{
    update.parameters.back() = "";
    varnow::hand_off_to_updater(platform, update);
    ASSERT_FALSE(platform.shell_calls.empty());
    const std::string& arguments = platform.shell_calls[0].arguments;
    EXPECT_NE(arguments.find("\" \"\" -Log \""), std::string::npos) << arguments;
}

}  // namespace

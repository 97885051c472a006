// The engine processes through the Windows platform layer, with the demo
// engine as the engine. Also run under Wine, whose departures from Windows are
// named where a test meets them.
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/win32/command_line.h"
#include "platform/win32/windows_error.h"

#include "support/eventually.h"
#include "support/started_processes.h"
#include "support/temp_dir.h"
#include "support/under_wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::path_from_utf8;
using varnow::platform::ChildProcess;
using varnow::platform::make_system_platform;
using varnow::platform::Platform;
using varnow::platform::win32::quote_argument;
using varnow::platform::win32::windows_category;
using varnow::test::HANG_GUARD;
using varnow::test::image_of;
using varnow::test::running_under_wine;
using varnow::test::started_pid;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

// The exit code of a process that taskkill /F ended: Windows' taskkill gives 1,
// Wine's gives 0.
int forced_end_code()
{
    return running_under_wine() ? 0 : 1;
}

bool eventually(const std::function<bool()>& done)
{
    return varnow::test::eventually(done, HANG_GUARD);
}

fs::path install_engine(const fs::path& folder, const std::wstring& file_name = L"VarnowEngine.exe")
{
    fs::create_directories(folder);
    fs::copy_file(VARNOW_DEMO_ENGINE, folder / file_name, fs::copy_options::overwrite_existing);
    return folder / file_name;
}

bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Folder names that the command line and the working folder must carry
// whole: blanks, every character that cmd.exe or the argument parsing treats
// specially, and text outside any ANSI code page.
const char* const HOSTILE_FOLDERS[] = {
    "plain",
    "with space",
    "& ^ % ! ( ) ' ; = ,",
    "100% ^ready!&(x86)'s;=,",
    "Ünïcødé ファイル Ελληνικά",
};

class PlatformProcess : public ::testing::Test {
protected:
    void TearDown() override { children_.end_all(); }

    ChildProcess& start(const fs::path& executable, const fs::path& working_dir)
    {
        return children_.start(*platform, executable, working_dir);
    }

    // An engine in `folder` that has written its pid.
    ChildProcess& start_engine(const fs::path& folder, const std::wstring& file_name = L"VarnowEngine.exe")
    {
        ChildProcess& child = start(install_engine(folder, file_name), folder);
        EXPECT_TRUE(eventually([&] { return started_pid(folder) == child.pid(); }));
        return child;
    }

    TempDir temp;
    std::shared_ptr<Platform> platform = make_system_platform();

private:
    varnow::test::StartedProcesses children_;
};

TEST_F(PlatformProcess, StartsAndStopsTheEngineFromFoldersWithAnyName)
{
    for (const char* name : HOSTILE_FOLDERS) {
        SCOPED_TRACE(name);
        const fs::path folder = temp / path_from_utf8(name) / path_from_utf8(name);
        const fs::path executable = install_engine(folder);

        ChildProcess& engine = start(executable, folder);
        // The pid file lands in the working folder, which therefore is `folder`.
        ASSERT_TRUE(eventually([&] { return started_pid(folder) == engine.pid(); }));
        EXPECT_TRUE(same_file(image_of(engine.pid()), executable)) << varnow::path_to_utf8(image_of(engine.pid()));
        EXPECT_EQ(engine.poll(), std::nullopt);
        EXPECT_FALSE(engine.wait(0ms));

        write_file(folder / "stop", "");
        EXPECT_TRUE(engine.wait(HANG_GUARD));
        EXPECT_EQ(engine.poll(), 0);
        EXPECT_EQ(engine.poll(), 0) << "an ended engine keeps its code";
    }
}

TEST_F(PlatformProcess, ReportsTheEnginesExitCode)
{
    // 259 is STILL_ACTIVE, which GetExitCodeProcess also gives for a running
    // process: only the wait on the handle tells the two apart.
    for (int code : {0, 3, 255, 259}) {
        SCOPED_TRACE(code);
        const fs::path folder = temp / ("exit" + std::to_string(code));
        write_file(folder / "behaviour", "exit " + std::to_string(code) + "\n");

        ChildProcess& engine = start(install_engine(folder), folder);
        EXPECT_TRUE(engine.wait(HANG_GUARD));
        EXPECT_EQ(engine.poll(), code);
        EXPECT_EQ(started_pid(folder), engine.pid());
    }
}

TEST_F(PlatformProcess, TerminateEndsTheEngineAtOnceWithCodeOne)
{
    ChildProcess& engine = start_engine(temp / "engine");
    EXPECT_FALSE(engine.wait(50ms)) << "the engine stays up until told";

    engine.terminate();
    EXPECT_TRUE(engine.wait(HANG_GUARD));
    EXPECT_EQ(engine.poll(), 1);
    EXPECT_NO_THROW(engine.terminate()) << "an ended engine needs no second request";
    EXPECT_TRUE(engine.wait(0ms));
}

TEST_F(PlatformProcess, StartFailuresCarryTheSystemsText)
{
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
        DWORD error;
        const char* working_dir;
    };
    const std::vector<Case> cases {
        {"missing file", [](const fs::path& dir) { return dir / "VarnowEngine.exe"; }, ERROR_FILE_NOT_FOUND, nullptr},
        {"missing folder", [](const fs::path& dir) { return dir / "gone" / "VarnowEngine.exe"; }, ERROR_PATH_NOT_FOUND,
            nullptr},
        {"text that is no program",
            [](const fs::path& dir) {
                write_file(dir / "notes.exe", "not a program\r\n");
                return dir / "notes.exe";
            },
            ERROR_BAD_EXE_FORMAT, nullptr},
        {"missing working folder", [](const fs::path& dir) { return install_engine(dir); }, ERROR_DIRECTORY, "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = temp / "failures & 100%" / c.name;
        fs::create_directories(dir);
        const fs::path executable = c.make(dir);
        const fs::path working_dir = c.working_dir ? dir / c.working_dir : dir;
        try {
            platform->start_process(executable, working_dir);
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(static_cast<int>(c.error), windows_category()));
            const std::string text = e.code().message();
            EXPECT_EQ(std::string(e.what()), text);
            // The system's own sentence, not the fallback that names the code.
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
            EXPECT_FALSE(text.ends_with("\n") || text.ends_with("\r") || text.ends_with(" ")) << text;
        }
        EXPECT_FALSE(fs::exists(dir / "started.pid"));
    }
}

TEST_F(PlatformProcess, AMissingExecutableGivesTheSystemsFileNotFoundMessage)
{
    try {
        platform->start_process(temp / "VarnowEngine.exe", temp.path());
        FAIL() << "started";
    } catch (const std::system_error& e) {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        ASSERT_GT(length, 0u);
        std::wstring system_text(buffer, length);
        LocalFree(buffer);
        while (!system_text.empty() && (system_text.back() == L'\n' || system_text.back() == L'\r'))
            system_text.pop_back();
        EXPECT_EQ(varnow::platform::win32::to_wide(e.what()), system_text);
    }
}

TEST_F(PlatformProcess, TaskkillByPidEndsTheEngine)
{
    ChildProcess& engine = start_engine(temp / "engine");
    ChildProcess& bystander = start_engine(temp / "bystander");

    platform->run_taskkill({"taskkill", "/PID", std::to_string(engine.pid()), "/T", "/F"});

    if (running_under_wine()) {
        // Wine's taskkill knows no /T and refuses the whole request, where
        // Windows ends the engine with its child processes. Without /T the
        // same call through the platform must still reach the tool.
        ASSERT_EQ(engine.poll(), std::nullopt) << "Wine's taskkill now takes /T: drop this branch";
        platform->run_taskkill({"taskkill", "/PID", std::to_string(engine.pid()), "/F"});
    }
    EXPECT_TRUE(engine.wait(HANG_GUARD));
    EXPECT_EQ(engine.poll(), forced_end_code());
    EXPECT_EQ(bystander.poll(), std::nullopt);
}

TEST_F(PlatformProcess, TaskkillByNameEndsOnlyThatProgram)
{
    // Names of this run's own, so that engines of tests running beside it are safe.
    const std::wstring name = L"named-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ChildProcess& first = start_engine(temp / "first", name);
    ChildProcess& second = start_engine(temp / "second & 100%", name);
    ChildProcess& other = start_engine(temp / "other", L"other-" + std::to_wstring(GetCurrentProcessId()) + L".exe");

    platform->run_taskkill({"taskkill", "/IM", varnow::platform::win32::to_utf8(name), "/T", "/F"});

    if (running_under_wine()) {
        // As above: Wine's taskkill refuses /T, so the name is tried without it.
        ASSERT_EQ(first.poll(), std::nullopt) << "Wine's taskkill now takes /T: drop this branch";
        platform->run_taskkill({"taskkill", "/IM", varnow::platform::win32::to_utf8(name), "/F"});
    }
    EXPECT_TRUE(first.wait(HANG_GUARD));
    EXPECT_TRUE(second.wait(HANG_GUARD));
    EXPECT_EQ(first.poll(), forced_end_code());
    EXPECT_EQ(second.poll(), forced_end_code());
    EXPECT_EQ(other.poll(), std::nullopt);
}

// Every process counts, not only those the platform started; the engine here
// is simply one that is easy to start and to end.
TEST_F(PlatformProcess, TellsWhetherAnyProgramRunsFromInsideAFolder)
{
    const fs::path engines = temp / "engines";
    ChildProcess& engine = start_engine(engines / "1.20" / "bin");
    // A sibling whose name begins the running one's, with an engine that does not run.
    install_engine(engines / "1.2");
    std::wstring shouted = (engines / "1.20").native();
    CharUpperBuffW(shouted.data(), static_cast<DWORD>(shouted.size()));
    std::wstring slashed = (engines / "1.20").native();
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    struct Case {
        fs::path folder;
        bool runs;
    };
    const std::vector<Case> cases = {
        {engines / "1.20", true},
        {engines / "1.20" / "bin", true},
        {engines / "1.20" / "", true},
        {engines, true},
        {engines / "1.2" / ".." / "1.20", true},
        {shouted, true},
        {slashed, true},
        {engines / "1.2", false},
        {engines / "1", false},
        {engines / "1.20" / "bin" / "VarnowEngine", false},
        {engines / "2.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform->runs_from_folder(c.folder), c.runs) << varnow::path_to_utf8(c.folder);

    write_file(engines / "1.20" / "bin" / "stop", "");
    ASSERT_TRUE(engine.wait(HANG_GUARD));
    EXPECT_FALSE(platform->runs_from_folder(engines / "1.20"));
}

TEST_F(PlatformProcess, TaskkillOfAPidThatIsNotInUseDoesNothing)
{
    ChildProcess& bystander = start_engine(temp / "bystander");
    // Process ids are multiples of four, so this one is never in use.
    EXPECT_NO_THROW(platform->run_taskkill({"taskkill", "/PID", "4294967", "/T", "/F"}));
    EXPECT_EQ(bystander.poll(), std::nullopt);
}

TEST_F(PlatformProcess, OnlyTaskkillCanBeRun)
{
    const std::vector<std::vector<std::string>> cases {
        {},
        {"tskill", "/PID", "1234", "/T", "/F"},
        {"cmd", "/c", "exit"},
        {"C:\\Windows\\System32\\taskkill.exe", "/PID", "1234", "/T", "/F"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        try {
            platform->run_taskkill(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument);
        }
    }
}

// The quoting of the engine's command line, read back by the system's own
// parser.
TEST(PlatformProcessCommandLineWin32, CommandLineToArgvWReadsEveryArgumentBackWhole)
{
    const std::wstring arguments[] = {
        L"C:\\Games\\Varnow\\VarnowEngine.exe",
        L"C:\\Program Files\\Varnow & Co (x86)\\100% ^ready!\\VarnowEngine.exe",
        L"D:\\tab\there\\e.exe",
        L"",
        L"say \"hi\"",
        L"a\\\"b",
        L"C:\\with space\\",
        L"C:\\with space\\\\",
        L"\\\\server\\share\\Ünïcødé ファイル\\e.exe",
        L"'; = , ! ^ &",
    };
    for (const std::wstring& argument : arguments) {
        SCOPED_TRACE(varnow::platform::win32::to_utf8(argument));
        const std::wstring line = L"program.exe " + quote_argument(argument);
        int count = 0;
        LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(std::wstring(parsed[1]), argument);
        LocalFree(parsed);
    }
}

// A second start of the launcher lets the running one take the foreground.
// The call must reach the system, which refuses it for a process id that no
// process has, or for a caller that may not set the foreground itself; Wine's
// AllowSetForegroundWindow is a stub that grants every call.
TEST(PlatformForegroundWin32, AllowingTheForegroundReachesTheSystem)
{
    const std::shared_ptr<Platform> platform = make_system_platform();
    const bool granted = platform->allow_set_foreground(0x7FFFFFF0);
    if (running_under_wine())
        EXPECT_TRUE(granted) << "Wine's AllowSetForegroundWindow refused";
    else
        EXPECT_FALSE(granted) << "Windows granted the foreground to a process that does not exist";
}

}  // namespace

// The console twin (src/console_twin) run by Wine's cmd as a user types its
// name: cmd prefers "program.com" to "program.exe" (PATHEXT), runs the twin,
// and the twin runs the window program beside it in its console, passing on
// the arguments and the exit status.
//
// Wine's gap: what the twin is for, cmd's prompt coming back at once after a
// window program, cannot be shown here. cmd /c waits for any program, on
// Windows and under Wine alike, and Wine's cmd reading commands from a pipe
// stops reading after the first program it starts. These tests show what the
// twin adds that can be seen through cmd /c.
#include "support/temp_dir.h"
#include "wine/host_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using varnow::test::host_path;
using varnow::test::read_file;

class ConsoleTwinTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    // A name with a blank and a non-ASCII letter, as an install folder may have.
    fs::path folder = root / fs::path(u8"Varnow Launcher \u00e9");

    void SetUp() override
    {
        fs::create_directories(folder);
        fs::copy_file(host_path(VARNOW_TWIN_WINDOW_PROGRAM), folder / "program.exe");
        fs::copy_file(host_path(VARNOW_CONSOLE_TWIN), folder / "program.com");
    }

    // `command` run by cmd in the folder, with no console of its own; its exit status.
    DWORD run_in_cmd(const std::wstring& command)
    {
        std::wstring line = L"cmd.exe /d /c \"" + command + L"\"";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                &startup, &started)) {
            ADD_FAILURE() << "cmd did not start: " << GetLastError();
            return 255;
        }
        CloseHandle(started.hThread);
        if (WaitForSingleObject(started.hProcess, 60'000) != WAIT_OBJECT_0)
            ADD_FAILURE() << "cmd did not end within a minute";
        DWORD status = 255;
        GetExitCodeProcess(started.hProcess, &status);
        CloseHandle(started.hProcess);
        return status;
    }

    std::vector<std::string> recorded_arguments() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(folder / "arguments.txt"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(ConsoleTwinTest, CmdWaitsForTheCommandAndGetsItsStatusAndArguments)
{
    EXPECT_EQ(run_in_cmd(L"program --exit 7 \"two words\" \u00fc"), 7u);
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string> {"--exit", "7", "two words", "\xc3\xbc"}));
    EXPECT_EQ(run_in_cmd(L"program --exit 0"), 0u);
}

// Redirected, the text stays UTF-8 for the program that reads it, with the
// CR LF line ends of a Windows text stream.
TEST_F(ConsoleTwinTest, OutputRedirectedToAFileIsUtf8)
{
    EXPECT_EQ(run_in_cmd(L"program --say > said.txt"), 0u);
    EXPECT_EQ(read_file(folder / "said.txt"), "Downloading 2.0.0\xe2\x80\xa6 45%\r\n");
}

// Without arguments the program is the window: the twin starts it and ends,
// while the window program waits two minutes for its release, far beyond the
// minute that run_in_cmd gives cmd.
TEST_F(ConsoleTwinTest, TheWindowIsStartedWithoutWaiting)
{
    EXPECT_EQ(run_in_cmd(L"program"), 0u);
    bool started = false;
    for (int i = 0; i < 300 && !started; ++i) {
        started = fs::exists(folder / "waiting.pid");
        if (!started)
            Sleep(100);
    }
    ASSERT_TRUE(started) << "the window program started";
    // Still running after the twin has ended; it ends once released, before
    // its folder goes.
    const HANDLE program
        = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(read_file(folder / "waiting.pid"))));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(WaitForSingleObject(program, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::ofstream(folder / "release").put('x');
    EXPECT_EQ(WaitForSingleObject(program, 30'000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(program);
}

}  // namespace

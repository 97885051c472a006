#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/command_line.h"
#include "platform/win32/windows_error.h"

#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace varnow::test {

// A helper program of the tests, started with arguments and killed the hard
// way: SIGKILL on POSIX systems, TerminateProcess on Windows, so that it gets
// no chance to tidy up. The object kills a helper that still runs.
class HelperProcess {
public:
    HelperProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    {
#ifdef _WIN32
        std::wstring command_line = platform::win32::quote_argument(program.native());
        for (const std::string& argument : arguments)
            command_line += L" " + platform::win32::quote_argument(platform::win32::to_wide(argument));
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started {};
        if (!CreateProcessW(
                program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
            platform::win32::throw_windows_error(GetLastError());
        CloseHandle(started.hThread);
        process_ = started.hProcess;
#else
        std::vector<std::string> words {program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("could not start " + program.string());
#endif
    }
    ~HelperProcess()
    {
        kill();
#ifdef _WIN32
        CloseHandle(process_);
#endif
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Kills the helper unless it has ended, and waits for its end. True when
    // this call's kill ended it.
    bool kill()
    {
        if (ended_)
            return false;
        ended_ = true;
#ifdef _WIN32
        const bool killed = TerminateProcess(process_, 137);
        WaitForSingleObject(process_, INFINITE);
        return killed;
#else
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
    }

private:
    bool ended_ = false;
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
};

}  // namespace varnow::test

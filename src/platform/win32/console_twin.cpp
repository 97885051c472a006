#include "platform/console_twin.h"

#include "platform/system_paths.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varnow::platform {

namespace {

// Ctrl-C reaches every process of the console: the program stops its job and
// ends, and this process goes on waiting for that.
BOOL WINAPI keep_waiting(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// This process's command line after its first argument, the program's name,
// which is read as CommandLineToArgvW reads it: up to the closing quote when
// it begins with one, else up to the first blank.
std::wstring_view arguments_text(std::wstring_view line)
{
    std::size_t end = 0;
    if (!line.empty() && line.front() == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        end = end == std::wstring_view::npos ? line.size() : end;
    }
    line.remove_prefix(end);
    while (!line.empty() && (line.front() == L' ' || line.front() == L'\t'))
        line.remove_prefix(1);
    return line;
}

// A standard handle to pass on: one redirected to a file or a pipe. A console
// handle is not passed; the program joins this console by itself and opens
// its own handles there.
HANDLE redirected(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode))
        return nullptr;
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return nullptr;
    return handle;
}

}  // namespace

int run_window_twin()
{
    try {
        std::filesystem::path program = executable_path();
        if (program.empty())
            win32::throw_windows_error(GetLastError());
        program.replace_extension(L".exe");
        const std::wstring_view arguments = arguments_text(GetCommandLineW());
        std::wstring command_line = L"\"" + program.native() + L"\"";
        if (!arguments.empty())
            command_line.append(L" ").append(arguments);

        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = redirected(STD_INPUT_HANDLE);
        startup.hStdOutput = redirected(STD_OUTPUT_HANDLE);
        startup.hStdError = redirected(STD_ERROR_HANDLE);
        const BOOL inherit
            = startup.hStdInput != nullptr || startup.hStdOutput != nullptr || startup.hStdError != nullptr;
        SetConsoleCtrlHandler(keep_waiting, TRUE);
        // The window may come to the front, as it does when started by hand.
        AllowSetForegroundWindow(ASFW_ANY);
        PROCESS_INFORMATION started {};
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr,
                &startup, &started)) {
            const DWORD error = GetLastError();
            throw std::system_error(static_cast<int>(error), win32::windows_category(),
                "Could not start " + win32::to_utf8(program.native()));
        }
        CloseHandle(started.hThread);
        DWORD status = 0;
        // A wait or an exit code that cannot be had is no success.
        if (!arguments.empty()
            && (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0
                || !GetExitCodeProcess(started.hProcess, &status)))
            status = 1;
        CloseHandle(started.hProcess);
        return static_cast<int>(status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace varnow::platform

// Stands in for the launcher's window program behind its console twin: built
// for the window subsystem, like VarnowLauncher.exe, it writes its arguments
// one a line into "arguments.txt" beside itself, then acts on the first:
//   --exit N   ends with status N
//   --say      writes a line with non-ASCII text to the console it was started
//              from, as the launcher's commands do, and ends with 0
//   (none)     writes its process id into "waiting.pid", waits until a file
//              named "release" appears beside it, for two minutes at most,
//              and ends with 0.
#include "platform/console_text.h"
#include "platform/process_setup.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring folder(self, length);
    folder.erase(folder.find_last_of(L'\\') + 1);

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (std::FILE* record = _wfopen((folder + L"arguments.txt").c_str(), L"wb")) {
        for (int i = 1; i < count; ++i)
            std::fputs((varnow::platform::win32::to_utf8(arguments[i]) + "\n").c_str(), record);
        std::fclose(record);
    }
    const std::wstring first = count > 1 ? arguments[1] : L"";
    if (first == L"--exit" && count > 2)
        return _wtoi(arguments[2]);
    if (first == L"--say") {
        varnow::platform::attach_parent_console();
        varnow::platform::write_text(stdout, "Downloading 2.0.0\u2026 45%\n");
        std::fflush(stdout);
        return 0;
    }
    if (std::FILE* pid = _wfopen((folder + L"waiting.pid.tmp").c_str(), L"wb")) {
        std::fputs(std::to_string(GetCurrentProcessId()).c_str(), pid);
        std::fclose(pid);
        MoveFileW((folder + L"waiting.pid.tmp").c_str(), (folder + L"waiting.pid").c_str());
    }
    const std::wstring release = folder + L"release";
    for (int i = 0; i < 1200 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    return 0;
}

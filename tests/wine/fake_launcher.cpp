// Stands in for a launcher executable in the updater tests. Given the steps of
// an update that needs administrator rights, it runs them as the launcher
// does (selfupdate/administrator_swap.h), with Windows' own SHA-256. Otherwise
// it appends its version, given at build time, to "started.txt" beside
// itself, then either ends at once (built with FAKE_LAUNCHER_EXITS) or stays
// alive until a file named "stop" appears beside it, for a minute at most.
#include "platform/system_paths.h"
#include "platform/win32/windows_error.h"
#include "selfupdate/administrator_swap.h"
#include "wine/windows_sha256.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int run_update_step(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(varnow::platform::win32::to_utf8(argv[i]));
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const varnow::AdministratorSwapTools tools = varnow::system_administrator_swap_tools(varnow::test::windows_sha256);
    return varnow::run_administrator_swap_command(views, varnow::platform::executable_path(), tools).value_or(2);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1)
        return run_update_step(argc, argv);
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring folder(self, length);
    folder.erase(folder.find_last_of(L'\\') + 1);
    if (std::FILE* record = _wfopen((folder + L"started.txt").c_str(), L"ab")) {
        std::fputs(FAKE_LAUNCHER_VERSION "\n", record);
        std::fclose(record);
    }
#ifdef FAKE_LAUNCHER_EXITS
    return 3;
#else
    const std::wstring stop = folder + L"stop";
    for (int i = 0; i < 600 && GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    return 0;
#endif
}

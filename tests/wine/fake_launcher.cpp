// Stands in for a launcher executable in the updater tests. It appends its
// version, given at build time, to "started.txt" beside itself, then either
// ends at once (built with FAKE_LAUNCHER_EXITS) or stays alive until a file
// named "stop" appears beside it, for a minute at most.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain()
{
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

// A stand-in for tasklist.exe, which Wine ships as a stub: lists the running
// processes that match one /FI "PID eq N" or /FI "IMAGENAME eq NAME" filter,
// as a table or, with /FO CSV, as quoted fields; /NH leaves the header out.
// Only what the batch updater asks of the real tool.
#include "oem_text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    std::wstring filter_key;
    std::wstring filter_value;
    bool csv = false;
    bool header = true;
    for (int i = 1; i < argc; ++i) {
        if (_wcsicmp(argv[i], L"/FI") == 0 && i + 1 < argc) {
            const std::wstring filter = argv[++i];
            const std::size_t eq = filter.find(L" eq ");
            if (eq == std::wstring::npos) {
                std::fprintf(stderr, "ERROR: Invalid filter.\n");
                return 1;
            }
            filter_key = filter.substr(0, eq);
            filter_value = filter.substr(eq + 4);
        } else if (_wcsicmp(argv[i], L"/FO") == 0 && i + 1 < argc) {
            csv = _wcsicmp(argv[++i], L"CSV") == 0;
        } else if (_wcsicmp(argv[i], L"/NH") == 0) {
            header = false;
        }
    }

    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    bool any = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const bool match = filter_key.empty()
            || (_wcsicmp(filter_key.c_str(), L"PID") == 0 && std::to_wstring(entry.th32ProcessID) == filter_value)
            || (_wcsicmp(filter_key.c_str(), L"IMAGENAME") == 0
                && _wcsicmp(entry.szExeFile, filter_value.c_str()) == 0);
        if (!match)
            continue;
        if (!any && header)
            std::printf(csv ? "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\n"
                            : "\nImage Name                     PID Session Name        Session#    Mem Usage\n"
                              "========================= ======== ================ =========== ============\n");
        any = true;
        const std::string name = oem_text(entry.szExeFile);
        if (csv)
            std::printf("\"%s\",\"%lu\",\"Console\",\"1\",\"0 K\"\n", name.c_str(), entry.th32ProcessID);
        else
            std::printf("%-25.25s %8lu Console                    1          0 K\n", name.c_str(), entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    if (!any)
        std::printf("INFO: No tasks are running which match the specified criteria.\n");
    return 0;
}

// A stand-in for timeout.exe, which Wine lacks: /T SECONDS waits that long.
// /NOBREAK is accepted; nothing here reads the keyboard anyway.
#include <windows.h>

#include <cwchar>
#include <cwctype>

int wmain(int argc, wchar_t** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (_wcsicmp(argv[i], L"/T") == 0) {
            Sleep(static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)) * 1000);
            return 0;
        }
    }
    return 1;
}

#pragma once

// For the Windows tests: whether they run under Wine, where a few documented
// Windows behaviours differ and the test says which it accepts.

#include <windows.h>

namespace varnow::test {

inline bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace varnow::test

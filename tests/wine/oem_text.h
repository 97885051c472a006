#pragma once

// The console code page's bytes for a text, as the real tools print and read
// them; shared by the stand-ins that print names and the one that searches them.

#include <windows.h>

#include <string>

inline std::string oem_text(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

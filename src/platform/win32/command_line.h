#pragma once

#include <string>
#include <string_view>

namespace varnow::platform::win32 {

// One argument of a command line, written so that CommandLineToArgvW and the C
// runtime read it back unchanged: quoted when it is empty or holds white space
// or a quote; inside quotes, backslashes are doubled only where they come
// before a quote (an escaped one or the closing one).
//
// The program's own path, argv[0], is parsed without escapes, but a Windows
// path holds no quote and never ends in a backslash, so the same text serves.
inline std::wstring quote_argument(std::wstring_view argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

}  // namespace varnow::platform::win32

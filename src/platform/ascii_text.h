#pragma once

// Letter case of ASCII alone, for names that are ASCII by definition: HTTP
// header names, HTML attributes, Windows device names.

#include <algorithm>
#include <string_view>

namespace varnow {

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace varnow

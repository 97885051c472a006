#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace varnow::platform::win32 {

// Windows error codes whose message is the system's own text in UTF-8. The
// standard library's system_category would give it in the ANSI code page,
// which mangles every non-English message shown in the window.
const std::error_category& windows_category();

[[noreturn]] void throw_windows_error(unsigned long code);

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace varnow::platform::win32

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnow {

// Paths travel as UTF-8 text in the configuration, in messages and in log lines.
// path::string() would use the ANSI code page on Windows, so convert explicitly.
inline std::string path_to_utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

inline std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// `path` with `suffix` (UTF-8) appended to its last name: "a/b.exe" and ".bak"
// give "a/b.exe.bak".
inline std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix)
{
    std::filesystem::path sibling = path;
    sibling += path_from_utf8(suffix);
    return sibling;
}

}  // namespace varnow

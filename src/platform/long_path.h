#pragma once

// Windows paths longer than MAX_PATH (260 characters). Unless the machine has
// long paths switched on (the LongPathsEnabled registry value, together with the
// longPathAware entry of our manifest), Windows refuses a longer ordinary path
// but takes any path in the extended-length form "\\?\C:\...", up to 32,767
// characters. It reads that form as it stands: "/" is no separator there, "."
// and ".." are names, and nothing is trimmed, so the conversion does what
// Windows would have done to the ordinary form first.
//
// The text functions are pure text on every system, so that their rules are
// tested everywhere; long_path is the one place where a path meets them.

#include "platform/path_component.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnow::platform {

namespace long_path_detail {

inline bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

inline bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "\\?\" and "\\.\" (either separator), and the object manager's "\??\".
inline bool is_device_path(std::wstring_view path)
{
    if (path.size() < 4)
        return false;
    if (path.substr(0, 4) == L"\\??\\")
        return true;
    return is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.')
        && is_separator(path[3]);
}

inline bool is_drive_absolute(std::wstring_view path)
{
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2]);
}

inline bool is_unc(std::wstring_view path)
{
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) && !is_device_path(path);
}

// Whether the path needs no current folder or drive to be complete.
inline bool is_fully_qualified(std::wstring_view path)
{
    return is_device_path(path) || is_drive_absolute(path) || is_unc(path);
}

// A name that Windows changes in the ordinary form but keeps in the extended
// one: it trims trailing dots and spaces, and opens a device for NUL and its
// kind. Such a path would name two different things in the two forms.
inline bool differs_between_forms(std::wstring_view name)
{
    if (name.back() == L'.' || name.back() == L' ')
        return true;
    // Device names are ASCII, with the Latin-1 superscripts one to three as
    // digits; anything else before the first dot rules a device out.
    std::string stem;
    for (wchar_t c : name.substr(0, name.find(L'.'))) {
        if (c < 0x80) {
            stem += static_cast<char>(c);
        } else if (c == 0xB9 || c == 0xB2 || c == 0xB3) {
            stem += '\xC2';
            stem += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return is_windows_device_name(stem);
}

// The names of `text`, separators of either kind, with "." dropped and ".."
// taking back the name before it (never the root's). False when a name
// differs between the two forms.
inline bool resolve_names(std::wstring_view text, std::vector<std::wstring_view>& names)
{
    while (!text.empty()) {
        std::size_t end = 0;
        while (end < text.size() && !is_separator(text[end]))
            ++end;
        const std::wstring_view name = text.substr(0, end);
        text.remove_prefix(end < text.size() ? end + 1 : end);
        if (name.empty() || name == L".")
            continue;
        if (name == L"..") {
            if (!names.empty())
                names.pop_back();
            continue;
        }
        if (differs_between_forms(name))
            return false;
        names.push_back(name);
    }
    return true;
}

}  // namespace long_path_detail

// The extended-length form of a fully qualified path: "C:\a\b" becomes
// "\\?\C:\a\b" and "\\server\share\a" becomes "\\?\UNC\server\share\a", with
// "/" turned into "\", runs of separators folded into one, "." and ".."
// resolved (".." never climbs above the drive or the share) and the drive
// letter in capitals. A trailing separator stays. Comes back unchanged: a path
// that is already in a device form ("\\?\...", "\\.\..."); a relative,
// drive-relative ("C:a") or rooted ("\a") path, which only a current folder
// completes; a UNC path without a share; and a path holding a name that the
// two forms would read differently (a trailing dot or space, a device name
// such as NUL).
inline std::wstring extended_length_path(std::wstring_view path)
{
    using namespace long_path_detail;
    std::wstring root;
    std::wstring_view rest;
    if (is_drive_absolute(path)) {
        root = L"\\\\?\\";
        root += static_cast<wchar_t>(path[0] & ~0x20);  // ASCII capital
        root += L":";
        rest = path.substr(2);
    } else if (is_unc(path)) {
        const std::wstring_view after = path.substr(2);
        std::size_t server_end = 0;
        while (server_end < after.size() && !is_separator(after[server_end]))
            ++server_end;
        std::size_t share_end = server_end + 1;
        while (share_end < after.size() && !is_separator(after[share_end]))
            ++share_end;
        if (server_end == 0 || server_end + 1 >= share_end || share_end > after.size())
            return std::wstring(path);
        root = L"\\\\?\\UNC\\";
        root += after.substr(0, server_end);
        root += L"\\";
        root += after.substr(server_end + 1, share_end - server_end - 1);
        rest = after.substr(share_end);
    } else {
        return std::wstring(path);
    }

    std::vector<std::wstring_view> names;
    if (!resolve_names(rest, names))
        return std::wstring(path);
    std::wstring extended = root;
    for (std::wstring_view name : names) {
        extended += L"\\";
        extended += name;
    }
    // The drive's root keeps its separator: "\\?\C:" alone is the volume.
    const bool ends_in_separator = !rest.empty() && is_separator(rest.back());
    if (ends_in_separator || (names.empty() && is_drive_absolute(path)))
        extended += L"\\";
    return extended;
}

// The ordinary form of an extended-length path to a drive or a share:
// "\\?\C:\a" becomes "C:\a" and "\\?\UNC\server\share\a" becomes
// "\\server\share\a". Every other path comes back unchanged.
inline std::wstring ordinary_path(std::wstring_view path)
{
    using namespace long_path_detail;
    if (path.substr(0, 4) != L"\\\\?\\")
        return std::wstring(path);
    const std::wstring_view rest = path.substr(4);
    if (is_drive_absolute(rest))
        return std::wstring(rest);
    // The object manager takes "UNC" in any letter case.
    if (rest.size() >= 4 && (rest[0] | 0x20) == L'u' && (rest[1] | 0x20) == L'n' && (rest[2] | 0x20) == L'c'
        && rest[3] == L'\\')
        return L"\\\\" + std::wstring(rest.substr(4));
    return std::wstring(path);
}

// The form of `path` to hand to the system's file functions. On Windows: the
// extended-length form of its absolute path, which no length limit applies to
// (the path itself when extended_length_path leaves it alone); elsewhere the
// path itself. Meant for the call alone: messages and stored paths keep the
// ordinary form.
//
// Microsoft's standard library passes this form on to the system as it is.
// mingw-w64's libstdc++ does not always: it asks msvcrt's _wstat, which refuses
// any path with a "?" on Windows (Wine's takes it), and reads folders through a
// MAX_PATH buffer whatever the form. The Windows tests built with it run under
// Wine only.
inline std::filesystem::path long_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    if (path.empty() || long_path_detail::is_fully_qualified(path.native()))
        return extended_length_path(path.native());
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : std::filesystem::path(extended_length_path(full.native()));
#else
    return path;
#endif
}

}  // namespace varnow::platform

/*
 * Finds the running executable, paths held in environment variables and the user's home folder
 * through the wide Windows calls, with an empty path or nullopt when there is no answer.
 */
#include "platform/system_paths.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace varnow::platform {

std::filesystem::path executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut and fills the buffer, so only a shorter length is
        // complete; otherwise 260 characters become 520 and the call is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
    std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    // The size counts the ending null: 0 is a failure, 1 an empty value.
    if (size <= 1)
        return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length == 0 || length >= size)
        return std::nullopt;
    value.resize(length);
    return std::filesystem::path(value);
}

std::filesystem::path home_dir()
{
    if (auto profile = environment_path("USERPROFILE"))
        return *profile;
    auto drive = environment_path("HOMEDRIVE");
    auto path = environment_path("HOMEPATH");
    if (drive && path)
        return drive->native() + path->native();
    return std::filesystem::path(L"C:\\");
}

}  // namespace varnow::platform

#include "platform/process_scan.h"

#include "platform/long_path.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The longest path that Windows reports, in characters.
constexpr DWORD LONGEST_PATH = 32768;

// `path` as one text to compare: absolute, "." and ".." resolved, in the
// ordinary form, and with long names for any 8.3 short name in it, since a
// program started through its folder's short form is reported in that form.
std::wstring comparable(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    const std::wstring extended = extended_length_path(absolute.native());
    std::wstring long_names(LONGEST_PATH, L'\0');
    const DWORD length = GetLongPathNameW(extended.c_str(), long_names.data(), LONGEST_PATH);
    // A path that does not exist keeps its names as they are written.
    if (length == 0 || length >= LONGEST_PATH)
        return ordinary_path(extended);
    long_names.resize(length);
    return ordinary_path(long_names);
}

// The program file of process `id`, or empty when it cannot be looked at.
std::wstring program_of(DWORD id)
{
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process)
        return {};
    std::wstring name(LONGEST_PATH, L'\0');
    DWORD size = LONGEST_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, name.data(), &size))
        return {};
    name.resize(size);
    return name;
}

}  // namespace

bool lies_inside(const fs::path& file, const fs::path& folder)
{
    return process_scan_detail::lies_inside_by(file, folder, [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
            == CSTR_EQUAL;
    });
}

bool any_process_runs_from(const fs::path& folder)
{
    const fs::path wanted = comparable(folder);
    const HANDLE taken = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (taken == INVALID_HANDLE_VALUE)
        throw std::system_error(
            static_cast<int>(GetLastError()), win32::windows_category(), "Could not list the running processes");
    const Handle snapshot(taken);
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        // The idle and system processes, another user's elevated ones, and any
        // that ended since the snapshot cannot be opened and are skipped.
        const std::wstring program = program_of(entry.th32ProcessID);
        if (program.empty())
            continue;
        if (lies_inside(ordinary_path(program), wanted))
            return true;
        // Only a path with a short name in it can be another form of the
        // folder; asking the file system for every process would be slow.
        if (program.find(L'~') != std::wstring::npos && lies_inside(comparable(program), wanted))
            return true;
    }
    return false;
}

}  // namespace varnow::platform

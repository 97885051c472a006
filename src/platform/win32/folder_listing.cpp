#include "platform/folder_listing.h"

#include "platform/long_path.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

namespace varnow::platform {

namespace {

struct FindHandle {
    HANDLE handle;
    ~FindHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            FindClose(handle);
    }
};

// Whether a link that is not a folder leads to an existing file: opening it
// follows the link, and fails for one that leads nowhere.
bool link_leads_to_file(const std::filesystem::path& link)
{
    const HANDLE target = CreateFileW(long_path(link).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool file = GetFileInformationByHandle(target, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(target);
    return file;
}

}  // namespace

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec)
{
    std::vector<FolderEntry> entries;
    ec.clear();
    WIN32_FIND_DATAW found {};
    // The extended-length form of the folder, which no length limit applies to.
    const FindHandle search {FindFirstFileExW((long_path(folder) / L"*").c_str(), FindExInfoBasic, &found,
        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH)};
    if (search.handle == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(GetLastError()), win32::windows_category());
        return entries;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // Links and junctions lead elsewhere; other reparse points (cloud
        // placeholders, deduplicated files) are the entries they seem.
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        FolderEntry entry;
        entry.name = std::filesystem::path(name);
        entry.folder = directory && !link;
        entry.file = !directory && !link;
        entry.link = link;
        if (!directory && link)
            entry.file = link_leads_to_file(folder / entry.name);
        if (!directory && !link)
            entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search.handle, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        ec.assign(static_cast<int>(GetLastError()), win32::windows_category());
    return entries;
}

}  // namespace varnow::platform

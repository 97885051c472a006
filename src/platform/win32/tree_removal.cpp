#include "platform/tree_removal.h"

#include "platform/folder_listing.h"
#include "platform/long_path.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace varnow::platform {

namespace {

bool remove_entry(const std::wstring& path, bool folder)
{
    return folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
}

// Removes one file, link or empty folder in its extended-length form, taking
// off a read-only attribute that refuses it. The system's error, or 0.
DWORD remove_one(const fs::path& path, bool folder)
{
    const std::wstring system_path = long_path(path).native();
    if (remove_entry(system_path, folder))
        return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(system_path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
            && SetFileAttributesW(system_path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (remove_entry(system_path, folder))
                return ERROR_SUCCESS;
            error = GetLastError();
        }
    }
    return error;
}

// A link or junction goes as what it is: a link to a file as a file, one to
// a folder, and a junction, as an empty folder.
DWORD remove_link(const fs::path& path)
{
    const DWORD error = remove_one(path, false);
    return error == ERROR_SUCCESS ? error : (remove_one(path, true) == ERROR_SUCCESS ? ERROR_SUCCESS : error);
}

// Whether `path` is a link or junction, told as the folder listing tells it:
// other reparse points (cloud placeholders, deduplicated files) are the files
// and folders they seem.
bool is_link(const fs::path& path)
{
    WIN32_FIND_DATAW found {};
    const HANDLE search
        = FindFirstFileExW(long_path(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

void remove_tree(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    const auto note = [&ec](DWORD error) {
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && !ec)
            ec.assign(static_cast<int>(error), win32::windows_category());
    };
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note(GetLastError());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link(path)) {
        note(remove_link(path));
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        note(remove_one(path, false));
        return;
    }
    // Folders wait on a list of their own, not on the call stack: a tree as
    // deep as the extended-length form allows has thousands of levels.
    struct Folder {
        fs::path path;
        bool listed = false;
    };
    std::vector<Folder> folders {{path}};
    while (!folders.empty()) {
        if (folders.back().listed) {
            note(remove_one(folders.back().path, true));
            folders.pop_back();
            continue;
        }
        folders.back().listed = true;
        const fs::path folder = folders.back().path;
        std::error_code list_ec;
        for (const FolderEntry& entry : list_folder(folder, list_ec)) {
            if (entry.folder)
                folders.push_back({folder / entry.name});
            else if (entry.link)
                note(remove_link(folder / entry.name));
            else
                note(remove_one(folder / entry.name, false));
        }
        if (list_ec && !ec)
            ec = list_ec;
    }
}

}  // namespace varnow::platform

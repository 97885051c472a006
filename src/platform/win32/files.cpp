#include "platform/files.h"

#include "platform/long_path.h"
#include "platform/path_text.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace varnow::platform {
namespace {

[[noreturn]] void throw_last_error(const std::string& what)
{
    throw std::system_error(static_cast<int>(GetLastError()), win32::windows_category(), what);
}

class TempFile {
public:
    // The system is handed the long form of both names; messages show the
    // ordinary one.
    explicit TempFile(const std::filesystem::path& target)
        : shown_(target.native() + L".tmp" + std::to_wstring(GetCurrentProcessId()))
        , path_(long_path(shown_))
    {
        handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            throw_last_error("Could not create a temporary file beside \"" + path_to_utf8(target) + "\"");
    }
    ~TempFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        if (!committed_)
            DeleteFileW(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write_all(std::string_view bytes)
    {
        while (!bytes.empty()) {
            DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr))
                throw_last_error("Could not write \"" + path_to_utf8(shown_) + "\"");
            bytes.remove_prefix(written);
        }
    }

    void sync_and_close()
    {
        if (!FlushFileBuffers(handle_))
            throw_last_error("Could not flush \"" + path_to_utf8(shown_) + "\"");
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle))
            throw_last_error("Could not close \"" + path_to_utf8(shown_) + "\"");
    }

    void rename_over(const std::filesystem::path& target)
    {
        if (!MoveFileExW(path_.c_str(), long_path(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw_last_error("Could not replace \"" + path_to_utf8(target) + "\"");
        committed_ = true;
    }

private:
    std::filesystem::path shown_;
    std::filesystem::path path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool committed_ = false;
};

// A file made at `path` and opened with `access`; INVALID_HANDLE_VALUE when
// something was there. Throws std::system_error naming the path for any other
// failure.
HANDLE open_new_file(const std::filesystem::path& path, DWORD access, DWORD flags)
{
    const HANDLE file
        = CreateFileW(long_path(path).c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            throw std::system_error(
                static_cast<int>(error), win32::windows_category(), "Could not create \"" + path_to_utf8(path) + "\"");
    }
    return file;
}

}  // namespace

bool create_new_file(const std::filesystem::path& path)
{
    const HANDLE file = open_new_file(path, GENERIC_WRITE, 0);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool make_and_remove_new_file(const std::filesystem::path& path)
{
    const HANDLE file = open_new_file(path, GENERIC_WRITE | DELETE, FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (!CloseHandle(file))
        throw_last_error("Could not remove \"" + path_to_utf8(path) + "\"");
    return true;
}

bool may_move_aside(const std::filesystem::path& file) noexcept
{
    try {
        const HANDLE handle
            = CreateFileW(long_path(file).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND;
        }
        CloseHandle(handle);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes)
{
    TempFile temp(target);
    temp.write_all(bytes);
    temp.sync_and_close();
    temp.rename_over(target);
}

}  // namespace varnow::platform

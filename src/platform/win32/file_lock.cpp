#include "platform/file_lock.h"

#include "platform/path_text.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

namespace varnow::platform {
namespace {

OVERLAPPED at_slot(std::uint32_t slot)
{
    OVERLAPPED where {};
    where.Offset = slot;
    return where;
}

[[noreturn]] void throw_lock_error(DWORD error, std::uint32_t slot)
{
    throw std::system_error(
        static_cast<int>(error), win32::windows_category(), "Could not lock slot " + std::to_string(slot));
}

bool lock_slot(HANDLE handle, std::uint32_t slot, FileLock::Mode mode, bool wait)
{
    DWORD flags = mode == FileLock::Mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!wait)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    OVERLAPPED where = at_slot(slot);
    if (LockFileEx(handle, flags, 0, 1, 0, &where))
        return true;
    const DWORD error = GetLastError();
    if (!wait && error == ERROR_LOCK_VIOLATION)
        return false;
    throw_lock_error(error, slot);
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    // Every launcher opens the file with every kind of sharing, so that none
    // keeps another from opening it; the handle is not inherited, so a
    // started engine never holds a launcher's locks.
    : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(GetLastError()), win32::windows_category(),
            "Could not open \"" + path_to_utf8(path) + "\"");
}

FileLock::~FileLock()
{
    close();
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

void FileLock::close() noexcept
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

void FileLock::lock(std::uint32_t slot, Mode mode)
{
    lock_slot(handle_, slot, mode, true);
}

bool FileLock::try_lock(std::uint32_t slot, Mode mode)
{
    return lock_slot(handle_, slot, mode, false);
}

void FileLock::unlock(std::uint32_t slot)
{
    OVERLAPPED where = at_slot(slot);
    if (!UnlockFileEx(handle_, 0, 1, 0, &where))
        throw_lock_error(GetLastError(), slot);
}

}  // namespace varnow::platform

#include "platform/shared_file_reader.h"

#include "platform/path_text.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace varnow::platform {

SharedFileReader::SharedFileReader(const std::filesystem::path& path)
    // Every kind of sharing: the writer keeps writing, renames the file when
    // it is complete, or removes it, while this handle reads.
    : path_(path)
    , handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(GetLastError()), win32::windows_category(),
            "Could not open \"" + path_to_utf8(path) + "\"");
}

SharedFileReader::~SharedFileReader()
{
    close();
}

SharedFileReader::SharedFileReader(SharedFileReader&& other) noexcept
    : path_(std::move(other.path_))
    , handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE))
{
}

SharedFileReader& SharedFileReader::operator=(SharedFileReader&& other) noexcept
{
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

void SharedFileReader::close() noexcept
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

std::size_t SharedFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD count = 0;
        if (!ReadFile(handle_, buffer + done, asked, &count, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            throw std::system_error(
                static_cast<int>(error), win32::windows_category(), "Could not read \"" + path_to_utf8(path_) + "\"");
        }
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

}  // namespace varnow::platform

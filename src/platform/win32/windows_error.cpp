/*
 * Turns Windows error codes into C++ exceptions and converts text between UTF-8 and UTF-16.
 * Message texts pass through to_utf8, which returns an empty string on failure, while to_wide
 * reports its own failure by throwing through the category defined here.
 */
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <memory>

namespace varnow::platform::win32 {
namespace {

struct LocalMemoryDeleter {
    void operator()(wchar_t* memory) const { LocalFree(memory); }
};

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override
    {
        wchar_t* buffer = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`,
        // hence the cast of a pointer to the pointer. On failure `buffer` stays null and `owned`
        // frees nothing.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        const std::unique_ptr<wchar_t, LocalMemoryDeleter> owned(buffer);
        if (length == 0)
            return "Windows error " + std::to_string(static_cast<unsigned long>(code));
        std::wstring_view text(buffer, length);
        // The system's texts end in a line break, which a message box would show.
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
            text.remove_suffix(1);
        return to_utf8(text);
    }
};

}  // namespace

const std::error_category& windows_category()
{
    // Error categories compare by address, so every caller must get this one object.
    static const WindowsCategory category;
    return category;
}

void throw_windows_error(unsigned long code)
{
    // The cast to int is undone in message(): 0x80070005 is held as -2147024891 and looked up as
    // 0x80070005 again.
    throw std::system_error(static_cast<int>(code), windows_category());
}

std::wstring to_wide(std::string_view utf8)
{
    // A length of 0 is an error to the conversion call, so empty text must return before it.
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0)
        throw_windows_error(GetLastError());
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace varnow::platform::win32

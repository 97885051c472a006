#include "platform/console_text.h"

#include "platform/win32/windows_error.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <string>

namespace varnow::platform {

namespace {

// The console handle behind `stream`; nullptr when it leads elsewhere. A
// stream that the C runtime never opened (a window program's) leads where
// the process's standard handle does, which attach_parent_console sets.
HANDLE console_of(std::FILE* stream)
{
    const int descriptor = _fileno(stream);
    HANDLE handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || handle == reinterpret_cast<HANDLE>(-2))
        handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

}  // namespace

void write_text(std::FILE* stream, std::string_view text)
{
    const HANDLE console = console_of(stream);
    if (console == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream holds goes first, so that the order stays.
    std::fflush(stream);
    // A byte that is not UTF-8 becomes U+FFFD rather than ending the output.
    const std::wstring wide = win32::to_wide(text);
    // Older consoles refuse very large writes: pieces of 8 K characters.
    constexpr std::size_t PIECE = 8192;
    for (std::size_t at = 0; at < wide.size();) {
        std::size_t count = std::min(PIECE, wide.size() - at);
        // A surrogate pair stays in one piece.
        if (count == PIECE && IS_HIGH_SURROGATE(wide[at + count - 1]))
            --count;
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(count), &written, nullptr))
            return;
        at += count;
    }
}

}  // namespace varnow::platform

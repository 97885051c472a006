#include "platform/console_text.h"

#include "platform/win32/windows_error.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <string>

namespace varnow::platform {

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The console handle behind `stream`; nullptr when it leads elsewhere. A
// stream that the C runtime never opened (a window program's) leads where
// the process's standard handle does, which attach_parent_console sets. A
// stream that the runtime reopened on the console has a handle that may only
// write, and the console's mode cannot be read through it: the standard
// handle, which attach_parent_console opened to read and write, stands in.
HANDLE console_of(std::FILE* stream)
{
    const int descriptor = _fileno(stream);
    const HANDLE own = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    const bool opened = own != INVALID_HANDLE_VALUE && own != reinterpret_cast<HANDLE>(-2);
    if (opened && GetFileType(own) != FILE_TYPE_CHAR)
        return nullptr;  // a file or a pipe
    if (opened && is_console(own))
        return own;
    const HANDLE standard = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return is_console(standard) ? standard : nullptr;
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

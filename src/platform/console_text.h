#pragma once

// Text for a person at a terminal. Windows' console shows bytes in its own
// code page (an OEM one, 437 or 850, in most of the world), so UTF-8 written
// to it as bytes turns every non-ASCII character into garbage; the console
// takes UTF-16 through WriteConsoleW instead. Redirected to a file or a pipe
// the text stays UTF-8, for the program that reads it.

#include <cstdio>
#include <string_view>

namespace varnow::platform {

// Writes the UTF-8 `text` to `stream` (stdout or stderr): as characters when
// the stream is a Windows console, else as its bytes. Errors are ignored, as
// those of printf are.
void write_text(std::FILE* stream, std::string_view text);

}  // namespace varnow::platform

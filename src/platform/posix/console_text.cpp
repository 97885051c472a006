#include "platform/console_text.h"

namespace varnow::platform {

// A terminal here takes the bytes in the locale's encoding, UTF-8 today.
void write_text(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace varnow::platform

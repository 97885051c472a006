#include "net/status_text.h"

#include "versions/utf8_text.h"

#include <string>

namespace varnow {

bool _is_offline_status(std::string_view text)
{
    return to_unicode_lower(text).find("offline") != std::string::npos;
}

}  // namespace varnow

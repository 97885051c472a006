#pragma once

#include <string_view>

namespace varnow {

// The server's status text says it is offline when it contains "offline" in
// any letter case; anything else, the empty text included, means online.
bool _is_offline_status(std::string_view text);

}  // namespace varnow

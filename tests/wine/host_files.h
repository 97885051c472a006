#pragma once

// Files of the build machine as the Wine tests reach them.

#include "platform/path_text.h"

#include <filesystem>
#include <string>

namespace varnow::test {

// The build folder's paths are Unix paths; Wine's drive Z: is the root.
inline std::filesystem::path host_path(const std::string& unix_path)
{
    return varnow::path_from_utf8("Z:" + unix_path).make_preferred();
}

}  // namespace varnow::test

/*
 * Passes the removal and its error reporting straight to the standard library.
 */
#include "platform/tree_removal.h"

namespace varnow::platform {

void remove_tree(const std::filesystem::path& path, std::error_code& ec)
{
    std::filesystem::remove_all(path, ec);
}

}  // namespace varnow::platform

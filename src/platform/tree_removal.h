#pragma once

#include <filesystem>
#include <system_error>

namespace varnow::platform {

// Removes `path` with everything in it: a folder and its whole tree, a file,
// or a link or junction (itself, never what it leads to). On Windows the tree
// may reach beyond MAX_PATH, which the standard library's removal cannot list
// there, and read-only files go too, as Explorer's deletion takes them.
// Nothing at `path` is no failure. A failure sets `ec` to the first error and
// goes on with the rest, so that whatever can go is gone.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

}  // namespace varnow::platform

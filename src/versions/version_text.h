#pragma once

// Version texts as they come from versions.txt lines, archive names and
// engine folder names. Identity is text identity: "1.2" and "1.2.0" are two
// versions even where an ordering ranks them equal.

#include <string>
#include <string_view>

namespace varnow {

// Trims Unicode white space, drops every leading lower-case 'v', trims again.
// Nothing else changes, so the result may be empty ("v", "  ").
std::string _normalize_version(std::string_view version);

// True when the version can name its own folder inside the engines folder on
// every system: it is a safe path component (platform/path_component.h) and
// not the engines folder's staging folder.
bool is_folder_safe_version(std::string_view version);

// What to tell the user about a version that is not folder-safe.
std::string folder_unsafe_message(std::string_view version);

}  // namespace varnow

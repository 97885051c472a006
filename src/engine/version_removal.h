#pragma once

#include <filesystem>
#include <string>

namespace varnow {

// Takes an installed version out of the engines folder in one rename: its
// folder moves into the engines folder's staging folder (same volume) under a
// name that marks it for deletion, so that from here on it no longer counts as
// installed, and a deletion that fails half-way, or a launcher that ends
// during it, leaves no half-deleted version behind; the next start deletes
// what is left. Returns the folder's new place. Throws std::runtime_error,
// with the version folder as it was, when the folder is missing or cannot be
// moved (on Windows, for one, while a program holds a file in it open).
std::filesystem::path set_version_folder_aside(
    const std::filesystem::path& version_dir, const std::filesystem::path& staging_dir);

// Deletes a folder that set_version_folder_aside moved, then its staging
// folder if nothing else is in it. Throws std::runtime_error naming what was
// left.
void delete_set_aside(const std::filesystem::path& aside);

}  // namespace varnow

#pragma once

#include <filesystem>

namespace varnow {

// Puts a completely extracted `staged` folder in the place of `version_dir`:
// the old folder is moved to `aside`, the staged one moved in, and only then
// the old one deleted. On failure the old folder is put back and the error
// thrown, so a version folder is never left half-replaced. An `aside` that an
// earlier swap left behind is removed first only when `version_dir` exists;
// otherwise it is the version's only copy and is put back in place. All three
// must be on one file system, which holds when they share the engines folder.
void replace_version_folder(
    const std::filesystem::path& staged, const std::filesystem::path& version_dir, const std::filesystem::path& aside);

}  // namespace varnow

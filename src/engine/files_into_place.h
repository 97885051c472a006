#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnow {

// Moves each of `files` (relative to both folders, as manifests spell them)
// from `staged` into `version_dir`, creating their folders and replacing what
// is there; a link in a file's place goes itself, never what it leads to.
// What a file replaces waits in `replaced` until every file is in place, so
// when one cannot be moved (a file held open on Windows) those already moved
// are taken back and the folder is left as it was; the error is thrown then.
// Nothing else in `version_dir` is touched. `staged` and `replaced` must be
// on the version folder's volume, so that each move is a rename.
void put_files_in_place(const std::vector<std::string>& files, const std::filesystem::path& staged,
    const std::filesystem::path& version_dir, const std::filesystem::path& replaced);

}  // namespace varnow

#pragma once

#include <filesystem>
#include <string_view>

namespace varnow::platform {

// Replaces `target` with `bytes` so that a reader sees either the old file or the
// whole new one: the bytes go to a temporary file beside it, are flushed to disk
// and the temporary file is renamed over the target. On failure the temporary
// file is removed, the target is untouched and std::system_error is thrown.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Creates an empty file at `path` unless anything is there already: true when
// this call made it, false when something was there. Throws std::system_error
// naming the path for any other failure.
bool create_new_file(const std::filesystem::path& path);

// Whether this user can make and remove files in `folder`: a file of a random
// name made there and removed again. False when either fails, also when the
// folder is not there.
bool can_write_in_folder(const std::filesystem::path& folder) noexcept;

// The temporary file's name is the target's, this mark and a suffix of its
// own. A process killed before its rename leaves that file behind.
inline constexpr std::string_view REPLACEMENT_MARK = ".tmp";

}  // namespace varnow::platform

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

// Makes an empty file at `path` unless anything is there, and removes it
// again: true when both worked, false when something was there. On Windows the
// file goes when its handle closes, so nothing stays behind even when the
// process ends in between. Throws std::system_error naming the path for any
// other failure.
bool make_and_remove_new_file(const std::filesystem::path& path);

// Whether this user may move `file` aside (rename it); true when nothing is
// there. Windows asks for the right to delete the file itself, which the
// folder's right to add files does not give: the file is opened for that,
// sharing everything, so a running program's image passes, and any answer but
// yes counts as no. Elsewhere the folder's write right decides alone.
bool may_move_aside(const std::filesystem::path& file) noexcept;

// Whether this user can replace the file `name` in `folder`: a file of a
// random name made there and removed again and, when `name` is not empty, that
// file may be moved aside (may_move_aside). False when any of it fails, also
// when the folder is not there.
bool can_replace_in_folder(const std::filesystem::path& folder, const std::filesystem::path& name) noexcept;

// The temporary file's name is the target's, this mark and a suffix of its
// own. A process killed before its rename leaves that file behind.
inline constexpr std::string_view REPLACEMENT_MARK = ".tmp";

}  // namespace varnow::platform

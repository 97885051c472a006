#pragma once

#include "archive/extract_error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip_error;
struct zip_source;

namespace varnow {

// The path relative to the target folder that a UTF-8 archive entry name
// stands for, or nullopt when nothing of it is left. Backslashes count as
// separators; drive prefixes ("C:") and leading separators are removed; empty,
// "." and ".." components are dropped, so the result can never climb out.
// Throws ExtractError naming the entry when a component that is left is no
// safe path component (platform/path_component.h), such as "nul.txt" or "a.".
std::optional<std::filesystem::path> safe_entry_path(std::string_view entry_name);

// Deflated entries whose compressed and uncompressed sizes are both at most
// this are read and inflated whole, which is about twice as fast as inflating
// them in chunks; larger ones are streamed. Each worker keeps two buffers of
// this size, resident only as far as its largest such entry reaches, so two
// workers hold at most 32 MiB: well below the 64 MiB an install may add.
inline constexpr std::uint64_t WHOLE_ENTRY_LIMIT = 8 * 1024 * 1024;

// What the archive's directory says its files take once extracted. Entries
// with nothing left of their name, and folders, count for nothing; a name
// listed twice counts twice. Throws ExtractError as extract_zip does when the
// archive cannot be read or a name is unsafe.
struct UnpackedSize {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};
UnpackedSize listed_unpacked_size(const std::filesystem::path& archive);

// An archive read through libzip sources of the caller's making rather than
// from its file, such as one still arriving (archive/arriving_archive.h).
// `open_source` makes a source for one reader, or returns null with the error
// set; `name` is the archive as messages name it.
// `stop_reading`, when set, is called once a worker fails, so that the
// others stop waiting inside their sources.
struct ArchiveSource {
    std::filesystem::path name;
    std::function<zip_source*(zip_error*)> open_source;
    std::function<void()> stop_reading;
};
UnpackedSize listed_unpacked_size(const ArchiveSource& archive);

// Extracts every entry of `archive` into `target`, creating `target` when it
// is missing. Entry names go through safe_entry_path (names with nothing left
// are skipped; an unsafe name fails the extraction before anything is
// written); names ending in a separator become folders; a later entry of
// the same name overwrites an earlier one. Entries marked as Unix symbolic
// links become regular files holding the link text. On POSIX a file whose
// Unix mode has an execute bit gets 0755, any other 0644.
//
// Nothing is written through a symbolic link that already sits inside
// `target`: a link met as a parent folder is a failure, and a link in the
// place of a file is removed before the file is written (the link itself, not
// what it points to). `target` itself is trusted.
//
// Throws ExtractError when the archive cannot be read, an entry's name is
// unsafe, an entry is encrypted, compressed with an unsupported method, has
// damaged compressed data or fails its CRC check, or a folder or file cannot
// be written. The target is then partly filled; the caller is expected to
// extract into a fresh folder and discard it on failure.
//
// Inflating is CPU-bound, so the files are shared among `threads` workers
// (0 picks min(2, the hardware's threads)); the result is the same as with
// one. Every folder is made first, and all entries of one final path go to
// the same worker in archive order, so no two workers ever touch one path.
// Archives where one path is both a file and a folder, and `threads` of 1,
// take the one-thread path. When several workers fail, the first failure
// stops the others and is the one thrown.
//
// `whole_entry_limit` bounds the entries inflated whole (see WHOLE_ENTRY_LIMIT);
// 0 streams every entry. The extracted tree does not depend on it.
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target, unsigned threads = 0,
    std::uint64_t whole_entry_limit = WHOLE_ENTRY_LIMIT);

// extract_zip for a job that can be cancelled: `stop` is checked before each
// entry, and once it is set the extraction fails with an ExtractError holding
// `cancel_message`, leaving the target partly filled as any failure does.
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
    const std::atomic<bool>& stop, const std::string& cancel_message);

// The same, reading through the caller's sources; each worker opens its own.
void extract_zip(const ArchiveSource& archive, const std::filesystem::path& target, const std::atomic<bool>& stop,
    const std::string& cancel_message);

// One file that extract_zip writes, as the archive's directory describes it:
// of the entries for one path, the last one's bytes under the first one's
// name (which only differ in letter case where the system ignores case).
// Entries marked as links are files holding the link text here too.
struct ListedFile {
    std::uint64_t index = 0;  // the entry's in the archive
    std::filesystem::path relative;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

// The files extraction writes, in the order their paths first appear.
// Throws ExtractError as extract_zip does when the archive cannot be read
// or a name is unsafe.
std::vector<ListedFile> listed_files(const std::filesystem::path& archive);
std::vector<ListedFile> listed_files(const ArchiveSource& archive);

// extract_zip for some of the files only: those of `files` (relative paths as
// in ListedFile), each from the last entry of its path, so that nothing else
// of the archive is read. Each is checked against the directory's size and
// CRC as extract_zip checks every entry.
void extract_zip_files(const std::filesystem::path& archive, const std::filesystem::path& target,
    const std::vector<std::filesystem::path>& files, const std::atomic<bool>& stop, const std::string& cancel_message);
void extract_zip_files(const ArchiveSource& archive, const std::filesystem::path& target,
    const std::vector<std::filesystem::path>& files, const std::atomic<bool>& stop, const std::string& cancel_message);

}  // namespace varnow

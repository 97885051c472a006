#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace varnow {

// How many of an archive's last bytes always hold its end record: the record
// itself with the longest comment, the ZIP64 locator and the ZIP64 end record.
inline constexpr std::uint64_t ZIP_END_SEARCH_BYTES = 22 + 65535 + 20 + 56;

// Where the part of an archive that libzip reads before any entry begins: its
// central directory, or the ZIP64 end record when that comes first. `tail`
// holds the archive's bytes from `tail_offset` to its end, `size` bytes in all;
// at least its last ZIP_END_SEARCH_BYTES, or the whole archive when shorter.
// Nullopt when no end record fits in `tail` or the directory it describes
// does not lie before it.
std::optional<std::uint64_t> zip_directory_start(std::string_view tail, std::uint64_t tail_offset, std::uint64_t size);

// The central directory itself as the end record describes it, and `start`
// as zip_directory_start gives it.
struct ZipDirectoryPlace {
    std::uint64_t directory = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t start = 0;
};
std::optional<ZipDirectoryPlace> zip_directory_place(
    std::string_view tail, std::uint64_t tail_offset, std::uint64_t size);

// Where each entry's local header begins, in the order of the directory,
// which is the order of libzip's entry indexes: what a reader needs to fetch
// single entries by range, since libzip does not tell it. Nullopt when the
// directory does not lie wholly within `tail` or a record is damaged.
std::optional<std::vector<std::uint64_t>> zip_local_header_offsets(
    std::string_view tail, std::uint64_t tail_offset, const ZipDirectoryPlace& place);

}  // namespace varnow

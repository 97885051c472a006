#pragma once

#include <cstdint>
#include <filesystem>

namespace varnow {

// What one file may take beyond its bytes, its last block rounded up.
inline constexpr std::uint64_t PER_FILE_ALLOWANCE = 4096;

// require_free_space (transfer/disk_space.h) for extracting `archive` into `folder`: the sizes its
// directory lists, PER_FILE_ALLOWANCE for each file, and DISK_SPACE_MARGIN. Throws ExtractError
// when the archive cannot be read.
void require_room_to_extract(const std::filesystem::path& archive, const std::filesystem::path& folder);

struct ArchiveSource;
// The same for an archive read through the caller's sources, with room for
// `also_needed` bytes more that other writes will take meanwhile, such as the
// rest of the archive's own download.
void require_room_to_extract(
    const ArchiveSource& archive, const std::filesystem::path& folder, std::uint64_t also_needed);

}  // namespace varnow

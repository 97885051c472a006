/*
 * Requires free space in a folder for an archive's listed unpacked bytes, an allowance per file
 * and whatever else the caller needs.
 */
#include "archive/extract_room.h"

#include "archive/zip_extract.h"
#include "transfer/disk_space.h"

namespace fs = std::filesystem;

namespace varnow {

namespace {

// Stops at the maximum, as a wrapped sum would ask for too little room and pass.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

void require_room_for(const UnpackedSize& size, const fs::path& folder, std::uint64_t also_needed)
{
    // Dividing first tells whether the product would overflow without computing it.
    const std::uint64_t allowance
        = size.files > UINT64_MAX / PER_FILE_ALLOWANCE ? UINT64_MAX : size.files * PER_FILE_ALLOWANCE;
    require_free_space(folder, saturating_add(saturating_add(size.bytes, allowance), also_needed), DISK_SPACE_MARGIN);
}

}  // namespace

void require_room_to_extract(const fs::path& archive, const fs::path& folder)
{
    require_room_for(listed_unpacked_size(archive), folder, 0);
}

void require_room_to_extract(const ArchiveSource& archive, const fs::path& folder, std::uint64_t also_needed)
{
    require_room_for(listed_unpacked_size(archive), folder, also_needed);
}

}  // namespace varnow

#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace varnow {

// Room kept free beyond what a download or an extraction is known to need:
// folder entries, the file system's own records and whatever else is writing.
inline constexpr std::uint64_t DISK_SPACE_MARGIN = 32ULL * 1024 * 1024;

// A download or extraction refused, or stopped, for lack of room on its volume.
class DiskSpaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A size as people read it: "512 bytes", "1.5 KiB", "312.0 MiB", "4.0 GiB".
std::string format_byte_size(std::uint64_t bytes);

// Throws DiskSpaceError "Not enough disk space: needs X, Y free" when the
// volume holding `folder` (or its nearest existing parent) has less than
// `needed` plus `margin` free for this user; X includes the margin. A volume
// whose free space cannot be read is let through: the writes themselves will
// say what is wrong.
void require_free_space(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t margin);

}  // namespace varnow

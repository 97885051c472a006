/*
 * Words byte counts for people and refuses work that would not fit on its volume, quoting both the
 * need and the free space through the same formatter.
 */
#include "transfer/disk_space.h"

#include <array>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

std::string format_byte_size(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 6> UNITS {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // 1536 bytes become 1.5 here and print as "1.5 KiB"; the loop below divides on only while a
    // larger unit is left.
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB": such values move up a unit.
    while (value >= 1023.95 && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 32> text {};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, UNITS[unit]);
    return text.data();
}

void require_free_space(const fs::path& folder, std::uint64_t needed, std::uint64_t margin)
{
    std::error_code ec;
    fs::path existing = folder;
    // The free space can only be asked of a path that exists, so a folder yet to be created is
    // judged by its nearest existing parent.
    while (!fs::exists(existing, ec) && existing.has_relative_path())
        existing = existing.parent_path();
    const fs::space_info space = fs::space(existing, ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1))
        return;
    // A sum past 64 bits would wrap to a small number and pass the check, so it is capped at the
    // largest value instead.
    const std::uint64_t with_margin = needed > UINT64_MAX - margin ? UINT64_MAX : needed + margin;
    if (space.available < with_margin)
        throw DiskSpaceError("Not enough disk space: needs " + format_byte_size(with_margin) + ", "
            + format_byte_size(space.available) + " free");
}

}  // namespace varnow

#include "engine/disk_use.h"

#include "platform/folder_listing.h"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace varnow {

std::optional<std::uint64_t> disk_use(const fs::path& folder, const std::atomic<bool>& stop)
{
    std::uint64_t total = 0;
    std::vector<fs::path> pending {folder};
    bool is_root = true;
    while (!pending.empty()) {
        if (stop.load())
            return std::nullopt;
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        // Listed through the platform, which reaches beyond MAX_PATH on
        // Windows and gives the sizes there with the names.
        std::error_code ec;
        const std::vector<platform::FolderEntry> entries = platform::list_folder(current, ec);
        if (ec && entries.empty()) {
            if (is_root)
                return std::nullopt;
            continue;
        }
        is_root = false;
        for (const platform::FolderEntry& entry : entries) {
            // The entry itself, never what a link points to.
            if (entry.link)
                continue;
            if (entry.folder) {
                pending.push_back(current / entry.name);
            } else if (entry.file) {
                std::error_code size_ec;
                const std::uintmax_t size = entry.size ? *entry.size : fs::file_size(current / entry.name, size_ec);
                if (!size_ec)
                    total += size;
            }
        }
    }
    return total;
}

std::string size_text(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<std::string_view, 6> UNITS {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Whole units and what is left, so that no floating-point rounding shows.
    std::size_t unit = 0;
    std::uint64_t unit_bytes = 1024;
    while (unit + 1 < UNITS.size() && bytes / unit_bytes >= 1024) {
        unit_bytes *= 1024;
        ++unit;
    }
    const std::uint64_t whole = bytes / unit_bytes;
    const std::uint64_t rest = bytes % unit_bytes;
    // Rounded half up in whole numbers; rest * 10 stays below 2^64 even in EiB.
    const std::uint64_t tenths = whole * 10 + (rest * 10 + unit_bytes / 2) / unit_bytes;
    const std::uint64_t rounded = whole + (rest >= unit_bytes - rest ? 1 : 0);
    if (tenths < 100)
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + std::string(UNITS[unit]);
    if (rounded >= 1024 && unit + 1 < UNITS.size())
        return "1.0 " + std::string(UNITS[unit + 1]);
    return std::to_string(rounded) + " " + std::string(UNITS[unit]);
}

}  // namespace varnow

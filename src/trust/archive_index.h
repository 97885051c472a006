#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace varnow {

// What the server's catalogue of archives says of one archive.
struct ListedArchive {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// The catalogue of archives, downloads/varnow-engine/_meta/index.json:
//   {"format": 1, "sequence": 7, "archives": [
//     {"name": "varnow-engine/2.0.0.zip", "size": 123, "sha256": "…"}, …]}
// Names are paths below the server's downloads folder. The sequence number
// grows with each publication, so that an older catalogue, validly signed
// once, cannot be served again to undo a fix.
struct ArchiveIndex {
    std::uint64_t sequence = 0;
    std::map<std::string, ListedArchive> archives;
};

inline constexpr int ARCHIVE_INDEX_FORMAT = 1;

// Reads the catalogue; throws std::invalid_argument saying what is wrong when
// it is not one of format 1 (an archive named twice included).
ArchiveIndex parse_archive_index(std::string_view json);

}  // namespace varnow

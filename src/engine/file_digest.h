#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnow {

// What an installed file's bytes are checked by: the CRC-32 that the
// archive's directory lists for it, and for installs whose archive was
// signed, a SHA-256, which unlike a CRC cannot be matched on purpose.
struct FileDigest {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::optional<std::string> sha256;  // lower-case hex
};

// Reads `file` once and digests it, the SHA-256 only when `with_sha256`.
// `on_piece` is told the size of each piece read. Nullopt once `stop` is
// set, checked before each piece. Throws std::system_error naming the file
// when it cannot be read.
std::optional<FileDigest> digest_file(const std::filesystem::path& file, bool with_sha256,
    const std::function<void(std::uint64_t piece)>& on_piece, const std::atomic<bool>& stop);

}  // namespace varnow

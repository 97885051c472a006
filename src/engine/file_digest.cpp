#include "engine/file_digest.h"

#include "platform/shared_file_reader.h"
#include "trust/sha256.h"

#include <libdeflate.h>

#include <stdexcept>
#include <vector>

namespace varnow {

namespace {

// Large enough that a read call and the digest's update handle a useful
// amount, small enough that a stop is noticed within a few milliseconds.
constexpr std::size_t PIECE_SIZE = 1024 * 1024;

}  // namespace

std::optional<FileDigest> digest_file(const std::filesystem::path& file, bool with_sha256,
    const std::function<void(std::uint64_t piece)>& on_piece, const std::atomic<bool>& stop)
{
    platform::SharedFileReader reader(file);
    std::optional<Sha256> sha256;
    if (with_sha256)
        sha256.emplace();
    std::vector<char> piece(PIECE_SIZE);
    FileDigest digest;
    for (;;) {
        if (stop.load())
            return std::nullopt;
        const std::size_t count = reader.read_at(digest.size, piece.data(), piece.size());
        if (count == 0)
            break;
        digest.crc32 = libdeflate_crc32(digest.crc32, piece.data(), count);
        if (sha256)
            sha256->update(std::string_view(piece.data(), count));
        digest.size += count;
        if (on_piece)
            on_piece(count);
    }
    if (sha256)
        digest.sha256 = sha256->hex_digest();
    return digest;
}

}  // namespace varnow

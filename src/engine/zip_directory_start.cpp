/*
 * Finds where the central directory of a ZIP archive starts, from the archive's last bytes alone.
 * It searches backwards for the end record and reads the directory's place from it, or from the
 * ZIP64 end record when a locator stands right before it. Figures that do not fit into the archive
 * give nullopt.
 */
#include "engine/zip_directory_start.h"

#include <algorithm>

namespace varnow {

namespace {

constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;

// Goes from the last byte to the first, so the bytes 34 12 give 0x1234. The cast keeps bytes from
// 0x80 up from being sign-extended. The caller must make sure that at + width lies within bytes.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<std::uint64_t> zip_directory_start(std::string_view tail, std::uint64_t tail_offset, std::uint64_t size)
{
    if (tail.size() < END_RECORD_SIZE || tail_offset + tail.size() != size)
        return std::nullopt;
    // The last end record whose comment ends within the archive, as libzip
    // looks for it.
    std::size_t at = tail.size() - END_RECORD_SIZE + 1;
    for (;;) {
        if (at-- == 0)
            return std::nullopt;
        if (little_endian(tail, at, 4) == END_SIGNATURE
            && at + END_RECORD_SIZE + little_endian(tail, at + 20, 2) <= tail.size())
            break;
    }
    const std::uint64_t end_record = tail_offset + at;
    std::uint64_t directory_size = little_endian(tail, at + 12, 4);
    std::uint64_t directory = little_endian(tail, at + 16, 4);
    std::uint64_t start = directory;

    if (at >= ZIP64_LOCATOR_SIZE && little_endian(tail, at - ZIP64_LOCATOR_SIZE, 4) == ZIP64_LOCATOR_SIGNATURE) {
        const std::uint64_t zip64_end = little_endian(tail, at - ZIP64_LOCATOR_SIZE + 8, 8);
        if (zip64_end < tail_offset || zip64_end - tail_offset + ZIP64_END_RECORD_SIZE > at)
            return std::nullopt;
        const std::size_t record = static_cast<std::size_t>(zip64_end - tail_offset);
        if (little_endian(tail, record, 4) != ZIP64_END_SIGNATURE)
            return std::nullopt;
        directory_size = little_endian(tail, record + 40, 8);
        directory = little_endian(tail, record + 48, 8);
        // The smaller of the two, so that the bytes from start on hold the ZIP64 end record as
        // well as the directory.
        start = std::min(directory, zip64_end);
    }
    // Subtracting after the first test avoids a sum that could overflow. With the end record at
    // 1000 and the directory at 900, a size of 100 passes and 101 does not.
    if (directory > end_record || directory_size > end_record - directory)
        return std::nullopt;
    return start;
}

}  // namespace varnow

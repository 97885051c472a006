/*
 * Finds a zip archive's central directory from the archive's last bytes and reads from it where
 * each entry's local header begins. zip_directory_place() searches backwards for the end record,
 * prefers the ZIP64 values when a locator stands before it, and checks that the directory fits
 * ahead of the end record. zip_local_header_offsets() takes that place and walks the directory,
 * which must by then lie wholly in the tail. Archive offsets become tail positions by subtracting
 * tail_offset, each time after a check that this cannot wrap.
 */
#include "archive/zip_directory_start.h"

#include <algorithm>

namespace varnow {

namespace {

constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::size_t DIRECTORY_RECORD_SIZE = 46;
constexpr std::uint32_t DIRECTORY_RECORD_SIGNATURE = 0x02014b50;
constexpr std::uint64_t ZIP64_ESCAPE_32 = 0xffffffff;
constexpr std::uint64_t ZIP64_EXTRA_ID = 0x0001;

// Reads from the highest byte down, so the bytes 50 4b 05 06 give 0x06054b50. It checks no bounds:
// the caller must know that `width` bytes follow `at`.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The local header offset of the directory record `record`: its own field,
// or the ZIP64 extra field's when that field is escaped. The extra field
// holds only the escaped values, in the order uncompressed size, compressed
// size, offset.
std::optional<std::uint64_t> local_header_offset(std::string_view record, std::size_t name_size, std::size_t extra_size)
{
    const std::uint64_t offset = little_endian(record, 42, 4);
    if (offset != ZIP64_ESCAPE_32)
        return offset;
    std::size_t skipped = 0;
    // Uncompressed size is at 24 and compressed size at 20; each escaped one puts 8 bytes ahead of
    // the offset. With both escaped the offset starts at 4 + 16 = 20 in the extra field, and the
    // field must list at least 24 bytes.
    for (std::size_t field_at : {24, 20}) {
        if (little_endian(record, field_at, 4) == ZIP64_ESCAPE_32)
            skipped += 8;
    }
    std::string_view extra = record.substr(DIRECTORY_RECORD_SIZE + name_size, extra_size);
    while (extra.size() >= 4) {
        const std::uint64_t id = little_endian(extra, 0, 2);
        const std::size_t size = static_cast<std::size_t>(little_endian(extra, 2, 2));
        // A field that claims more than is left would make the reads below and remove_prefix run
        // past the end.
        if (4 + size > extra.size())
            return std::nullopt;
        if (id == ZIP64_EXTRA_ID)
            return skipped + 8 <= size ? std::optional(little_endian(extra, 4 + skipped, 8)) : std::nullopt;
        extra.remove_prefix(4 + size);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ZipDirectoryPlace> zip_directory_place(
    std::string_view tail, std::uint64_t tail_offset, std::uint64_t size)
{
    if (tail.size() < END_RECORD_SIZE || tail_offset + tail.size() != size)
        return std::nullopt;
    // The last end record whose comment ends within the archive, as libzip
    // looks for it.
    std::size_t at = tail.size() - END_RECORD_SIZE + 1;
    // `at` starts one past the last place a record fits and is tested before it is lowered, so
    // position 0 is tried too: a 22-byte tail starts at 1, looks at 0 and then gives up.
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
        // The first comparison keeps the subtraction from wrapping; the second keeps the whole
        // record within the tail, ahead of the end record.
        if (zip64_end < tail_offset || zip64_end - tail_offset + ZIP64_END_RECORD_SIZE > at)
            return std::nullopt;
        const std::size_t record = static_cast<std::size_t>(zip64_end - tail_offset);
        if (little_endian(tail, record, 4) != ZIP64_END_SIGNATURE)
            return std::nullopt;
        directory_size = little_endian(tail, record + 40, 8);
        directory = little_endian(tail, record + 48, 8);
        // The ZIP64 end record normally follows the directory; the smaller offset covers either
        // order.
        start = std::min(directory, zip64_end);
    }
    // Checked in this order so that end_record - directory cannot wrap. It also keeps `start`
    // below the archive's size.
    if (directory > end_record || directory_size > end_record - directory)
        return std::nullopt;
    return ZipDirectoryPlace {directory, directory_size, start};
}

std::optional<std::uint64_t> zip_directory_start(std::string_view tail, std::uint64_t tail_offset, std::uint64_t size)
{
    const std::optional<ZipDirectoryPlace> place = zip_directory_place(tail, tail_offset, size);
    if (!place)
        return std::nullopt;
    return place->start;
}

std::optional<std::vector<std::uint64_t>> zip_local_header_offsets(
    std::string_view tail, std::uint64_t tail_offset, const ZipDirectoryPlace& place)
{
    // The directory may begin before the tail even when its end record was found; the caller then
    // has to supply a longer tail.
    if (place.directory < tail_offset || place.directory - tail_offset > tail.size()
        || place.directory_size > tail.size() - (place.directory - tail_offset))
        return std::nullopt;
    std::string_view directory = tail.substr(
        static_cast<std::size_t>(place.directory - tail_offset), static_cast<std::size_t>(place.directory_size));
    std::vector<std::uint64_t> offsets;
    while (!directory.empty()) {
        // The full fixed part must be there before its length fields are read.
        if (directory.size() < DIRECTORY_RECORD_SIZE || little_endian(directory, 0, 4) != DIRECTORY_RECORD_SIGNATURE)
            return std::nullopt;
        const auto name_size = static_cast<std::size_t>(little_endian(directory, 28, 2));
        const auto extra_size = static_cast<std::size_t>(little_endian(directory, 30, 2));
        const auto comment_size = static_cast<std::size_t>(little_endian(directory, 32, 2));
        // Three 16-bit lengths add at most 196605 to the 46, so the sum cannot overflow.
        const std::size_t record_size = DIRECTORY_RECORD_SIZE + name_size + extra_size + comment_size;
        if (record_size > directory.size())
            return std::nullopt;
        const std::optional<std::uint64_t> offset
            = local_header_offset(directory.substr(0, record_size), name_size, extra_size);
        // Entries come before the directory, so an offset at or beyond `start` means a damaged
        // record.
        if (!offset || *offset >= place.start)
            return std::nullopt;
        offsets.push_back(*offset);
        directory.remove_prefix(record_size);
    }
    // An empty directory gives an empty list, not nullopt.
    return offsets;
}

}  // namespace varnow

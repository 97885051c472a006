#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

struct zip_error;
struct zip_source;

namespace varnow {

// A zip archive of which only some ranges are at hand: its end (directory
// and end records) in memory, and ranges fetched since, which wait in a file
// of their own one after another, so that a large entry is never held in
// memory. A reader that reaches a byte no range holds fails, as it would on a
// damaged archive.
class SparseArchive {
public:
    // The archive has `size` bytes; `end` holds them from `end_offset` on.
    // `store` is created, or emptied, and removed with the object.
    SparseArchive(std::filesystem::path store, std::uint64_t size, std::uint64_t end_offset, std::string end);
    ~SparseArchive();
    SparseArchive(const SparseArchive&) = delete;
    SparseArchive& operator=(const SparseArchive&) = delete;

    // The archive's bytes from `offset` on; ranges must not overlap. Throws
    // std::runtime_error naming the store when it cannot be written.
    void add(std::uint64_t offset, std::string_view bytes);

    // A libzip source of the archive for one reader, or null with `error`
    // set. The source belongs to libzip once an archive is opened from it.
    zip_source* open_source(zip_error* error) const;

private:
    friend class SparseSource;

    struct Range {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t stored_at = 0;
    };

    std::filesystem::path store_;
    std::ofstream writer_;
    std::uint64_t stored_ = 0;
    std::uint64_t size_;
    std::uint64_t end_offset_;
    std::string end_;
    std::vector<Range> ranges_;  // by offset
};

}  // namespace varnow

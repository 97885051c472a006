#pragma once

// The extraction of one file entry, shared by the workers of extract_zip;
// internal to it.

#include <zip.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_decompressor;

namespace varnow::zip_detail {

[[noreturn]] void fail_entry(std::string_view entry, std::string_view reason);

// Thrown in a worker that stops because another one failed; never leaves extract_zip.
struct Stopped { };

// A buffer of a fixed capacity, allocated on first use and never filled in
// advance: a page only becomes resident once an entry large enough to reach it
// is written there, and never being reallocated, the buffer faults each page in
// once. A buffer grown with the entries faulted fresh pages at every growth,
// which made extracting large entries slower than streaming them.
class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t capacity)
        : capacity_(capacity)
    {
    }

    char* get();

private:
    std::size_t capacity_;
    std::unique_ptr<char[]> data_;
};

// Extracts file entries one after another for one worker, reusing its buffers
// from entry to entry. Deflated entries within the limit are read raw and
// inflated whole by libdeflate, about twice as fast as zlib's chunks through
// libzip; the rest are streamed through libzip in chunks.
class EntryExtractor {
public:
    explicit EntryExtractor(std::uint64_t whole_entry_limit);

    // Writes entry `index`, named `entry` in messages, to `destination`, whose
    // folder exists. A streamed entry checks `stop` after each chunk.
    void extract(zip_t* archive, zip_uint64_t index, std::string_view entry, const std::filesystem::path& destination,
        const std::atomic<bool>* stop = nullptr);

private:
    bool fits_whole(const zip_stat_t& stat) const;
    const char* inflate_whole(zip_t* archive, zip_uint64_t index, std::string_view entry, const zip_stat_t& stat);
    std::size_t read_compressed(zip_t* archive, zip_uint64_t index, std::string_view entry, std::size_t size);
    void stream(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, std::string_view entry,
        const std::filesystem::path& destination, bool executable, const std::atomic<bool>* stop);

    struct DecompressorDeleter {
        void operator()(libdeflate_decompressor* decompressor) const;
    };

    std::uint64_t whole_entry_limit_;
    std::vector<char> chunk_;
    ScratchBuffer compressed_;
    ScratchBuffer inflated_;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor_;
};

}  // namespace varnow::zip_detail

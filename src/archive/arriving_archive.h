#pragma once

#include "platform/shared_file_reader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

struct zip_error;
struct zip_source;

namespace varnow {

// A zip archive read while it is still being downloaded. Its directory and
// end, fetched ahead of the body, are held in memory; every other byte is read
// from the partial download once the download has put it there, readers
// waiting for it as long as it is on its way.
//
// Reads made of bytes that the download later writes again are void: once the
// download starts over below what may have been read, every reader fails and
// read_as_arrived says no, so the caller extracts the finished file instead.
class ArrivingArchive {
public:
    // `partial` is where the download writes the archive of `size` bytes,
    // and `complete` the name it takes once whole; `end` holds its bytes from
    // `end_offset` to its last.
    ArrivingArchive(std::filesystem::path partial, std::filesystem::path complete, std::uint64_t size,
        std::uint64_t end_offset, std::string end, const std::atomic<bool>& stop);
    ArrivingArchive(const ArrivingArchive&) = delete;
    ArrivingArchive& operator=(const ArrivingArchive&) = delete;

    // The download's side. The body is about to be written from byte
    // `offset` on, the file holding the bytes before it. When a reader may
    // have read beyond `offset`, this voids what was read and returns once no
    // reader holds the file open any more, so that it can be removed and made
    // again.
    void body_starts(std::uint64_t offset);
    // The body that comes is of another archive than the end held in
    // memory: every read is void, as when the download starts over, and
    // returns once no reader holds the file open.
    void other_archive();
    // The file holds the body's first `bytes`.
    void arrived(std::uint64_t bytes);
    // No more bytes are coming: readers waiting for some fail.
    void download_ended();

    // After the download: whether every read was of the archive that arrived
    // as `file`: nothing was voided, and the end held in memory is its end.
    bool read_as_arrived(const std::filesystem::path& file) const;

    // Whether readers fail for want of bytes rather than for what they read:
    // the download ended or was cancelled, or what was read is void.
    bool reading_stopped() const;

    // The extraction failed: readers waiting for bytes give up. This is no
    // reason of reading_stopped's: the failure is the archive's own.
    void stop_reading();

    // Waits until the download has ended, or was cancelled, or `give_up` is set.
    void wait_until_ended_unless(const std::atomic<bool>& give_up);

    // Hands every byte of the archive to `consume` in order, each piece once
    // the download has put it there, the end from memory. False once they
    // will not all come: the download ended short, started over below what
    // was read, or was cancelled, or reading was given up. Whether what was
    // handed over is the file that arrived, read_as_arrived tells afterwards.
    bool read_in_order(const std::function<void(std::string_view)>& consume);

    // A libzip source of the archive for one reader, or null with `error`
    // set. The source belongs to libzip once an archive is opened from it.
    zip_source* open_source(zip_error* error);

private:
    friend class ArrivingSource;

    // Waits until the file holds the first `bytes`; returns how many it holds,
    // or 0 once it never will (the download ended first, was cancelled, or
    // what was read is void).
    std::uint64_t wait_for(std::uint64_t bytes);
    platform::SharedFileReader open_file() const;
    void reader_opened();
    void reader_closed();
    bool voided() const;

    const std::filesystem::path partial_;
    const std::filesystem::path complete_;
    const std::uint64_t size_;
    const std::uint64_t end_offset_;
    const std::string end_;
    const std::atomic<bool>& stop_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t arrived_ = 0;
    bool ended_ = false;
    bool voided_ = false;
    bool reading_given_up_ = false;
    int open_readers_ = 0;
};

}  // namespace varnow

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace varnow {

class HttpSession;

// The most of an archive's end (its directory and end records) held in
// memory ahead of its body. An engine archive's directory takes about 100
// bytes a file; one beyond this is downloaded and extracted the usual way.
inline constexpr std::uint64_t LARGEST_FETCHED_ZIP_END = 16ULL * 1024 * 1024;

// An archive's bytes from `offset` to its last, of `size` bytes in all.
struct FetchedZipEnd {
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::string bytes;
};

// Asks the server with range requests for the end of the archive at `url`,
// `size` bytes long as its HEAD answer said, which named its version
// `validator`: its last bytes, then the rest of its directory when that
// begins earlier, each of that version only ("If-Range"). Nullopt when the
// server answers with anything but the range asked for (a whole answer, as
// for another version, is stopped at once), when no end record is found in
// those bytes, or when the end is larger than LARGEST_FETCHED_ZIP_END. Throws
// RequestError as fetch_range does.
std::optional<FetchedZipEnd> fetch_zip_end(HttpSession& session, const std::string& url, std::uint64_t size,
    const std::string& validator, std::chrono::milliseconds timeout, const std::atomic<bool>& stop);

}  // namespace varnow

#pragma once

#include "transfer/job_events.h"
#include "transfer/range_lanes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnow {

class HttpSession;

// The size of the pieces in which a download is written and reported.
inline constexpr std::size_t DOWNLOAD_PIECE_SIZE = 262144;

// The most a body without an announced length may bring: a server that never
// ends one must not fill the disk.
inline constexpr std::uint64_t DEFAULT_DOWNLOAD_CEILING = 64ULL * 1024 * 1024 * 1024;

struct DownloadOptions {
    std::uint64_t ceiling = DEFAULT_DOWNLOAD_CEILING;
    // The waits before the tries that follow a connection lost or stalled
    // after the server began its answer, one try more than there are waits. A
    // 503 with "Retry-After" takes a try too, waiting as long as it asks but
    // at most `longest_retry_after`. The session's time-out scale applies to
    // every wait.
    std::vector<std::chrono::milliseconds> retry_waits
        = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    std::chrono::milliseconds longest_retry_after = std::chrono::seconds(30);
    // Told once per retry, before its wait: a line for the log, then a short
    // status; `retry_status` is also told `downloading_status` when the next
    // try begins. Either may be left empty.
    std::function<void(const std::string& line)> retry_log;
    std::function<void(const std::string& text)> retry_status;
    std::string downloading_status;
    // Told, before the file is touched, that the body is about to be written
    // from byte `offset` on: the file keeps the bytes before it, and any
    // bytes beyond it that were read are about to change. Told at the start
    // of each try whose answer is used, with 0 also when it starts over.
    std::function<void(std::uint64_t offset)> on_body_start;
    // The version of the file (its strong ETag, else its Last-Modified) that
    // the caller already holds bytes of, such as an archive's end fetched
    // ahead; empty for none. A request from the first byte then asks for that
    // version alone. Should the server hold another, `on_other_version` is
    // told once, before the file is touched, and the download goes on with
    // the file as the server now holds it.
    std::string expected_validator;
    std::function<void()> on_other_version;
    // When a body that the server serves in ranges comes slowly, the rest is
    // fetched over several connections (see fetch_in_lanes).
    LaneSettings lanes;
};

// The options of a long job's download: each retry told to `events` as a log
// line and a status, and `downloading` told again when the next try begins.
DownloadOptions job_download_options(JobEvents& events, std::uint64_t ceiling, const std::string& downloading);

// Streams `url` into `target` piece by piece, never holding the body whole.
// The body goes to partial_download_path(target) first, which becomes
// `target` (replacing what it held) only once the whole body has arrived.
//
// Once one connection has brought the body for a while (lanes.window twice),
// slowly (lanes.slow_below), and much is left (lanes.least_rest), a body with
// a validator that the server serves in ranges continues over several
// connections while that is faster, still written in order.
//
// A partial download that the server tied to a validator (a strong ETag, else
// Last-Modified) is continued: by the tries after a lost connection, and by a
// later call for the same target and address, also in another process. The
// request then asks for the rest with "Range" and "If-Range"; a whole answer
// instead, a range that does not start where the part ends, or one of a file
// of another size than the first answer gave, starts again from the first
// byte. A range that ends short of the file's end, as from a server that caps
// its answers, is continued by a further request. A part without a validator
// is never continued. Should the lanes' ranges not be answered as asked, the
// download goes on over one connection from where the part ends.
//
// After each piece `on_progress` gets the bytes in the file so far and the
// whole length, or 0 for the length when the server announced none; those
// bytes can then be read from the partial file by another handle.
//
// Fails with `cancel_message` at the first piece or wait after `stop` is set,
// or within one of the session's waits when the body has stalled; with the
// server's status when it is 400 or more; before the file is opened when the
// announced length is not a whole number or more than the target's volume has
// free (a DiskSpaceError); when the body grows past its announced length or,
// without one, past the ceiling; with the system's reason when the file cannot
// be written; and with the last try's reason once the retries are spent. The
// partial file is kept after that last kind of failure, and after a failure to
// connect, when it can be continued; after any other failure it is removed and
// `target` is left as it was.
void stream_download(HttpSession& session, const std::string& url, const std::filesystem::path& target,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& on_progress, const std::atomic<bool>& stop,
    const std::string& cancel_message, const DownloadOptions& options = {});

}  // namespace varnow

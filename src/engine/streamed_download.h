#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace varnow {

class HttpSession;

// The size of the pieces in which a download is written and reported.
inline constexpr std::size_t DOWNLOAD_PIECE_SIZE = 262144;

// The most a body without an announced length may bring: a server that never
// ends one must not fill the disk.
inline constexpr std::uint64_t DEFAULT_DOWNLOAD_CEILING = 64ULL * 1024 * 1024 * 1024;

// Where the body of a download to `target` is written until it is whole.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// Streams `url` into `target` piece by piece, never holding the body whole.
// The body goes to partial_download_path(target) first, which becomes
// `target` (replacing what it held) only once the whole body has arrived; on
// any failure the partial file is removed and `target` is left as it was.
// After each piece `on_progress` gets the bytes written so far and the
// announced length, or 0 for the length when the server announced none.
//
// Fails with `cancel_message` at the first piece after `stop` is set, or
// within one of the session's waits when the body has stalled; with
// the server's status when it is 400 or more; before the file is opened when
// the announced length is not a whole number or more than the target's
// volume has free (a DiskSpaceError); when the body grows past its announced
// length or, without one, past `ceiling`; and with the system's reason when
// the file cannot be written.
void stream_download(HttpSession& session, const std::string& url, const std::filesystem::path& target,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& on_progress, const std::atomic<bool>& stop,
    const std::string& cancel_message, std::uint64_t ceiling = DEFAULT_DOWNLOAD_CEILING);

}  // namespace varnow

#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace varnow {

class HttpSession;

// The size of the pieces in which a download is written and reported.
inline constexpr std::size_t DOWNLOAD_PIECE_SIZE = 262144;

// Streams `url` into `target` (replacing what it held) piece by piece, never
// holding the body whole. After each piece `on_fraction` gets the share done,
// capped at 1, when the server announced a length; without one it is never
// called. Fails with `cancel_message` at the first piece after `stop` is set,
// with the server's status when it is 400 or more, before the file is opened
// when the announced length is not a whole number, and with the system's
// reason when the file cannot be written. The file is closed in every case.
void stream_download(HttpSession& session, const std::string& url, const std::filesystem::path& target,
    const std::function<void(double fraction)>& on_fraction, const std::atomic<bool>& stop,
    const std::string& cancel_message);

}  // namespace varnow

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace varnow {

class HttpSession;

// One closed range of a file, asked for on its own.
struct RangeRequest {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // one past the last byte
    std::uint64_t size = 0;  // the whole file's
    // When set, "If-Range" asks for this version of the file only, and an
    // answer naming another version is not the range asked for.
    std::string validator;
    // Over an HTTP/1.1 connection of its own (see HttpSession::get_streamed).
    bool http1 = false;
};

// Bytes [first, end) of the file at `url`, held in memory; `on_piece` is told
// the size of each piece as it arrives. Nullopt when the server answers, but
// with anything else than that range of that version (a whole body, another
// range): the answer is dropped at its headers. Throws RequestError for a
// status of 400 or more, a failed or cut-short transfer, a body longer than
// the range, or once `cancel` is set.
std::optional<std::string> fetch_range(HttpSession& session, const std::string& url, const RangeRequest& range,
    std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
    const std::function<void(std::size_t piece)>& on_piece = {});

}  // namespace varnow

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

// What the server made of a request for a range.
enum class RangeAnswer {
    served,  // the range, or a longer one of which it took what was asked for
    other_version,  // a whole body, another validator or another size: the file is not the one asked of
    other_range,  // the same file, but a range that does not hold the one asked for
};

struct FetchedRange {
    RangeAnswer answer = RangeAnswer::served;
    std::string bytes;  // only when served
};

// Bytes [first, end) of the file at `url`, held in memory; `on_piece` is told
// the size of each piece as it arrives. An answer that starts at the first
// byte asked for but goes on past the range, as some servers send up to the
// file's end, gives the bytes asked for and is closed there. Any other answer
// than the range of that version is dropped at its headers and told by its
// kind. Throws RequestError for a status of 400 or more, a failed or
// cut-short transfer, a body longer than its range, or once `cancel` is set.
FetchedRange fetch_range_answer(HttpSession& session, const std::string& url, const RangeRequest& range,
    std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
    const std::function<void(std::size_t piece)>& on_piece = {});

// fetch_range_answer's bytes; nullopt for an answer of either other kind.
std::optional<std::string> fetch_range(HttpSession& session, const std::string& url, const RangeRequest& range,
    std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
    const std::function<void(std::size_t piece)>& on_piece = {});

}  // namespace varnow

#include "net/range_request.h"

#include "net/http_session.h"
#include "net/resume_fields.h"

#include <string_view>
#include <vector>

namespace varnow {

FetchedRange fetch_range_answer(HttpSession& session, const std::string& url, const RangeRequest& range,
    std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
    const std::function<void(std::size_t)>& on_piece)
{
    const std::uint64_t length = range.end - range.first;
    std::optional<RangeAnswer> refused;
    bool longer = false;  // the answer goes on past the range: closed once the range is in
    bool enough = false;
    std::string bytes;
    const auto on_headers = [&](const HttpResponse& answer) {
        require_success(answer, url);
        const auto content_range = parse_content_range(header_value(answer, "Content-Range").value_or(""));
        const auto validator = resume_validator(answer);
        if (answer.status != 206 || (content_range && content_range->complete_length != range.size)
            || (!range.validator.empty() && validator && *validator != range.validator))
            refused = RangeAnswer::other_version;
        else if (!content_range || content_range->first != range.first || content_range->last + 1 < range.end)
            refused = RangeAnswer::other_range;
        if (refused)
            throw RequestError("Server answered with another part of " + url + " than the one asked for");
        longer = content_range->last + 1 > range.end;
        bytes.reserve(static_cast<std::size_t>(length));
    };
    const auto sink = [&](std::string_view piece) {
        if (bytes.size() + piece.size() > length) {
            if (!longer)
                throw RequestError("Server sent more than the range asked for of " + url);
            piece = piece.substr(0, static_cast<std::size_t>(length - bytes.size()));
        }
        bytes.append(piece);
        if (on_piece)
            on_piece(piece.size());
        if (longer && bytes.size() == length) {
            enough = true;
            throw RequestError("Closing the answer for " + url + " past the range asked for");
        }
    };
    std::vector<std::string> headers {
        "Range: bytes=" + std::to_string(range.first) + "-" + std::to_string(range.end - 1)};
    if (!range.validator.empty())
        headers.push_back("If-Range: " + range.validator);
    try {
        session.get_streamed(url, timeout, on_headers, sink, &cancel, headers, range.http1);
    } catch (const RequestError&) {
        if (refused && !cancel.load())
            return {*refused, {}};
        if (!enough || cancel.load())
            throw;
    }
    if (bytes.size() != length)
        throw RequestError("Server ended a range of " + url + " early");
    return {RangeAnswer::served, std::move(bytes)};
}

std::optional<std::string> fetch_range(HttpSession& session, const std::string& url, const RangeRequest& range,
    std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
    const std::function<void(std::size_t)>& on_piece)
{
    FetchedRange fetched = fetch_range_answer(session, url, range, timeout, cancel, on_piece);
    if (fetched.answer != RangeAnswer::served)
        return std::nullopt;
    return std::move(fetched.bytes);
}

}  // namespace varnow

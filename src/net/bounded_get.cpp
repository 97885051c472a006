/*
 * Collects a streamed response into a body of bounded size, checking the announced length first
 * and then each piece before it is stored.
 */
#include "net/bounded_get.h"

#include <string_view>
#include <utility>

namespace varnow {

BodyTooLarge::BodyTooLarge(const std::string& url, std::uint64_t limit)
    : RequestError("The answer from " + url + " is larger than " + std::to_string(limit) + " bytes")
{
}

HttpResponse get_bounded(
    HttpSession& session, const std::string& url, std::chrono::milliseconds timeout, std::uint64_t limit)
{
    std::string body;
    bool keep = true;
    bool too_large = false;
    const auto refuse = [&] {
        too_large = true;
        throw BodyTooLarge(url, limit);
    };
    try {
        HttpResponse response = session.get_streamed(
            url, timeout,
            [&](const HttpResponse& headers) {
                // Decided before any piece arrives; for an error status the pieces are then
                // skipped and the body stays empty.
                keep = headers.status < 400;
                if (keep && headers.content_length && *headers.content_length > limit)
                    refuse();
            },
            [&](std::string_view piece) {
                if (!keep)
                    return;
                // Subtracting cannot wrap, since the body never grows past the limit. With limit
                // 10 and 8 bytes held, a piece of 3 exceeds the remaining 2 and is refused.
                if (piece.size() > limit - body.size())
                    refuse();
                body.append(piece);
            });
        response.body = std::move(body);
        return response;
    } catch (const RequestError&) {
        // The session passes what a callback threw on as a RequestError of its own.
        if (too_large)
            throw BodyTooLarge(url, limit);
        throw;
    }
}

}  // namespace varnow

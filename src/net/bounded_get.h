#pragma once

#include "net/http_session.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace varnow {

// A body longer than its caller allows. The transfer ended as soon as that was
// known, without the rest of the body.
class BodyTooLarge : public RequestError {
public:
    BodyTooLarge(const std::string& url, std::uint64_t limit);
};

// HttpSession::get for a body of at most `limit` bytes: a longer one throws
// BodyTooLarge once its Content-Length announces it, or once the byte past the
// bound arrives when there is none. A response with a status of 400 or more
// comes back without its body, whatever its length, so that an error page is
// never taken for a body that is too large.
HttpResponse get_bounded(
    HttpSession& session, const std::string& url, std::chrono::milliseconds timeout, std::uint64_t limit);

}  // namespace varnow

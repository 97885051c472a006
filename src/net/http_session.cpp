#include "net/http_session.h"

namespace varnow {

HttpSession::HttpSession(HttpSessionOptions options)
    : options_(std::move(options))
{
}

void HttpSession::close() noexcept
{
    closed_.store(true);
}

}  // namespace varnow

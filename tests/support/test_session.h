#pragma once

#include "net/http_session.h"
#include "support/test_servers.h"

#include <memory>

namespace varnow::test {

// A session that trusts the test servers' certificate, to share between a
// test's jobs as the window shares its own.
inline std::shared_ptr<HttpSession> test_servers_session()
{
    HttpSessionOptions options;
    options.ca_bundle = ca_bundle();
    return std::make_shared<HttpSession>(std::move(options));
}

}  // namespace varnow::test

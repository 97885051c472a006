// A libcurl that cannot be opened fails each request with a message that
// names it, and the next request tries again.
#include "net/curl_library.h"
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CurlLibraryMissingTest, EveryAttemptFailsWithTheLibraryAndTheReason)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            varnow::curl_library();
            ADD_FAILURE() << "a library that does not exist was opened";
        } catch (const varnow::RequestError& e) {
            const std::string message = e.what();
            const std::string start = "Could not set up the HTTP client: " VARNOW_CURL_SONAME " could not be loaded: ";
            EXPECT_EQ(message.rfind(start, 0), 0U) << message;
            EXPECT_GT(message.size(), start.size()) << "the loader's reason is kept";
        }
    }
}

}  // namespace

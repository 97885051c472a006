// A library that cannot be opened fails each use with a message that names
// it, and the next use tries again.
#include "archive/zip_extract.h"
#include "archive/zip_library.h"
#include "net/curl_library.h"
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Calls open twice, since a failure must not be remembered as a success. An exception of another
// type is not caught here and fails the test.
template <typename Error> void expect_failures(const std::function<void()>& open, const std::string& start)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            open();
            // Records the failure without leaving the function, so the second attempt still runs.
            ADD_FAILURE() << "a library that does not exist was opened";
        } catch (const Error& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only there, which makes this a prefix
            // test.
            EXPECT_EQ(message.rfind(start, 0), 0U) << message;
            EXPECT_GT(message.size(), start.size()) << "the loader's reason is kept";
        }
    }
}

TEST(LazyLibrariesMissingTest, EveryAttemptFailsWithTheLibraryAndTheReason)
{
    // The library name is a string literal macro, joined to its neighbours at compile time.
    expect_failures<varnow::RequestError>([] { varnow::curl_library(); },
        "Could not set up the HTTP client: " VARNOW_CURL_SONAME " could not be loaded: ");
    expect_failures<varnow::ExtractError>([] { varnow::zip_library(); },
        "Could not open the archive reader: " VARNOW_ZIP_SONAME " could not be loaded: ");
}

}  // namespace

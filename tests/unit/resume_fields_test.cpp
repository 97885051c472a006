// The response fields that continuing a download reads.
#include "net/http_session.h"
#include "net/resume_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Both ends of the range are inclusive, so the last byte must lie below the total: 100-999 fits a
// file of 1000 bytes and is refused for one of 999. A "*" for the total still yields a range, with
// complete_length left empty.
TEST(ResumeFieldsTest, ContentRangeIsReadOnlyInItsOneByteForm)
{
    struct Case {
        std::string value;
        std::optional<varnow::ContentRange> expected;
    };
    // The fourth row sits at the edge of 64 bits: a total of 18446744073709551615 allows a last
    // byte one below it. One more than that total, as in the "too large" row, must be refused and
    // not wrap round to 0.
    const Case cases[] = {
        {"bytes 100-999/1000", varnow::ContentRange {100, 999, 1000}},
        {"bytes 0-0/1", varnow::ContentRange {0, 0, 1}},
        {"bytes 5-9/*", varnow::ContentRange {5, 9, std::nullopt}},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
            varnow::ContentRange {18446744073709551614ULL, 18446744073709551614ULL, 18446744073709551615ULL}},
        {"bytes 100-999/999", std::nullopt},  // ends past the file
        {"bytes 10-9/100", std::nullopt},  // ends before it starts
        {"bytes */1000", std::nullopt},  // the form of a 416
        {"items 0-9/10", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes 0-9/ten", std::nullopt},
        {"bytes 0-18446744073709551616/*", std::nullopt},  // too large to hold
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto range = varnow::parse_content_range(c.value);
        // ASSERT, not EXPECT: it leaves the test on a mismatch, so inside the branch below both
        // optionals are known to hold a value.
        ASSERT_EQ(range.has_value(), c.expected.has_value());
        if (range) {
            EXPECT_EQ(range->first, c.expected->first);
            EXPECT_EQ(range->last, c.expected->last);
            EXPECT_EQ(range->complete_length, c.expected->complete_length);
        }
    }
}

// The current time is passed in, so a date gives the same wait on each run: 08:50:07 against a now
// of 08:49:37 is 30 seconds.
TEST(ResumeFieldsTest, RetryAfterIsSecondsOrAnHttpDate)
{
    // 1994-11-06 08:49:37 UTC.
    const auto now = std::chrono::system_clock::time_point(784111777s);
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> expected;
    };
    // Waits are clamped at both ends: a past date gives 0s, not a negative wait, and a longer one
    // gives 86400s. An empty result means the field could not be read, which callers can tell
    // apart from "retry at once" (0s).
    const Case cases[] = {
        {"0", 0s},
        {"120", 120s},
        {"99999999999", 86400s},  // a day is as long as any wait gets
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86400s},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
        {"Sat, 01 Jan 1994 00:00:00 GMT", 0s},  // already past
        {"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // an obsolete form
        {"Sun, 06 Foo 1994 08:50:07 GMT", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(varnow::parse_retry_after(c.value, now), c.expected);
    }
}

TEST(ResumeFieldsTest, TheValidatorIsAStrongETagElseLastModifiedWhenThereIsNoETag)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> expected;
    };
    const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
    // An ETag that is present but weak or malformed blocks the fallback to Last-Modified, in
    // whichever order the two headers come. An ETag with an empty value counts as absent, so there
    // the date is used. Header names match in any letter case.
    const Case cases[] = {
        {{{"ETag", "\"5f-a\""}, {"Last-Modified", modified}}, "\"5f-a\""},
        {{{"etag", "\"5f-a\""}}, "\"5f-a\""},
        // A weak tag does not stand for the bytes, and If-Range may not
        // carry a date where the server tags its files.
        {{{"ETag", "W/\"5f-a\""}, {"Last-Modified", modified}}, std::nullopt},
        {{{"Last-Modified", modified}, {"ETag", "W/\"5f-a\""}}, std::nullopt},
        {{{"ETag", "W/\"5f-a\""}}, std::nullopt},
        {{{"ETag", "unquoted"}, {"Last-Modified", modified}}, std::nullopt},
        {{{"ETag", "\"open"}, {"Last-Modified", modified}}, std::nullopt},
        {{{"ETag", "unquoted"}}, std::nullopt},
        {{{"Last-Modified", modified}}, modified},
        {{{"ETag", ""}, {"Last-Modified", modified}}, modified},
        {{{"Content-Length", "5"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        varnow::HttpResponse response;
        response.headers = c.headers;
        // The headers are a list of pairs, not a string, so PrintToString spells them out to show
        // which row failed.
        EXPECT_EQ(varnow::resume_validator(response), c.expected) << ::testing::PrintToString(c.headers);
    }
}

}  // namespace

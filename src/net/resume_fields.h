#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnow {

struct HttpResponse;

// A 206 answer's "Content-Range: bytes FIRST-LAST/LENGTH"; LENGTH may be "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete_length;
};

// Nothing for any other form, a range that ends before it starts, or one
// that ends at or past the complete length.
std::optional<ContentRange> parse_content_range(std::string_view value);

// How long "Retry-After" asks a client to wait from `now`: whole seconds, or
// an HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"); a date already
// past is no wait. Nothing for anything else.
std::optional<std::chrono::seconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now);

// What tells whether the file behind an address is still the one a part was
// downloaded of, as "If-Range" takes it: a strong ETag, else Last-Modified
// when the answer has no ETag at all. A weak ETag cannot stand for the bytes,
// and a date may not stand in for it: with one, there is none.
std::optional<std::string> resume_validator(const HttpResponse& response);

}  // namespace varnow

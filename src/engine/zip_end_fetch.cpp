/*
 * Fetches the end of a remote archive, from its central directory on, with at most two HTTP range
 * requests. The first takes the last bytes, in which zip_directory_start looks for the directory;
 * if that begins earlier, the second takes the bytes in between. A nullopt means that the end
 * cannot be had this way, while a broken or stopped transfer throws.
 */
#include "engine/zip_end_fetch.h"

#include "engine/zip_directory_start.h"
#include "net/http_session.h"
#include "net/resume_fields.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace varnow {

namespace {

// Bytes [from, to) of the archive, or nullopt when the server answers with
// anything else.
std::optional<std::string> fetch_range(HttpSession& session, const std::string& url, std::uint64_t from,
    std::uint64_t to, std::uint64_t size, std::chrono::milliseconds timeout, const std::atomic<bool>& stop)
{
    // Tells a refusal by on_headers from the other request errors, which arrive as the same
    // exception type.
    bool other_answer = false;
    std::string bytes;
    const auto on_headers = [&](const HttpResponse& answer) {
        // The header names the last byte itself while to is one past it: [100, 200) is answered by
        // 100-199. Comparing the complete length also catches an archive whose size is not the
        // expected one.
        const auto range = parse_content_range(header_value(answer, "Content-Range").value_or(""));
        if (answer.status != 206 || !range || range->first != from || range->last + 1 != to
            || range->complete_length != size) {
            other_answer = true;
            throw RequestError("Server did not answer with the range asked for of " + url);
        }
        bytes.reserve(static_cast<std::size_t>(to - from));
    };
    const auto sink = [&](std::string_view piece) {
        if (bytes.size() + piece.size() > to - from)
            throw RequestError("Server sent more than the range asked for of " + url);
        bytes.append(piece);
    };
    const std::vector<std::string> headers {
        "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to - 1),
    };
    try {
        session.get_streamed(url, timeout, on_headers, sink, &stop, headers);
    } catch (const RequestError&) {
        // A stop wins over an unfitting answer, so that a cancel reaches the caller as an
        // exception and not as nullopt.
        if (other_answer && !stop.load())
            return std::nullopt;
        throw;
    }
    if (bytes.size() != to - from)
        throw RequestError("Server ended the range of " + url + " early");
    return bytes;
}

}  // namespace

std::optional<FetchedZipEnd> fetch_zip_end(HttpSession& session, const std::string& url, std::uint64_t size,
    std::chrono::milliseconds timeout, const std::atomic<bool>& stop)
{
    if (size == 0)
        return std::nullopt;
    // The min keeps the subtraction from wrapping: an archive smaller than the search length gets
    // offset 0 and is fetched whole.
    FetchedZipEnd end {size, size - std::min(size, ZIP_END_SEARCH_BYTES), {}};
    std::optional<std::string> last = fetch_range(session, url, end.offset, size, size, timeout, stop);
    if (!last)
        return std::nullopt;
    end.bytes = std::move(*last);
    const std::optional<std::uint64_t> directory = zip_directory_start(end.bytes, end.offset, size);
    // Tested before the second request, so that an end over the limit is not fetched.
    if (!directory || size - *directory > LARGEST_FETCHED_ZIP_END)
        return std::nullopt;
    if (*directory < end.offset) {
        std::optional<std::string> before = fetch_range(session, url, *directory, end.offset, size, timeout, stop);
        if (!before)
            return std::nullopt;
        // Bytes and offset change together, so that the first byte held is still the one at offset
        // in the archive.
        end.bytes.insert(0, *before);
        end.offset = *directory;
    }
    return end;
}

}  // namespace varnow

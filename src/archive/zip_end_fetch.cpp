/*
 * Fetches an archive's tail, locates the directory in it, and makes a second request only for the
 * part of the directory that begins earlier.
 */
#include "archive/zip_end_fetch.h"

#include "archive/zip_directory_start.h"
#include "net/range_request.h"

#include <algorithm>

namespace varnow {

std::optional<FetchedZipEnd> fetch_zip_end(HttpSession& session, const std::string& url, std::uint64_t size,
    const std::string& validator, std::chrono::milliseconds timeout, const std::atomic<bool>& stop)
{
    if (size == 0)
        return std::nullopt;
    // An archive shorter than the search length is fetched whole, from offset 0.
    FetchedZipEnd end {size, size - std::min(size, ZIP_END_SEARCH_BYTES), {}};
    std::optional<std::string> last
        = fetch_range(session, url, {end.offset, size, size, validator, false}, timeout, stop);
    if (!last)
        return std::nullopt;
    end.bytes = std::move(*last);
    const std::optional<std::uint64_t> directory = zip_directory_start(end.bytes, end.offset, size);
    // zip_directory_start gives an offset below `size`, so this cannot wrap.
    if (!directory || size - *directory > LARGEST_FETCHED_ZIP_END)
        return std::nullopt;
    if (*directory < end.offset) {
        std::optional<std::string> before
            = fetch_range(session, url, {*directory, end.offset, size, validator, false}, timeout, stop);
        if (!before)
            return std::nullopt;
        // Put in front so that `bytes` stays one unbroken run up to the archive's end.
        end.bytes.insert(0, *before);
        end.offset = *directory;
    }
    return end;
}

}  // namespace varnow

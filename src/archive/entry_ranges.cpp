#include "archive/entry_ranges.h"

#include "archive/sparse_archive.h"
#include "archive/zip_directory_start.h"
#include "archive/zip_end_fetch.h"
#include "archive/zip_extract.h"
#include "net/range_request.h"
#include "platform/path_text.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// As long as a download waits for more of a body before it counts as stalled.
constexpr std::chrono::milliseconds RANGE_TIMEOUT {20000};
// Ranges are held in memory until written to the store; a large entry is
// fetched in pieces of this size.
constexpr std::uint64_t RANGE_PIECE = 4 * 1024 * 1024;

struct Span {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Each wanted entry reaches from its local header to the next entry's, or to
// the directory: that holds its header, name, extra field, data and data
// descriptor whatever their sizes, which only the local header would tell.
// Bytes from `held_from` on are at hand already. Neighbours become one span.
std::vector<Span> entry_spans(const std::vector<std::uint64_t>& offsets, const std::vector<std::uint64_t>& wanted,
    std::uint64_t directory_start, std::uint64_t held_from)
{
    std::vector<std::uint64_t> starts = offsets;
    std::sort(starts.begin(), starts.end());
    std::vector<Span> spans;
    for (const std::uint64_t index : wanted) {
        const std::uint64_t first = offsets[index];
        const auto next = std::upper_bound(starts.begin(), starts.end(), first);
        const std::uint64_t end = std::min(next == starts.end() ? directory_start : *next, held_from);
        if (first < end)
            spans.push_back({first, end});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> joined;
    for (const Span& span : spans) {
        if (!joined.empty() && span.first <= joined.back().end)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    }
    return joined;
}

}  // namespace

RangeFetch stage_by_ranges(const EntryRangesRequest& request, const DirectoryCheck& expected_directory,
    const std::vector<fs::path>& files, const fs::path& target, JobEvents& events, const std::string& cancel_message)
{
    const std::atomic<bool>& stop = events.stop_flag();
    HttpSession& session = *request.session;
    std::optional<FetchedZipEnd> end
        = fetch_zip_end(session, request.url, request.size, request.validator, RANGE_TIMEOUT, stop);
    if (!end)
        return RangeFetch::not_served;
    const std::optional<ZipDirectoryPlace> place = zip_directory_place(end->bytes, end->offset, request.size);
    const std::optional<std::vector<std::uint64_t>> offsets
        = place ? zip_local_header_offsets(end->bytes, end->offset, *place) : std::nullopt;
    // A directory this reader cannot follow is left to the whole download.
    if (!offsets)
        return RangeFetch::not_served;

    const std::uint64_t held_from = end->offset;
    SparseArchive sparse(request.store, request.size, held_from, std::move(end->bytes));
    const ArchiveSource source {
        path_from_utf8(request.url), [&sparse](zip_error* error) { return sparse.open_source(error); }, {}};
    const std::vector<ListedFile> listed = listed_files(source);
    if (!expected_directory(listed))
        return RangeFetch::other_archive;

    std::map<std::u8string, std::uint64_t> index_of;
    for (const ListedFile& file : listed)
        index_of.emplace(file.relative.generic_u8string(), file.index);
    std::vector<std::uint64_t> wanted;
    for (const fs::path& file : files) {
        const std::uint64_t index = index_of.at(file.generic_u8string());
        if (index >= offsets->size())
            return RangeFetch::not_served;
        wanted.push_back(index);
    }

    const std::vector<Span> spans = entry_spans(*offsets, wanted, place->start, held_from);
    std::uint64_t total = 0;
    for (const Span& span : spans)
        total += span.end - span.first;
    std::uint64_t done = 0;
    events.progress(0, total);
    for (const Span& span : spans) {
        for (std::uint64_t first = span.first; first < span.end; first += RANGE_PIECE) {
            const RangeRequest range {
                first, std::min(span.end, first + RANGE_PIECE), request.size, request.validator, false};
            const std::optional<std::string> bytes
                = fetch_range(session, request.url, range, RANGE_TIMEOUT, stop, [&](std::size_t piece) {
                      done += piece;
                      events.progress(done, total);
                  });
            if (!bytes)
                return RangeFetch::not_served;
            sparse.add(first, *bytes);
        }
    }
    extract_zip_files(source, target, files, stop, cancel_message);
    return RangeFetch::staged;
}

}  // namespace varnow

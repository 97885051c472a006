#pragma once

#include "archive/zip_extract.h"
#include "transfer/job_events.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnow {

class HttpSession;

// What fetching single entries of an archive by range came to.
enum class RangeFetch {
    staged,  // the files are extracted in the target folder
    not_served,  // the server answered with something other than a range
    other_archive,  // the archive's directory is not the one expected
};

struct EntryRangesRequest {
    std::shared_ptr<HttpSession> session;
    std::string url;
    std::uint64_t size = 0;  // the archive's, as the server announced it
    std::string validator;  // for "If-Range"; empty for none
    std::filesystem::path store;  // a scratch file for the fetched bytes
};

// Whether an archive's directory, as listed_files lists it, is that of the
// archive the caller wants entries of.
using DirectoryCheck = std::function<bool(const std::vector<ListedFile>&)>;

// Fetches the archive's end, checks its directory with `expected_directory`, then
// fetches only the entries of `files` (local header and data, neighbours
// joined into one request) and extracts them into `target` as
// extract_zip_files does, telling the bytes fetched as progress. Throws
// RequestError for a failed request, ExtractError for bytes that do not
// inflate to what the directory lists, and `cancel_message` once the stop
// flag is set.
RangeFetch stage_by_ranges(const EntryRangesRequest& request, const DirectoryCheck& expected_directory,
    const std::vector<std::filesystem::path>& files, const std::filesystem::path& target, JobEvents& events,
    const std::string& cancel_message);

}  // namespace varnow

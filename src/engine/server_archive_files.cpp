#include "engine/server_archive_files.h"

#include "archive/sparse_archive.h"
#include "archive/zip_end_fetch.h"
#include "archive/zip_extract.h"
#include "engine/install_manifest.h"
#include "net/http_session.h"
#include "net/resume_fields.h"
#include "platform/path_text.h"
#include "storage/product.h"
#include "transfer/streamed_download.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds REQUEST_TIMEOUT {20000};

std::vector<std::string> paths_of(const std::vector<ListedFile>& listed)
{
    std::vector<std::string> paths;
    for (const ListedFile& file : listed)
        paths.push_back(manifest_path_text(file.relative));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::optional<std::vector<std::string>> files_from_directory(
    const EngineInstallRequest& request, const std::atomic<bool>& stop)
{
    std::optional<HttpResponse> head;
    try {
        head = request.session->head(request.url, REQUEST_TIMEOUT, &stop);
    } catch (const RequestError&) {
        if (stop.load())
            throw;
        return std::nullopt;
    }
    if (head->status != 200 || !head->content_length || header_value(*head, "Accept-Ranges").value_or("") == "none")
        return std::nullopt;
    std::optional<FetchedZipEnd> end = fetch_zip_end(*request.session, request.url, *head->content_length,
        resume_validator(*head).value_or(""), REQUEST_TIMEOUT, stop);
    if (!end)
        return std::nullopt;
    const SparseArchive sparse(repair_download_path(request), end->size, end->offset, std::move(end->bytes));
    const ArchiveSource source {
        path_from_utf8(request.url), [&sparse](zip_error* error) { return sparse.open_source(error); }, {}};
    return paths_of(listed_files(source));
}

}  // namespace

std::vector<std::string> server_archive_files(
    const EngineInstallRequest& request, JobEvents& events, const std::string& cancel_message)
{
    const std::atomic<bool>& stop = events.stop_flag();
    if (std::optional<std::vector<std::string>> files = files_from_directory(request, stop))
        return std::move(*files);

    const fs::path archive = request.download_path(ENGINE_NAME);
    const DownloadOptions options
        = job_download_options(events, request.download_ceiling, "Downloading " + request.version + "…");
    events.status(options.downloading_status);
    download_archive(request, archive, events, cancel_message, options);
    try {
        return paths_of(listed_files(archive));
    } catch (...) {
        // Not an archive: of no use to anyone.
        std::error_code ec;
        fs::remove(archive, ec);
        throw;
    }
}

}  // namespace varnow

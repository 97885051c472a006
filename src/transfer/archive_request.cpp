#include "transfer/archive_request.h"

#include "net/http_session.h"
#include "platform/path_text.h"
#include "storage/product.h"

namespace varnow {

std::filesystem::path ArchiveRequest::download_path(std::string_view product) const
{
    const std::filesystem::path scratch = storage._scratch_dir();
    _safe_mkdir(scratch);
    return scratch / path_from_utf8(download_file_name(product, version));
}

void download_archive(const ArchiveRequest& request, const std::filesystem::path& target, JobEvents& events,
    const std::string& cancel_message, const DownloadOptions& options)
{
    stream_download(
        *request.session, request.url, target,
        [&events](std::uint64_t done, std::uint64_t total) { events.progress(done, total); }, events.stop_flag(),
        cancel_message, options);
}

}  // namespace varnow

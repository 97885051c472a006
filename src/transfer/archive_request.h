#pragma once

#include "storage/locations.h"
#include "transfer/job_events.h"
#include "transfer/streamed_download.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace varnow {

class HttpSession;

// What every job that downloads the archive of a version carries, the engine's
// installs and the launcher's update alike. Held by value: the job may outlive
// the window that started it.
struct ArchiveRequest {
    std::string version;
    std::string url;  // the version's archive on the server
    StorageLocations storage;
    std::shared_ptr<HttpSession> session;
    std::uint64_t download_ceiling = DEFAULT_DOWNLOAD_CEILING;

    // Where the archive of `product` at this version is downloaded to, in
    // the scratch folder, which is made when missing.
    std::filesystem::path download_path(std::string_view product) const;
};

// Downloads the request's archive to `target` (see stream_download), telling
// each piece to `events` as progress.
void download_archive(const ArchiveRequest& request, const std::filesystem::path& target, JobEvents& events,
    const std::string& cancel_message, const DownloadOptions& options);

}  // namespace varnow

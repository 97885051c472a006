#pragma once

#include "transfer/archive_request.h"
#include "transfer/job_events.h"
#include "trust/archive_trust.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnow {

inline constexpr std::uint64_t EXTRACT_WHILE_DOWNLOADING_FROM = 4 * 1024 * 1024;

// How the server's catalogue of archives names the archive of an engine version.
inline std::string engine_archive_name(const std::string& version)
{
    return "varnow-engine/" + version + ".zip";
}

// What an engine install needs beyond the archive's download.
struct EngineInstallRequest : ArchiveRequest {
    // Archives of at least this size are extracted while they download when
    // the server serves ranges of them; smaller ones gain less than the
    // requests for their end cost.
    std::uint64_t extract_while_downloading_from = EXTRACT_WHILE_DOWNLOADING_FROM;
    // The server's catalogue that the archive is checked against.
    ArchiveTrust trust {};
    // The install's manifest then also holds each file's SHA-256, so that a
    // repair, which fetches single files and cannot check the archive's
    // hash, still accepts only the signed bytes. Always so for an archive
    // that a signed catalogue vouched for.
    bool record_file_hashes = false;
};

struct EngineInstalled {
    std::filesystem::path version_dir;
    // The engine's executable in it, when the search found one.
    std::optional<std::filesystem::path> executable;
};

// Installs one engine version from its archive: checks that the version can
// name a folder, asks the server whether the archive is there (a server that
// does not answer the question may still serve it), downloads it to the
// scratch folder, extracts it in the engines folder's staging folder and puts
// the whole folder in place of the version's, then searches it for the
// engine. When the server serves ranges of the archive, its directory is
// fetched first and each entry is extracted as soon as its bytes have arrived;
// should the server's file change under the download, the finished file is
// extracted again. Tells "Downloading <version>…" and "Extracting…" as its status and
// each piece of the download as progress; fails with "Install cancelled." once
// the stop flag is set, during the check, during the download or before the
// next entry of the extraction. A connection lost during the download is tried
// again, each retry told as a log line and a status, and a download that
// still fails keeps what arrived for the next install of the version to
// continue (see stream_download). On any failure the previous install of the
// version is left as it was and nothing of this one stays in the staging
// folder, nor its downloaded archive (a cancelled install also removes the
// partial one). The installed files are recorded in the version's manifest
// (engine/install_record.h).
EngineInstalled install_engine_archive(EngineInstallRequest request, JobEvents& events);

}  // namespace varnow

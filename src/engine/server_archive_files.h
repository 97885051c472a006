#pragma once

#include "engine/engine_install.h"
#include "storage/product.h"
#include "transfer/job_events.h"

#include <filesystem>
#include <string>
#include <vector>

namespace varnow {

// Where a repair keeps the pieces of the server's archive it fetched by range:
// the directory read to list its files, and the entries of damaged files.
inline std::filesystem::path repair_download_path(const EngineInstallRequest& request)
{
    return std::filesystem::path(request.download_path(ENGINE_NAME)) += ".repair";
}

// The files of the server's archive of `request.version`, as manifests spell
// their paths, sorted: from the archive's directory alone where the server
// serves ranges of it, else from the whole archive, downloaded as an install
// downloads it. Throws as the requests or the archive reader do, and
// `cancel_message` once the stop flag is set.
std::vector<std::string> server_archive_files(
    const EngineInstallRequest& request, JobEvents& events, const std::string& cancel_message);

}  // namespace varnow

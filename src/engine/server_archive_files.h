#pragma once

#include "engine/engine_install.h"
#include "transfer/job_events.h"

#include <string>
#include <vector>

namespace varnow {

// The files of the server's archive of `request.version`, as manifests spell
// their paths, sorted: from the archive's directory alone where the server
// serves ranges of it, else from the whole archive, downloaded as an install
// downloads it. Throws as the requests or the archive reader do, and
// `cancel_message` once the stop flag is set.
std::vector<std::string> server_archive_files(
    const EngineInstallRequest& request, JobEvents& events, const std::string& cancel_message);

}  // namespace varnow

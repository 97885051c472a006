#pragma once

#include "selfupdate/hand_off.h"
#include "transfer/archive_request.h"
#include "transfer/job_events.h"
#include "trust/archive_trust.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace varnow {

namespace platform {
class Platform;
}

// What a launcher update needs beyond the archive's download.
struct LauncherUpdateRequest : ArchiveRequest {
    std::shared_ptr<platform::Platform> platform;
    // What is replaced and who waits for whom: the program as it was started,
    // its file as the system names it, and its process.
    std::filesystem::path argv0;
    std::filesystem::path running_executable;
    long long pid = 0;
    // The server's catalogue that the archive is checked against.
    ArchiveTrust trust {};
};

// Downloads the launcher's archive of `version` to the scratch folder, extracts
// it into stage_<version> there, picks the executable to start afterwards,
// writes the updater's files to TEMP's VarnowLauncher/tmp and hands off to the
// updater. Reports each piece of the download as progress and logs
// "Update staged. Restarting into the new launcher…" before the hand-off;
// fails with "Update cancelled." once the stop flag is set before the updater's
// files are written, and then removes the download and the staging folder.
// Returns how the hand-off ended.
HandOff stage_launcher_update(LauncherUpdateRequest request, JobEvents& events);

}  // namespace varnow

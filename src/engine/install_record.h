#pragma once

#include "storage/locations.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace varnow {

// What an install needs to record the files it puts in place.
struct InstallRecording {
    StorageLocations storage;
    std::string version;
    std::string url;
    std::filesystem::path archive;  // the downloaded archive, whole
    bool file_hashes = false;  // also each file's SHA-256
    std::string cancel_message;
    std::function<void(const std::string& line)> log;
};

// Puts an extracted version folder in place by `put_in_place` and records
// its files (engine/install_manifest.h). The manifest is made from the
// archive's directory first, with the SHA-256 of each file read back from
// `staged` when asked; then the version's old manifest goes, the folder is
// swapped, and the new manifest is written. A crash between leaves no
// manifest rather than one of another install. A manifest that cannot be
// written once the folder is in place costs only the later checks, so that
// is a log line and not a failed install. Fails with `cancel_message` when
// `stop` is set while the files are read back.
void put_in_place_recorded(const InstallRecording& recording, const std::filesystem::path& staged,
    const std::atomic<bool>& stop, const std::function<void()>& put_in_place);

}  // namespace varnow

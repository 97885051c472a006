#pragma once

#include "engine/install_manifest.h"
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
    bool signed_catalogue = false;  // a signed catalogue vouched for the archive
};

// The manifest of the archive's files as they were extracted into `staged`:
// their paths, sizes and CRC-32s from its directory, and the SHA-256 of each
// read back from `staged` when asked. Fails with the recording's cancel
// message when `stop` is set while the files are read back.
InstallManifest manifest_of_archive(
    const InstallRecording& recording, const std::filesystem::path& staged, const std::atomic<bool>& stop);

// Writes `manifest` as the version's record once its files are in place. A
// record that cannot be written costs only the later checks, so that is a log
// line and not a failed install; the old record is then removed, since it
// describes other files.
void record_installed_files(const InstallRecording& recording, const InstallManifest& manifest);

// Puts an extracted version folder in place by `put_in_place` and records
// its files (engine/install_manifest.h). The manifest is made first; the
// version's old one is replaced only once `put_in_place` has succeeded, so a
// swap that fails leaves the old folder together with its own record.
void put_in_place_recorded(const InstallRecording& recording, const std::filesystem::path& staged,
    const std::atomic<bool>& stop, const std::function<void()>& put_in_place);

}  // namespace varnow

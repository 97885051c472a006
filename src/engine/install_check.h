#pragma once

#include "engine/install_manifest.h"
#include "storage/locations.h"
#include "transfer/job_events.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

inline constexpr std::string_view VERIFY_CANCELLED = "Verify cancelled.";
// What the settings show for a version without a usable manifest.
inline constexpr std::string_view NOT_RECORDED_TEXT
    = "This version was installed before installs were recorded, so it cannot be checked. Repair asks before putting "
      "the server's archive over it.";

struct VerifyRequest {
    std::string version;
    StorageLocations storage;
};

// How an installed version compares with its manifest. Paths are relative
// to the version folder as the manifest spells them, sorted.
struct InstallCheck {
    bool recorded = false;  // false: no usable manifest, nothing was checked
    std::vector<std::string> changed;  // there, but other bytes, another size, or not a plain file
    std::vector<std::string> missing;

    bool intact() const { return recorded && changed.empty() && missing.empty(); }
};

// Checks every file the version's manifest lists for existence, size and
// CRC-32, and SHA-256 where the manifest holds it, telling the bytes read
// as progress. Files the manifest does not list (settings or logs the engine
// wrote) are not looked at. Fails with VERIFY_CANCELLED once the stop flag
// is set.
InstallCheck verify_install(VerifyRequest request, JobEvents& events);

// The version's manifest, or nullopt when there is none or it cannot be used,
// which is told as a log line with the reason.
std::optional<InstallManifest> usable_manifest(
    const StorageLocations& storage, const std::string& version, JobEvents& events);

// The check of verify_install on a manifest at hand; fails with
// `cancel_message` once the stop flag is set.
InstallCheck check_installed_files(const InstallManifest& manifest, const std::filesystem::path& version_dir,
    JobEvents& events, const std::string& cancel_message);

}  // namespace varnow

#pragma once

#include "engine/engine_install.h"
#include "engine/job_events.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

inline constexpr std::string_view REPAIR_CANCELLED = "Repair cancelled.";

// A repair needs what installing the version again needs, since that is what
// it falls back to; whatever an install learns to check, the fallback checks.
using RepairRequest = EngineInstallRequest;

enum class RepairWay {
    nothing_to_repair,  // every recorded file was intact
    ranges,  // only the damaged files' entries were fetched
    whole_archive,  // the server serves no ranges: the archive was downloaded
    reinstalled,  // no usable manifest, or the server's archive is another one now
};

struct RepairResult {
    RepairWay way = RepairWay::nothing_to_repair;
    // The files put back, relative to the version folder, sorted; empty
    // after a reinstall, which replaces the folder whole.
    std::vector<std::string> repaired;
    std::optional<EngineInstalled> reinstalled;
};

// Checks the version as verify_install does and puts back only the changed
// and missing files, from the archive the manifest was made of.
//
// When the server serves ranges of the archive, its directory and then the
// bytes of just those entries are fetched, with "If-Range" so that all come
// from one version of the file; otherwise the whole archive is downloaded as
// an install downloads it. Either way the archive must be the one installed
// from: its size and, for every recorded file, the size and CRC-32 its
// directory lists must match the manifest. When they do not, the version on
// the server has changed, and the version is installed again whole, as it
// is when there is no usable manifest.
//
// Each entry is inflated into the engines folder's staging folder and
// checked against its CRC-32 (and the recorded SHA-256, for a signed
// install); bytes that fail are refused and the repair fails without having
// touched the version folder. Only once every file is staged and checked is
// each moved into place, so no file is ever half-written in place.
// Fails with REPAIR_CANCELLED once the stop flag is set.
RepairResult repair_install(RepairRequest request, JobEvents& events);

}  // namespace varnow

#pragma once

#include "engine/engine_install.h"
#include "transfer/job_events.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

inline constexpr std::string_view REPAIR_CANCELLED = "Repair cancelled.";

// A repair needs what installing the version needs, since putting the
// server's archive over the version is where it may end.
struct RepairRequest : EngineInstallRequest {
    // The user agreed to put the server's archive over the version when
    // nothing recorded which archive it came from, or the server's archive is
    // another one now. Without it the repair only asks (RepairWay::ask).
    bool replace_from_server = false;
};

enum class RepairWay {
    nothing_to_repair,  // every recorded file was intact
    ranges,  // only the damaged files' entries were fetched
    whole_archive,  // the whole archive was downloaded for them
    // Nothing was changed: the server's archive would have to be put over
    // the version, which needs the user's word (RepairResult::question).
    ask,
    from_server,  // the server's archive was put over the version
};

struct RepairResult {
    RepairWay way = RepairWay::nothing_to_repair;
    // The files put back (after from_server: every file of the archive),
    // relative to the version folder, sorted.
    std::vector<std::string> repaired;
    // After from_server: the engine's executable, as an install finds it.
    std::optional<std::filesystem::path> executable;
    // For ask: why the server's archive is needed, and the files of the
    // version folder it would replace; nothing else in the folder changes.
    std::string question;
    std::vector<std::string> to_replace;
};

// Checks the version as verify_install does and puts back only the changed
// and missing files, from the archive the manifest was made of.
//
// When the server serves ranges of the archive, its directory and then the
// bytes of just those entries are fetched, with "If-Range" so that all come
// from one version of the file; otherwise the whole archive is downloaded as
// an install downloads it, and checked against the server's catalogue as an
// install checks it. With a signing key, single entries are taken only for a
// manifest written under a signed catalogue, whose SHA-256s then vouch for
// each file; otherwise the whole archive is fetched and must be the signed
// one. Either way the archive must be the one installed from: its size and,
// for every recorded file, the size and CRC-32 its directory lists must match
// the manifest.
//
// When there is no usable manifest, or the server's archive is another one,
// the repair asks (RepairWay::ask) unless the request already carries the
// user's word; then the server's whole archive is checked, extracted into
// staging and its files moved over the version's, replacing just those: what
// the engine wrote itself stays. The manifest then describes that archive.
//
// Each entry is inflated into the engines folder's staging folder and
// checked against its CRC-32 (and the recorded SHA-256, for a signed
// install); bytes that fail are refused and the repair fails without having
// touched the version folder. Only once every file is staged and checked is
// each moved into place, and a move that fails takes back those before it.
// Fails with REPAIR_CANCELLED once the stop flag is set.
RepairResult repair_install(RepairRequest request, JobEvents& events);

}  // namespace varnow

#pragma once

#include "storage/data_folder_lock.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

class StorageLocations;

// Receives one line per event worth telling: a failure to remove something,
// a version folder put back.
using LeftoverLog = std::function<void(const std::string& line)>;

// Inside the staging folder, the folders set aside for removal start with this.
inline constexpr std::string_view SET_ASIDE_PREFIX = "discard-";

// The leftovers of jobs whose process ended before they did, as a launcher
// that is alone on its data folder finds them at its start:
// - the staging folder's contents: versions half extracted, version folders
//   moved aside by an install that never finished. A version folder moved
//   aside whose version has no folder any more (the install ended between
//   the two renames of its swap) goes back in place instead, since it is the
//   only copy of that version; one that cannot be put back stays where it
//   is, never removed, and the log says where.
// - partial downloads (".part") of engine and launcher archives in the
//   scratch folder that no download can continue: those without a record of
//   where they came from, and those left for PARTIAL_DOWNLOAD_KEPT_DAYS or
//   more; and records without their partial download. Whole archives stay.
// - configuration files that a save wrote but never renamed into place.
// The launcher's own whole updates and their staging folders stay: an updater
// that may still run after its launcher has ended needs them and removes them
// itself.
// This step only renames and deletes single files, so that the launcher holds
// the data folder alone for a short moment; the staging folder's contents are
// renamed into folders whose removal, by remove_set_aside, can take as long as
// it needs while other launchers start and work beside it. Returns those
// folders, including ones an earlier removal did not finish. Only for a
// launcher alone on the data folder: see DataFolderLock::take.
std::vector<std::filesystem::path> set_leftovers_aside(const StorageLocations& storage, const LeftoverLog& log);

// Removes the folders that set_leftovers_aside returned.
void remove_set_aside(const std::vector<std::filesystem::path>& folders, const LeftoverLog& log);

// A launcher's start: takes its presence on the data folder for as long as the
// result lives and, when no other launcher runs, removes the leftovers (see
// set_leftovers_aside). Throws std::system_error when the data folder's lock
// cannot be taken; then nothing is removed.
DataFolderLock remove_leftovers_at_start(const StorageLocations& storage, const LeftoverLog& log);

}  // namespace varnow

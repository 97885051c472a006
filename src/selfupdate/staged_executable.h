#pragma once

// Which executable of a staged launcher update replaces the launcher. The
// staging step checks it and hands it to the batch updater; the PowerShell
// updater applies the same rule by itself.

#include <filesystem>
#include <optional>

namespace varnow {

// The shallowest file whose own name ends in ".exe" (any letter case) at any
// depth below `stage_root`; among equally deep ones, the first by its path
// below the root, with "/" between names and A to Z folded to lower case,
// compared byte by byte in UTF-8. None when the stage holds no executable.
std::optional<std::filesystem::path> staged_executable(const std::filesystem::path& stage_root);

}  // namespace varnow

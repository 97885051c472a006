#pragma once

// Which executable of a staged launcher update replaces the launcher. The
// staging step checks it and hands it to the batch updater; the PowerShell
// updater applies the same rule by itself.

#include <filesystem>
#include <optional>

namespace varnow {

// The shallowest file named "*.exe" (letter case ignored) at any depth below
// `stage_root`; among equally deep ones, the first by its path below the root
// compared without letter case. None when the stage holds no executable.
std::optional<std::filesystem::path> staged_executable(const std::filesystem::path& stage_root);

}  // namespace varnow

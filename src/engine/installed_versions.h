#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

// The names of the engines folder's sub-folders (links to folders count) but
// its staging folder, in plain code-point order; empty when the folder does
// not exist. A failure to list an existing folder throws
// std::filesystem::filesystem_error.
std::vector<std::string> _list_installed_versions(const std::filesystem::path& engines_dir);

// The points a file found `depth` folders deep (1 = directly in the version
// folder) earns as the engine's executable, or nullopt when its name excludes it.
std::optional<int> executable_score(std::string_view file_name, int depth);

// Whether a file's name ends in ".exe", in any letter case, as Windows matches "*.exe".
bool has_exe_suffix(const std::filesystem::path& file);

// The most likely engine executable in a version folder, or nullopt.
std::optional<std::filesystem::path> _best_guess_exe(const std::filesystem::path& version_dir);

}  // namespace varnow

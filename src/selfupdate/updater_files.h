#pragma once

// The names of the files that one launcher update leaves in the updater temp
// folder.

#include <filesystem>
#include <string_view>

namespace varnow {

inline constexpr std::string_view UPDATER_BAT_NAME = "apply_update.bat";
inline constexpr std::string_view UPDATER_PS1_NAME = "apply_update.ps1";
// The updater that stands in for the Windows ones on other systems.
inline constexpr std::string_view UPDATER_SH_NAME = "apply_update.sh";
inline constexpr std::string_view UPDATER_DEBUG_NAME = "updater_debug.txt";
// The start mark of the updaters of the launcher with process id
// `launcher_pid`, "apply_update_{pid}.began": the PowerShell updater makes it
// as its first act, and the launcher makes it instead when that updater has
// not begun in time. Whoever makes it first decides whether that updater runs.
// Named by the launcher's process, so that an earlier update's mark that
// could not be removed stands for no later one.
std::filesystem::path updater_began_mark(const std::filesystem::path& updater_dir, std::string_view launcher_pid);

enum class WriteMode { replace, append };

// Writes `text` to `file` as it stands; throws std::system_error naming the
// file when the write fails.
void write_updater_file(const std::filesystem::path& file, std::string_view text, WriteMode mode);

}  // namespace varnow

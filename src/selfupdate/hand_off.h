#pragma once

// The last step of a launcher update: starting an updater, elevated when the
// user allows it, which waits for the launcher to end and then swaps its files.

#include "platform/platform.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace varnow {

// The text in double quotes, nothing inside escaped or doubled.
std::string _q(std::string_view text);

// The update log file of one version, in the updater temp folder.
std::filesystem::path update_log_path(const std::filesystem::path& updater_dir, std::string_view version);

// Starts the updater of `update`: the PowerShell updater through the elevation
// prompt, else the batch updater through it, else the batch updater without
// elevation in a console window of its own (its output appended to the update
// log file), and when any of that fails, one plain start of the batch updater.
// Appends one line about the elevated starts to the update log file. Returns
// the log line that tells how the updater was started. Never throws.
std::string hand_off_to_updater(platform::Platform& platform, const platform::UpdaterStart& update) noexcept;

}  // namespace varnow

#pragma once

// The last step of a launcher update: starting an updater, elevated only when
// this user cannot write to the launcher's folder, which waits for the launcher
// to end and then swaps its files.

#include "platform/platform.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnow {

// The text in double quotes as one Windows command-line argument: backslashes
// that end the text are doubled, so that the closing quote stays a quote ("D:\"
// would read as D:" and swallow what follows). Nothing else is escaped.
std::string _q(std::string_view text);

// The update log file of one version, in the updater temp folder.
std::filesystem::path update_log_path(const std::filesystem::path& updater_dir, std::string_view version);

// How the hand-off ended: the log line that tells it, and whether the launcher
// now closes so that the updater can replace it. It stays open only when the
// user declined the elevation prompt, which ends the update.
struct HandOff {
    std::string log_line;
    bool launcher_closes = true;
};

// How long a started PowerShell updater has to make its start mark
// (updater_began_mark) before it counts as not started: a policy that allows
// only signed scripts, or a stand-in, starts PowerShell without running ours.
// A cold PowerShell that an antivirus scans first can take many seconds.
inline constexpr std::chrono::milliseconds UPDATER_BEGIN_WAIT {20'000};

// Starts the updater of `update`. When this user can write to the launcher's
// folder (the update's working folder), as the user: the PowerShell updater,
// else (also when it has not begun within `begin_wait`) the batch updater.
// Otherwise through the elevation prompt: the PowerShell updater, else the
// batch updater through it, else the batch updater without elevation. When any
// of that fails, one plain start of the batch updater. A declined prompt ends
// the update. Appends a line saying which way was taken, and one about each
// shell start, to the update log file. Never throws.
HandOff hand_off_to_updater(platform::Platform& platform, const platform::UpdaterStart& update,
    std::chrono::milliseconds begin_wait = UPDATER_BEGIN_WAIT) noexcept;

// What follows the batch updater's path on its command line: its arguments,
// each in double quotes, with every percent sign written as a question mark,
// which no Windows path holds; the batch turns them back. The command processor
// that runs a batch expands %NAME% on its command line, and there is no way to
// escape a percent sign inside quotes there.
std::string batch_arguments(const platform::UpdaterStart& update, bool elevated);

}  // namespace varnow

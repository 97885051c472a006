#pragma once

// The last step of a launcher update: starting an updater, as this user, which
// waits for the launcher to end and then swaps its files.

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

// How the hand-off ended: the log line that tells it. The launcher closes
// afterwards, so that the updater can replace it.
struct HandOff {
    std::string log_line;
};

// How long a started PowerShell updater has to make its start mark
// (updater_began_mark) before it counts as not started: a policy that allows
// only signed scripts, or a stand-in, starts PowerShell without running ours.
// A cold PowerShell that an antivirus scans first can take many seconds.
inline constexpr std::chrono::milliseconds UPDATER_BEGIN_WAIT {20'000};

// Starts the updater of `update` as this user: the PowerShell updater, else
// (also when it has not begun within `begin_wait`) the batch updater, and when
// any of that fails, one plain start of the batch updater. When this user
// cannot replace the launcher's executable (Platform::can_replace_in), the
// updater is told to have it replaced with administrator rights
// (selfupdate/administrator_swap.h). Appends a line saying which way was
// taken, and one about the PowerShell start, to the update log file. Never
// throws.
HandOff hand_off_to_updater(platform::Platform& platform, const platform::UpdaterStart& update,
    std::chrono::milliseconds begin_wait = UPDATER_BEGIN_WAIT) noexcept;

// What follows the batch updater's path on its command line: its arguments,
// each in double quotes, with every percent sign written as a question mark,
// which no Windows path holds; the batch turns them back. The command processor
// that runs a batch expands %NAME% on its command line, and there is no way to
// escape a percent sign inside quotes there. The last two are the staged
// executable's SHA-256 and "administrator" or "user": who replaces it.
std::string batch_arguments(const platform::UpdaterStart& update, bool administrator);

// What follows "powershell.exe" on its command line: the script, the updater
// parameters, each in double quotes, and by name the update log, the staged
// executable's SHA-256 and, when it is needed, "-Rights administrator".
std::string powershell_arguments(const platform::UpdaterStart& update, bool administrator);

}  // namespace varnow

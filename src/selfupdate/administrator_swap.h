#pragma once

// A launcher update into a folder that only administrators can change: the
// rights are asked for the replacement of the executable alone, and the new
// launcher still runs as the user who started the update.
//
// Two hidden commands of the launcher's executable do it. The updater, which
// runs as the user, runs the first from the executable it replaces once the
// launcher has ended; the first starts the second through the elevation prompt
// (the prompt names the launcher, and nothing in the user's temporary folder
// runs with administrator rights):
//
//   --update-with-administrator-rights STAGED SHA256 LOG
//       as the user: starts the step below elevated, waits until the
//       executable holds the staged one, starts it as the user, and tells the
//       step whether to keep it: a new launcher that has ended within two
//       seconds is put back. Appends what happened to the update log LOG, and
//       writes "keep" to the verdict file (LOG followed by ".verdict") when
//       the new launcher runs. Declined, failed or put back, the previous
//       launcher is started again. Exit status 0 when the new launcher runs.
//
//   --replace-executable STAGED SHA256 VERDICT
//       elevated: copies STAGED beside the executable as "{name}.new", where
//       the user can no longer change it, checks that copy's SHA-256 against
//       SHA256, moves the executable aside as "{name}.bak" and the copy into
//       its place. Then waits for the verdict file: "put back" puts the
//       previous executable back; "keep", or no verdict within a minute, keeps
//       the new one. Writes nothing outside the executable's folder; tells
//       how it ended by its exit status (AdministratorSwapStatus).

#include "platform/child_process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

inline constexpr std::string_view UPDATE_WITH_ADMINISTRATOR_RIGHTS = "--update-with-administrator-rights";
inline constexpr std::string_view REPLACE_EXECUTABLE = "--replace-executable";

// How the elevated step ended.
enum AdministratorSwapStatus : int {
    SWAP_KEPT = 0,
    SWAP_USAGE = 2,
    SWAP_CANNOT_COPY = 3,
    SWAP_DIGEST_DIFFERS = 4,
    SWAP_TARGET_LOCKED = 5,
    SWAP_CANNOT_MOVE_IN = 6,
    SWAP_PUT_BACK = 7,
    SWAP_CANNOT_PUT_BACK = 8,
};

// What the two commands need from the system, so that tests can stand in.
struct AdministratorSwapTools {
    // The SHA-256 of a file as 64 lower-case hexadecimal digits; throws when
    // the file cannot be read.
    std::function<std::string(const std::filesystem::path&)> sha256;
    // As platform::start_elevated.
    std::function<std::unique_ptr<platform::ChildProcess>(
        const std::filesystem::path&, const std::vector<std::string>&)>
        start_elevated;
    // As Platform::start_process: as the user, in a session of its own.
    std::function<std::unique_ptr<platform::ChildProcess>(const std::filesystem::path&, const std::filesystem::path&)>
        start_process;
    // How long a new launcher must stay running to count as working.
    std::chrono::milliseconds health_wait {2'000};
    // A locked executable is tried this often, this long apart.
    int tries = 31;
    std::chrono::milliseconds retry_wait {1'000};
    // How long the elevated step waits for the verdict.
    std::chrono::milliseconds verdict_wait {60'000};
    // How often files and the elevated step are looked at.
    std::chrono::milliseconds poll_interval {100};
};

// The system's tools, with `sha256` for the digest (the launcher's own
// library, or another in tests built without it).
AdministratorSwapTools system_administrator_swap_tools(std::function<std::string(const std::filesystem::path&)> sha256);

// Whether `arguments` (those after the program's name) are one of the two
// commands.
bool is_administrator_swap_command(const std::vector<std::string_view>& arguments);

// The verdict file of the update log `log`.
std::filesystem::path verdict_file(const std::filesystem::path& log);

// When `arguments` (those after the program's name, UTF-8) are one of the two
// commands, runs it for the executable `self` and returns its exit status;
// nullopt when they are not. Never throws.
std::optional<int> run_administrator_swap_command(const std::vector<std::string_view>& arguments,
    const std::filesystem::path& self, const AdministratorSwapTools& tools) noexcept;

}  // namespace varnow

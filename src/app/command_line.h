#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnow {

// What the program was asked to do by its arguments.
enum class CommandKind { window, help, list, install, launch, verify, repair, usage_error };

struct CommandRequest {
    CommandKind kind = CommandKind::window;
    // The version of --install, --launch, --verify and --repair.
    std::string version {};
    // --list --json: the list as one JSON document on standard output.
    bool json = false;
    // --repair --yes: what the window would ask about is agreed to.
    bool yes = false;
    // For usage_error: what was wrong, in one line.
    std::string error {};

    bool operator==(const CommandRequest&) const = default;
};

// The exit statuses of a command, fixed so that scripts can rely on them.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_UNKNOWN_VERSION = 3,
    EXIT_OFFLINE = 4,
    EXIT_LAUNCHER_RUNNING = 5,
    // As a shell reports a program that Ctrl-C ended.
    EXIT_CANCELLED = 130,
};

// Reads the arguments after the program's name. None at all starts the
// window; any argument makes it a command, and one that is not understood a
// usage error.
CommandRequest parse_command_line(const std::vector<std::string_view>& arguments);

// The text of --help, which a usage error also shows.
std::string usage_text(std::string_view program);

}  // namespace varnow

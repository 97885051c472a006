#pragma once

#include "app/command_line.h"
#include "net/server_addresses.h"
#include "storage/locations.h"
#include "trust/archive_trust.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnow {

class HttpSession;
struct LauncherConfig;
struct LauncherSetup;
namespace platform {
class Platform;
}

// What a command works with: the window's own server, trust, storage and
// platform, built from the same setup, so that a command and the window act
// alike on the same data folder.
struct CommandContext {
    StorageLocations storage;
    ServerAddresses servers;
    std::shared_ptr<HttpSession> session;
    ArchiveTrust trust;
    std::uint64_t download_ceiling;
    std::shared_ptr<platform::Platform> platform;

    static CommandContext from(const LauncherSetup& setup);
};

// The engine versions the server offers, or why they could not be had: the
// server says it is offline, or neither its status nor its catalogue answered.
struct ServerCatalogue {
    std::vector<std::string> versions;
    std::optional<std::string> unreachable;
};
ServerCatalogue read_server_catalogue(const CommandContext& context);

// The executable the window would start for `version`: the one remembered
// for it, else the search's best guess in its folder; nothing when that file
// is not there.
std::optional<std::filesystem::path> engine_executable(
    const StorageLocations& storage, const LauncherConfig& config, const std::string& version);

// Writes one line of a command's messages to standard error.
void say(const std::string& line);

// Whether an engine runs from the version's folder, whoever started it, as
// the window asks before it changes that folder; says so, with `doing`, when
// it does.
bool refused_while_running(const CommandContext& context, const std::string& version, const std::string& doing);

// The commands; each returns its exit status and writes its messages to
// standard error.
int list_versions(const CommandContext& context, bool json);
int install_version(const CommandContext& context, const std::string& version);
int launch_version(const CommandContext& context, const std::string& version);
int verify_version(const CommandContext& context, const std::string& version);
// `yes`: the user agrees beforehand to what the window would ask about.
int repair_version(const CommandContext& context, const std::string& version, bool yes);

// Runs the command of `request` (list, install or launch).
int run_command(const CommandRequest& request, const LauncherSetup& setup);

}  // namespace varnow

#include "app/cli_commands.h"

#include "app/stderr_job_events.h"
#include "engine/install_check.h"
#include "engine/install_repair.h"
#include "engine/installed_versions.h"
#include "platform/interrupt_stop.h"
#include "platform/path_text.h"
#include "storage/launcher_config.h"
#include "versions/version_text.h"

#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// The most paths a message lists of each kind, as the window's boxes do; the
// job's own lines name every one.
constexpr std::size_t LISTED_PATHS = 12;

void say_paths(const std::string& heading, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    say(heading);
    for (std::size_t i = 0; i < paths.size() && i < LISTED_PATHS; ++i)
        say("  " + paths[i]);
    if (paths.size() > LISTED_PATHS)
        say("  … and " + std::to_string(paths.size() - LISTED_PATHS) + " more");
}

bool installed(const CommandContext& context, const std::string& version)
{
    std::error_code ec;
    return is_folder_safe_version(version)
        && fs::is_directory(context.storage._engines_dir() / path_from_utf8(version), ec);
}

int not_installed(const std::string& version)
{
    say("Version " + version + " is not installed. --list shows the installed versions.");
    return EXIT_UNKNOWN_VERSION;
}

// A job's failure as the command's status: Ctrl-C, or any other failure.
int failed(const StderrJobEvents& events, const std::string& doing, const std::string& message)
{
    if (events.stop_flag()) {
        say(message);
        return EXIT_CANCELLED;
    }
    say(doing + " failed: " + message);
    return EXIT_FAILED;
}

void remember_executable(const CommandContext& context, const std::string& version, const fs::path& executable)
{
    LauncherConfig config = LauncherConfig::load(context.storage);
    config.version_executables.set(version, path_to_utf8(executable));
    config.save(context.storage);
}

}  // namespace

int verify_version(const CommandContext& context, const std::string& version)
{
    if (!installed(context, version))
        return not_installed(version);
    if (refused_while_running(context, version, "verifying it"))
        return EXIT_FAILED;
    StderrJobEvents events;
    const platform::InterruptStop interrupt(events.stop_switch());
    const JobOutcome<InstallCheck> outcome = run_job([&] {
        return verify_install({version, context.storage}, events);
    });
    if (const JobFailure* failure = std::get_if<JobFailure>(&outcome))
        return failed(events, "Verify", failure->message);
    const InstallCheck& check = std::get<InstallCheck>(outcome);
    if (!check.recorded) {
        say(std::string(NOT_RECORDED_TEXT));
        return EXIT_FAILED;
    }
    if (check.intact()) {
        say(version + " is as it was installed.");
        return EXIT_OK;
    }
    say(version + " is not as it was installed. --repair " + version + " puts back what is changed and missing.");
    say_paths("Changed:", check.changed);
    say_paths("Missing:", check.missing);
    return EXIT_FAILED;
}

int repair_version(const CommandContext& context, const std::string& version, bool yes)
{
    if (!installed(context, version))
        return not_installed(version);
    if (refused_while_running(context, version, "repairing it"))
        return EXIT_FAILED;
    const ServerCatalogue catalogue = read_server_catalogue(context);
    if (catalogue.unreachable) {
        say("Cannot repair " + version + ": " + *catalogue.unreachable + ".");
        return EXIT_OFFLINE;
    }
    RepairRequest request {{{version, context.servers.engine_archive_url(version), context.storage, context.session,
                                context.download_ceiling},
                               EXTRACT_WHILE_DOWNLOADING_FROM, context.trust},
        yes};
    StderrJobEvents events;
    const platform::InterruptStop interrupt(events.stop_switch());
    const JobOutcome<RepairResult> outcome = run_job([&] { return repair_install(std::move(request), events); });
    if (const JobFailure* failure = std::get_if<JobFailure>(&outcome))
        return failed(events, "Repair", failure->message);
    const RepairResult& result = std::get<RepairResult>(outcome);
    switch (result.way) {
    case RepairWay::nothing_to_repair:
        say(version + " is as it was installed: nothing to repair.");
        return EXIT_OK;
    case RepairWay::ranges:
    case RepairWay::whole_archive:
        say("Repaired " + version + ".");
        say_paths("Put back:", result.repaired);
        return EXIT_OK;
    case RepairWay::ask:
        say(result.question + " Nothing was changed.");
        say_paths("Putting the server's archive over it would replace:", result.to_replace);
        say("Run --repair " + version + " --yes to do so; files the archive does not hold stay as they are.");
        return EXIT_FAILED;
    case RepairWay::from_server:
        break;
    }
    say("Put the server's archive of " + version + " over its folder; files it does not hold stayed.");
    if (result.executable) {
        try {
            remember_executable(context, version, *result.executable);
        } catch (const std::exception& e) {
            say("Repaired " + version + ", but the settings could not be saved: " + e.what());
            return EXIT_FAILED;
        }
    }
    return EXIT_OK;
}

}  // namespace varnow

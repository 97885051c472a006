#include "app/cli_commands.h"

#include "app/instance_channel.h"
#include "app/launcher_setup.h"
#include "app/stderr_job_events.h"
#include "engine/engine_install.h"
#include "engine/installed_versions.h"
#include "net/catalogue_fetch.h"
#include "net/http_session.h"
#include "net/status_text.h"
#include "platform/console_text.h"
#include "platform/interrupt_stop.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "storage/instance_lock.h"
#include "storage/launcher_config.h"
#include "storage/leftovers.h"
#include "versions/sort_key.h"
#include "versions/utf8_text.h"
#include "versions/version_text.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

namespace varnow {

namespace {

constexpr std::chrono::milliseconds STATUS_TIMEOUT {4000};

// Holds the data folder for a command that writes there, as a window does
// for its whole life: a window started meanwhile finds it taken.
std::optional<InstanceLock> take_data_folder(const CommandContext& context)
{
    std::optional<InstanceLock> lock = InstanceLock::try_take(context.storage._data_dir());
    if (!lock)
        say("Another launcher is running on this data folder. Close it and run the command again.");
    return lock;
}

// Runs `command` on a thread of its own while this one tells every window
// started on the data folder meanwhile that a command holds it.
int answering_window_starts(const std::filesystem::path& data_dir, const std::function<int()>& command)
{
    int argc = 1;
    char name[] = "VarnowLauncher";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CommandPresence presence;
    if (const std::optional<std::string> error = presence.listen(instance_channel_name(data_dir)))
        say("A window started meanwhile will not learn that this command runs: " + *error);
    int status = EXIT_FAILED;
    std::thread worker([&] {
        try {
            status = command();
        } catch (const std::exception& e) {
            say(e.what());
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    return status;
}

void record_install(const CommandContext& context, const std::string& version, const std::filesystem::path& executable)
{
    LauncherConfig config = LauncherConfig::load(context.storage);
    config.version_executables.set(version, path_to_utf8(executable));
    config.active_version = version;
    if (std::find(config.known_versions.begin(), config.known_versions.end(), version) == config.known_versions.end()) {
        config.known_versions.push_back(version);
        config.known_versions = sort_by_version_key_descending(std::move(config.known_versions));
    }
    config.save(context.storage);
}

}  // namespace

void say(const std::string& line)
{
    platform::write_text(stderr, line + "\n");
    std::fflush(stderr);
}

bool refused_while_running(const CommandContext& context, const std::string& version, const std::string& doing)
{
    if (!is_folder_safe_version(version))
        return false;
    try {
        if (!context.platform->runs_from_folder(context.storage._engines_dir() / path_from_utf8(version)))
            return false;
    } catch (const std::exception& e) {
        say("Could not look for running engines: " + std::string(e.what()));
        return false;
    }
    say("Version " + version + " is running. Stop it before " + doing + ".");
    return true;
}

std::optional<std::filesystem::path> engine_executable(
    const StorageLocations& storage, const LauncherConfig& config, const std::string& version)
{
    std::optional<std::filesystem::path> executable;
    const std::string* remembered = config.version_executables.find(version);
    if (remembered != nullptr && !remembered->empty())
        executable = path_from_utf8(*remembered);
    else if (is_folder_safe_version(version))
        executable = _best_guess_exe(storage._engines_dir() / path_from_utf8(version));
    std::error_code ec;
    if (executable && !std::filesystem::is_regular_file(*executable, ec))
        return std::nullopt;
    return executable;
}

CommandContext CommandContext::from(const LauncherSetup& setup)
{
    HttpSessionOptions options;
    options.ca_bundle = setup.ca_bundle;
    options.timeout_scale = setup.timeout_scale;
    ServerAddresses servers = ServerAddresses::from_base(setup.server_base);
    ArchiveTrust trust {archive_index_url(servers.DOWNLOADS_BASE), setup.signing_key};
    return {setup.storage, std::move(servers), std::make_shared<HttpSession>(std::move(options)), std::move(trust),
        setup.download_ceiling > 0 ? setup.download_ceiling : DEFAULT_DOWNLOAD_CEILING, setup.platform};
}

ServerCatalogue read_server_catalogue(const CommandContext& context)
{
    try {
        const std::string& url = context.servers.STATUS_URL;
        const HttpResponse status = require_success(context.session->get(url, STATUS_TIMEOUT), url);
        if (_is_offline_status(trim_white_space(body_text(status))))
            return {{}, "the server says it is offline"};
        FetchedCatalogue catalogue = fetch_catalogue(
            *context.session, context.servers.ENGINE_VERSIONS_TXT_URL, context.servers.DOWNLOADS_BASE + "/");
        return {std::move(catalogue.versions), std::nullopt};
    } catch (const RequestError& e) {
        return {{}, e.what()};
    }
}

int install_version(const CommandContext& context, const std::string& version)
{
    const ServerCatalogue catalogue = read_server_catalogue(context);
    if (catalogue.unreachable) {
        say("Cannot install " + version + ": " + *catalogue.unreachable + ".");
        return EXIT_OFFLINE;
    }
    if (std::find(catalogue.versions.begin(), catalogue.versions.end(), version) == catalogue.versions.end()) {
        say("Version " + version + " is not offered by the server. --list shows the versions it offers.");
        return EXIT_UNKNOWN_VERSION;
    }

    if (refused_while_running(context, version, "installing it again"))
        return EXIT_FAILED;
    EngineInstallRequest request {{version, context.servers.engine_archive_url(version), context.storage,
                                      context.session, context.download_ceiling},
        EXTRACT_WHILE_DOWNLOADING_FROM, context.trust};
    StderrJobEvents events;
    const platform::InterruptStop interrupt(events.stop_switch());
    const JobOutcome<EngineInstalled> outcome
        = run_job([&] { return install_engine_archive(std::move(request), events); });
    if (const JobFailure* failure = std::get_if<JobFailure>(&outcome)) {
        if (events.stop_flag()) {
            say(failure->message);
            return EXIT_CANCELLED;
        }
        say("Install failed: " + failure->message);
        return EXIT_FAILED;
    }
    const EngineInstalled& installed = std::get<EngineInstalled>(outcome);
    if (!installed.executable) {
        say("Installed " + version
            + ", but its folder holds no engine executable: " + path_to_utf8(installed.version_dir));
        return EXIT_OK;
    }
    try {
        record_install(context, version, *installed.executable);
    } catch (const std::exception& e) {
        say("Installed " + version + ", but the settings could not be saved: " + e.what());
        return EXIT_FAILED;
    }
    say("Installed " + version + ": " + path_to_utf8(*installed.executable));
    return EXIT_OK;
}

int launch_version(const CommandContext& context, const std::string& version)
{
    const std::optional<std::filesystem::path> executable
        = engine_executable(context.storage, LauncherConfig::load(context.storage), version);
    if (!executable) {
        say("Version " + version
            + " is not installed, or its folder holds no engine executable. Install it with "
              "--install "
            + version + ".");
        return EXIT_UNKNOWN_VERSION;
    }
    try {
        const std::unique_ptr<platform::ChildProcess> process
            = context.platform->start_process(*executable, executable->parent_path());
        say("Started " + version + " (process " + std::to_string(process->pid()) + "): " + path_to_utf8(*executable));
    } catch (const std::exception& e) {
        say("Launch failed: " + std::string(e.what()));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int run_command(const CommandRequest& request, const LauncherSetup& setup)
{
    try {
        const CommandContext context = CommandContext::from(setup);
        if (request.kind == CommandKind::list)
            return list_versions(context, request.json);
        const std::optional<InstanceLock> lock = take_data_folder(context);
        if (!lock)
            return EXIT_LAUNCHER_RUNNING;
        // What killed jobs left is cleared as a window's start clears it, so
        // that a command never works beside a half-finished swap.
        const DataFolderLock presence = remove_leftovers_at_start(context.storage, say);
        return answering_window_starts(context.storage._data_dir(), [&] {
            switch (request.kind) {
            case CommandKind::install:
                return install_version(context, request.version);
            case CommandKind::verify:
                return verify_version(context, request.version);
            case CommandKind::repair:
                return repair_version(context, request.version, request.yes);
            default:
                return launch_version(context, request.version);
            }
        });
    } catch (const std::exception& e) {
        say(e.what());
    }
    return EXIT_FAILED;
}

}  // namespace varnow

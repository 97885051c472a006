#include "app/program_start.h"

#include "app/cli_commands.h"
#include "app/command_line.h"
#include "app/launcher_main.h"
#include "platform/console_text.h"
#include "platform/process_setup.h"
#include "platform/system_paths.h"
#include "selfupdate/administrator_swap.h"
#include "trust/sha256.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace varnow {

namespace {

constexpr std::string_view PROGRAM_NAME = "VarnowLauncher";

// The steps of a launcher update that needs administrator rights, run by the
// updater from this executable; no window, no data folder.
std::optional<int> run_update_step(const std::vector<std::string_view>& arguments)
{
    if (!is_administrator_swap_command(arguments))
        return std::nullopt;
    const AdministratorSwapTools tools = system_administrator_swap_tools([](const std::filesystem::path& file) {
        const std::atomic<bool> never {false};
        return sha256_of_file(file, never, "stopped");
    });
    return run_administrator_swap_command(arguments, platform::executable_path(), tools);
}

}  // namespace

void start_program(int argc, char** argv, LauncherSetup setup)
{
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    if (const std::optional<int> status = run_update_step(arguments))
        platform::exit_now(*status);
    const CommandRequest request = parse_command_line(arguments);
    if (request.kind == CommandKind::window)
        run_launcher(argc, argv, std::move(setup));

    platform::prepare_process();
    // A program without a console of its own writes into the one it was
    // started from, if any.
    platform::attach_parent_console();
    int status = EXIT_OK;
    if (request.kind == CommandKind::help) {
        platform::write_text(stdout, usage_text(PROGRAM_NAME));
    } else if (request.kind == CommandKind::usage_error) {
        platform::write_text(stderr, request.error + "\n\n" + usage_text(PROGRAM_NAME));
        status = EXIT_USAGE;
    } else {
        status = run_command(request, setup);
    }
    platform::exit_now(status);
}

}  // namespace varnow

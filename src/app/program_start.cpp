#include "app/program_start.h"

#include "app/cli_commands.h"
#include "app/command_line.h"
#include "app/launcher_main.h"
#include "platform/console_text.h"
#include "platform/process_setup.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace varnow {

namespace {
constexpr std::string_view PROGRAM_NAME = "VarnowLauncher";
}  // namespace

void start_program(int argc, char** argv, LauncherSetup setup)
{
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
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

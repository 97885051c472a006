// The program's start (start_program) with a server and a certificate
// authority of the test's own, since the built program talks to the server
// it was configured with:
//   cli_harness WORKSPACE SERVER_BASE CA_BUNDLE [ARGUMENTS...]
// ARGUMENTS reach the program as its own; without them it opens the window.
// Message boxes are printed instead of shown.
#include "app/program_start.h"
#include "platform/platform.h"
#include "ui/printed_dialogs.h"

#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WORKSPACE SERVER_BASE CA_BUNDLE [ARGUMENTS...]\n", argv[0]);
        return 64;
    }
    const std::filesystem::path workspace = argv[1];
    varnow::LauncherSetup setup {varnow::StorageLocations({workspace / "no-package", workspace}), argv[2], argv[3],
        std::make_shared<varnow::PrintedDialogs>(stdout), varnow::platform::make_system_platform()};
    std::vector<char*> arguments {argv[0]};
    arguments.insert(arguments.end(), argv + 4, argv + argc);
    arguments.push_back(nullptr);
    varnow::start_program(static_cast<int>(arguments.size() - 1), arguments.data(), std::move(setup));
}

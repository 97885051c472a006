// The launcher's real life cycle (run_launcher) started on the data folder of
// WORKSPACE, with message boxes printed instead of shown:
//
//   install_harness install WORKSPACE SERVER CA VERSION
//       installs VERSION from SERVER, trusting CA, as soon as the window is
//       shown, taking the server for online without waiting for its probe
//   install_harness start WORKSPACE
//       starts and waits
//
// so that a test can kill a launcher in the middle of an install and start the
// next one.
#include "app/launcher_main.h"
#include "app/launcher_window.h"
#include "platform/platform.h"
#include "support/window_probe.h"
#include "ui/printed_dialogs.h"

#include <cstdio>
#include <filesystem>
#include <string>

using varnow::test::probe;

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "install" && argc == 6) && !(mode == "start" && argc == 3)) {
        std::fprintf(stderr, "usage: %s install WORKSPACE SERVER CA VERSION | start WORKSPACE\n", argv[0]);
        return 2;
    }
    const std::filesystem::path workspace = argv[2];
    varnow::LauncherSetup setup {varnow::StorageLocations({workspace / "no-package", workspace}),
        mode == "install" ? argv[3] : "https://127.0.0.1:9", mode == "install" ? argv[4] : "",
        std::make_shared<varnow::PrintedDialogs>(stdout), varnow::platform::make_system_platform()};
    if (mode == "start")
        varnow::run_launcher(argc, argv, std::move(setup));
    const std::string version = argv[5];
    varnow::run_launcher(argc, argv, std::move(setup), [version](varnow::VarnowLauncher& window) {
        probe(window).run._is_online->store(varnow::OnlineState::online);
        probe(window).run.config_state.known_versions = {version};
        probe(window)._refresh_versions();
        window.install_selected();
    });
}

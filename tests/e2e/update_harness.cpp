// A launcher build for the self-update test, in two versions made from this
// file (VARNOW_HARNESS_VERSION). Each start appends "VERSION PID PATH" to the
// file named by VARNOW_TEST_REPORT, PATH being the executable it runs from.
//
//   update_harness SERVER_BASE CA_BUNDLE VERSION
//       the real launcher window, which installs launcher VERSION from the
//       server at once and then ends as the launcher does after an update;
//   update_harness SERVER_BASE CA_BUNDLE SIGNING_KEY --accept-update
//       the real launcher window trusting SIGNING_KEY, which answers yes
//       when its update check asks whether to update, as a user of the
//       demo site would;
//   update_harness
//       as the updater starts a new build: ends at once with code 3 when the
//       report's folder holds "exit-at-once", else starts as the launcher does
//       (so that it must get the data folder that the old build has just
//       left) and closes its window once the folder holds "stop".
#include "app/launcher_main.h"
#include "app/launcher_window.h"
#include "ui/printed_dialogs.h"

#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const char* report = std::getenv("VARNOW_TEST_REPORT");
    if (report == nullptr) {
        std::fprintf(stderr, "VARNOW_TEST_REPORT is not set\n");
        return 2;
    }
    const fs::path report_dir = fs::path(report).parent_path();
    {
        std::ofstream out(report, std::ios::app);
        out << VARNOW_HARNESS_VERSION << ' ' << ::getpid() << ' ' << fs::canonical("/proc/self/exe").string() << '\n';
    }

    if (argc == 4) {
        varnow::LauncherSetup setup = varnow::LauncherSetup::production();
        setup.server_base = argv[1];
        setup.ca_bundle = argv[2];
        setup.dialogs = std::make_shared<varnow::PrintedDialogs>(stderr);
        const std::string version = argv[3];
        varnow::run_launcher(argc, argv, std::move(setup),
            [version](varnow::VarnowLauncher& window) { window.install_launcher_update(version); });
    }
    if (argc == 5 && std::string_view(argv[4]) == "--accept-update") {
        varnow::LauncherSetup setup = varnow::LauncherSetup::production();
        setup.server_base = argv[1];
        setup.ca_bundle = argv[2];
        setup.signing_key = argv[3];
        setup.dialogs = std::make_shared<varnow::PrintedDialogs>(stderr, true);
        varnow::run_launcher(argc, argv, std::move(setup));
    }
    if (argc != 1) {
        std::fprintf(
            stderr, "usage: %s [SERVER_BASE CA_BUNDLE VERSION | SERVER_BASE CA_BUNDLE KEY --accept-update]\n", argv[0]);
        return 2;
    }
    if (fs::exists(report_dir / "exit-at-once"))
        return 3;
    varnow::LauncherSetup setup = varnow::LauncherSetup::production();
    // Nothing listens there: the new build has no update to find.
    setup.server_base = "https://127.0.0.1:9";
    setup.dialogs = std::make_shared<varnow::PrintedDialogs>(stderr);
    varnow::run_launcher(argc, argv, std::move(setup), [report_dir](varnow::VarnowLauncher& window) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, report_dir, deadline] {
            if (fs::exists(report_dir / "stop") || std::chrono::steady_clock::now() > deadline)
                window.close();
        });
        poll->start(20);
    });
}

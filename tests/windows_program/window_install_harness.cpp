// An install through the window's own Install button, on the launcher's real
// life cycle (run_launcher) with message boxes printed instead of shown:
//
//   window_install_harness WORKSPACE SERVER CA VERSION GO
//
// The window opens on the data folder of WORKSPACE and takes SERVER for online.
// Install is pressed for VERSION and pressed again (Cancel) once the download
// has begun (which the test's server holds). Once the cancel has settled, a
// line "cancelled: TEXT" gives the status text; when the file GO exists,
// Install is pressed once more, and once that install
// has ended a line "finished: TEXT" gives the status text and the program ends
// with status 0. A step that does not come within a minute ends it with 3.
#include "app/launcher_main.h"
#include "app/launcher_window.h"
#include "platform/platform.h"
#include "platform/process_setup.h"
#include "support/window_probe.h"
#include "ui/printed_dialogs.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

using varnow::test::probe;

namespace {

enum class Step { downloading, cancelling, awaiting_go, installing };

// The worker of the install that was started last has ended and the window
// has taken back its button and bar.
bool install_ended(varnow::VarnowLauncher& window)
{
    const auto& thread = probe(window).run._download_thread;
    return thread && !thread->is_alive() && probe(window).ui.install_btn->isEnabled()
        && probe(window).ui.progress->isHidden();
}

void report(const char* what, varnow::VarnowLauncher& window)
{
    std::printf("%s: %s\n", what, probe(window).ui.engine_status->text().toStdString().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s WORKSPACE SERVER CA VERSION GO\n", argv[0]);
        return 2;
    }
    const std::filesystem::path workspace = argv[1];
    const std::string version = argv[4];
    const std::filesystem::path go = argv[5];
    varnow::LauncherSetup setup {varnow::StorageLocations({workspace / "no-package", workspace}), argv[2], argv[3],
        std::make_shared<varnow::PrintedDialogs>(stdout), varnow::platform::make_system_platform()};
    varnow::run_launcher(argc, argv, std::move(setup), [version, go](varnow::VarnowLauncher& window) {
        probe(window).run._is_online->store(varnow::OnlineState::online);
        probe(window).run.config_state.known_versions = {version};
        probe(window)._refresh_versions();
        probe(window).ui.install_btn->click();

        struct Progress {
            Step step = Step::downloading;
            QElapsedTimer since;
        };
        auto* timer = new QTimer(&window);
        auto progress = std::make_shared<Progress>();
        progress->since.start();
        const auto advance = [progress](Step next) {
            progress->step = next;
            progress->since.restart();
        };
        QObject::connect(timer, &QTimer::timeout, &window, [&window, timer, progress, advance, go] {
            if (progress->since.elapsed() > 60'000) {
                report("stuck", window);
                varnow::platform::exit_now(3);
            }
            switch (progress->step) {
            case Step::downloading:
                if (probe(window).ui.progress->value() <= 0)
                    return;
                probe(window).ui.install_btn->click();
                advance(Step::cancelling);
                return;
            case Step::cancelling:
                if (!install_ended(window))
                    return;
                report("cancelled", window);
                advance(Step::awaiting_go);
                return;
            case Step::awaiting_go:
                if (!std::filesystem::exists(go))
                    return;
                probe(window).ui.install_btn->click();
                advance(Step::installing);
                return;
            case Step::installing:
                if (!install_ended(window))
                    return;
                report("finished", window);
                timer->stop();
                varnow::platform::exit_now(0);
            }
        });
        timer->start(50);
    });
}

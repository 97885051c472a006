// Runs the launcher's real life cycle (run_launcher) in situations that a test
// cannot set up from outside the process: work still running at close, a
// start-up that fails, the moment of the first paint and the window's state.
// Message boxes are printed instead of shown.
#include "app/background.h"
#include "app/launcher_main.h"
#include "app/launcher_window.h"
#include "platform/platform.h"
#include "support/window_probe.h"
#include "ui/printed_dialogs.h"

#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

using varnow::test::probe;

namespace {

// One worker stuck in a slow operation, one posting to the window as fast as it
// can; then the window is closed as the user would.
void close_during_work(varnow::VarnowLauncher& window)
{
    auto started = std::make_shared<std::promise<void>>();
    auto started_future = started->get_future();
    varnow::start_background(
        "slow worker", [started, poster = window.ui_poster(), session = probe(window).run.session] {
            started->set_value();
            std::this_thread::sleep_for(std::chrono::hours(1));
            poster->post([] { std::puts("slow worker result applied"); });
        });
    varnow::start_background("busy poster", [poster = window.ui_poster()] {
        while (poster->post([] {})) { }
        std::puts("busy poster: posts are dropped");
    });
    started_future.wait();
    std::puts("worker blocked");
    std::fflush(stdout);
    QTimer::singleShot(50, &window, [&window] { window.close(); });
}

// Launches the selected version's engine, then closes the window as the user would.
void launch_and_close(varnow::VarnowLauncher& window)
{
    window.launch_active();
    std::printf("running engines: %zu\n", probe(window).run._running_procs.size());
    std::fflush(stdout);
    QTimer::singleShot(0, &window, [&window] { window.close(); });
}

// Prints "window painted" when the window is first painted.
void report_first_paint(varnow::VarnowLauncher& window)
{
    class FirstPaint : public QObject {
    public:
        using QObject::QObject;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                std::puts("window painted");
                std::fflush(stdout);
                watched->removeEventFilter(this);
            }
            return false;
        }
    };
    window.installEventFilter(new FirstPaint(&window));
}

// Minimises the window and prints "window minimized", then "window restored"
// whenever it comes back.
void report_window_state(varnow::VarnowLauncher& window)
{
    class StateReport : public QObject {
    public:
        using QObject::QObject;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::WindowStateChange) {
                std::puts(static_cast<QWidget*>(watched)->isMinimized() ? "window minimized" : "window restored");
                std::fflush(stdout);
            }
            return false;
        }
    };
    window.installEventFilter(new StateReport(&window));
    window.showMinimized();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr,
            "usage: %s close-during-work|launch-and-close|report-paint|report-state|start-up WORKSPACE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    varnow::LauncherSetup setup {varnow::StorageLocations({std::filesystem::path(argv[2]) / "no-package", argv[2]}),
        "https://127.0.0.1:9", "", std::make_shared<varnow::PrintedDialogs>(stdout),
        varnow::platform::make_system_platform()};
    if (mode == "close-during-work")
        varnow::run_launcher(argc, argv, std::move(setup), close_during_work);
    if (mode == "launch-and-close")
        varnow::run_launcher(argc, argv, std::move(setup), launch_and_close);
    if (mode == "report-paint")
        varnow::run_launcher(argc, argv, std::move(setup), report_first_paint);
    if (mode == "report-state")
        varnow::run_launcher(argc, argv, std::move(setup), report_window_state);
    varnow::run_launcher(argc, argv, std::move(setup));
}

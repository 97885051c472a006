// The launcher's own start-up, through the same entry the program uses, so
// that every step it takes before its first paint is timed.
#include "first_paint_exit.h"

#include "app/launcher_main.h"
#include "app/launcher_setup.h"
#include "app/launcher_window.h"

int main(int argc, char** argv)
{
    const varnow::bench::ProbeOptions options = varnow::bench::parse_probe_options(argc, argv);
    // The window is shown but the event loop has not run yet, so its first
    // paint is still to come.
    varnow::run_launcher(argc, argv, varnow::LauncherSetup::production(),
        [options](varnow::VarnowLauncher& window) { varnow::bench::exit_after_first_paint(window, options); });
}

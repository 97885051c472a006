// This launcher built as its next version, for the demo site's launcher
// update: accepting the demo's update question then really replaces the
// running launcher with a newer one, as it would for a user.
#include "app/launcher_main.h"

int main(int argc, char** argv)
{
    varnow::LauncherSetup setup = varnow::LauncherSetup::production();
    setup.launcher_version = VARNOW_NEXT_LAUNCHER_VERSION;
    varnow::run_launcher(argc, argv, std::move(setup));
}

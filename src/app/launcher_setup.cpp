/*
 * Gathers the build's constants, the system platform, the message boxes and the tray notices into
 * the setup the program runs with.
 */
#include "app/launcher_setup.h"

#include "app/build_config.h"
#include "platform/platform.h"
#include "ui/desktop_notices.h"
#include "ui/dialogs.h"

namespace varnow {

LauncherSetup LauncherSetup::production()
{
    // The values are matched by position, so they must follow the member order of LauncherSetup.
    LauncherSetup setup {StorageLocations(ProgramPlacement::of_running_program()), VARNOW_BUILD_SERVER_BASE,
        VARNOW_BUILD_CA_BUNDLE, std::make_shared<MessageBoxDialogs>(), platform::make_system_platform(), true, 1.0,
        VARNOW_BUILD_DOWNLOAD_CEILING, VARNOW_BUILD_SIGNING_KEY};
    setup.notices = std::make_shared<TrayNotices>();
    return setup;
}

}  // namespace varnow

#include "app/launcher_window.h"

namespace varnow {

// Fills the version selector from the configuration and the engines folder.
// The selector does not exist yet; the configuration is still written so that
// every start leaves a complete config.json behind.
void VarnowLauncher::_refresh_versions()
{
    config_state.save(_storage);
}

}  // namespace varnow

#include "app/launcher_window.h"

namespace varnow {

// Looking for a newer launcher on the server; the launcher does not update
// itself yet, so the check asks nothing.
void VarnowLauncher::check_launcher_updates(bool)
{
}

}  // namespace varnow

#include "app/launcher_window.h"

namespace varnow {

// The probe needs the HTTP transfers, which the session does not make yet; until
// then the run stays undetermined, which every caller treats as offline.
void VarnowLauncher::refresh_status()
{
}

}  // namespace varnow

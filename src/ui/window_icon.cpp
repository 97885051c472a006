#include "app/launcher_window.h"

namespace varnow {

// The window keeps the toolkit's default icon until the launcher's own art is in Textures/.
void VarnowLauncher::_apply_window_icon()
{
}

}  // namespace varnow

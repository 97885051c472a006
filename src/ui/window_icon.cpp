#include "app/launcher_window.h"

namespace varnow {

// The window keeps the toolkit's default icon until the launcher's own art is loaded.
void VarnowLauncher::_apply_window_icon() {}

std::optional<Logo> VarnowLauncher::_load_image(const std::string&, const std::string&, QSize)
{
    return std::nullopt;
}

}  // namespace varnow

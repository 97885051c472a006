/*
 * Opens the engines folder, making it first so that there is one to open.
 */
#include "app/launcher_window.h"

#include "platform/platform.h"

namespace varnow {

void VarnowLauncher::open_installs_folder()
{
    const std::filesystem::path engines = _storage._engines_dir();
    _safe_mkdir(engines);
    _platform->open_folder(engines);
}

}  // namespace varnow

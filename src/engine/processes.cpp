#include "app/launcher_window.h"

#include "platform/child_process.h"

namespace varnow {

// Forgets engines that have ended. Nothing is launched yet, so the table stays empty.
void VarnowLauncher::_poll_running_processes()
{
    std::erase_if(_running_procs, [](const auto& entry) { return !entry.second->is_running(); });
}

}  // namespace varnow

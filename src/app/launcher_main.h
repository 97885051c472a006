#pragma once

#include "app/launcher_setup.h"

#include <functional>

namespace varnow {

class VarnowLauncher;

// The program's life: builds the window (or reports why it could not), runs the
// event loop until the window is destroyed, then ends the process without
// waiting for background threads. Never returns.
[[noreturn]] void run_launcher(
    int argc, char** argv, LauncherSetup setup, const std::function<void(VarnowLauncher&)>& on_shown = {});

}  // namespace varnow

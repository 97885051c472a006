#pragma once

#include "app/launcher_setup.h"

namespace varnow {

// The program's start: the window when it is given no arguments, else the
// command they name, run without a window, its messages on standard error.
// Ends the process with the command's exit status (app/command_line.h).
// Never returns.
[[noreturn]] void start_program(int argc, char** argv, LauncherSetup setup);

}  // namespace varnow

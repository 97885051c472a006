#pragma once

#include "platform/taskbar_progress.h"

#include <windows.h>

namespace varnow::platform::win32 {

// See Platform::set_taskbar_progress. Goes through the shell's ITaskbarList3,
// one per calling thread; false when that cannot be made on this system.
bool set_taskbar_progress(HWND window, const TaskbarProgress& progress);

}  // namespace varnow::platform::win32

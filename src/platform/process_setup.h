#pragma once

namespace varnow::platform {

// Process-wide settings made once before anything else runs: a log line
// written to a closed pipe must fail quietly instead of ending the process.
void prepare_process();

// Ends the process at once with `status` after flushing standard output and
// error. Runs no static destructors, so detached threads still working cannot
// race them.
[[noreturn]] void exit_now(int status);

}  // namespace varnow::platform

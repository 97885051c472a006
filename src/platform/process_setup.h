#pragma once

namespace varnow::platform {

// Process-wide settings made once before anything else runs: a log line
// written to a closed pipe must fail quietly instead of ending the process.
void prepare_process();

// Connects standard output and error to the console of the process that
// started this one, when they lead nowhere: a Windows program built for the
// window subsystem gets no console, so a command run from a terminal would
// write into the void. Elsewhere the streams are already the caller's.
void attach_parent_console();

// Ends the process at once with `status` after flushing standard output and
// error. Runs no static destructors, so detached threads still working cannot
// race them.
[[noreturn]] void exit_now(int status);

}  // namespace varnow::platform

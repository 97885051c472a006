#pragma once

// The console twin of a window program, for Windows: "VarnowLauncher.com"
// beside "VarnowLauncher.exe". cmd and PowerShell run the .com when the user
// types the name alone, and wait for a console program as they never wait for
// a window one; the twin runs the window program in its console and waits for
// it, so that the prompt comes back when the command has ended, with its exit
// status.

namespace varnow::platform {

// Runs the program of this one's name with the extension ".exe", from the same
// folder, with this process's arguments, and returns its exit status. Its
// output and error streams lead where this process's lead: this console, or a
// file or a pipe they were redirected to. Ctrl-C and Ctrl-Break reach the
// program, which stops its job; this process waits for it to end. Without
// arguments the program opens its window, which is started without waiting.
// Returns 1 with a message on standard error when the program cannot start.
int run_window_twin();

}  // namespace varnow::platform

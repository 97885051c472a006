#pragma once

#include "platform/child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnow::platform::posix {

// See Platform::start_process. The handle's exit code is the program's own, or
// 128 plus the signal's number when a signal ended it (as a shell reports it),
// or -1 when someone else reaped it and the code is lost.
std::unique_ptr<ChildProcess> start_child_process(
    const std::filesystem::path& executable, const std::filesystem::path& working_dir);

// Does what "taskkill /PID n /T /F" or "taskkill /IM name /T /F" does on
// Windows: kills the process with that id, or every process of this user whose
// executable has that file name, each with all of its descendants. Never the
// calling process. Throws std::system_error(EINVAL) for any other arguments.
void kill_process_trees(const std::vector<std::string>& taskkill_arguments);

}  // namespace varnow::platform::posix

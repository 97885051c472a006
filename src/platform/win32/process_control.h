#pragma once

#include "platform/child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnow::platform::win32 {

// See Platform::start_process. The exit code is the program's, as
// GetExitCodeProcess gives it; an NTSTATUS crash code shows as a negative int.
std::unique_ptr<ChildProcess> start_child_process(
    const std::filesystem::path& executable, const std::filesystem::path& working_dir);

// Runs System32's taskkill.exe with the arguments after the first, without a
// window and with its output discarded, and waits for it to end.
void run_taskkill_tool(const std::vector<std::string>& arguments);

// Starts System32's cmd.exe with `arguments` after its own quoted path, in
// `working_dir`, and does not wait for it. With a log file its output and
// error streams are appended to that file.
void start_command_processor(
    const std::wstring& arguments, const std::filesystem::path& working_dir, const std::filesystem::path* log_file);

}  // namespace varnow::platform::win32

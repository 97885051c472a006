#pragma once

#include "platform/child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnow::platform::win32 {

// The longest current folder a process can have: Windows keeps it in a buffer
// of MAX_PATH characters with room for a closing "\" and the terminator,
// whatever the path's form and whether long paths are switched on.
inline constexpr std::size_t CURRENT_FOLDER_LIMIT = 258;

// `folder` as a new process's current folder: its full ordinary path when that
// fits CURRENT_FOLDER_LIMIT, else its 8.3 short form ("C:\VARNOW~1\...") when
// the file system keeps one that fits (short names can be switched off for a
// volume), else the full path, which no process can start in.
std::wstring current_folder_text(const std::filesystem::path& folder);

// `executable` as CreateProcessW's application name: its full ordinary path
// when that is shorter than MAX_PATH; else its folder's 8.3 short form and its
// own name when that is, so that the program keeps its file name (taskkill /IM
// finds it by that name) and its own MAX_PATH buffers hold where it lives; else
// the extended form, which CreateProcessW takes at any length.
std::wstring program_text(const std::filesystem::path& executable);

// See Platform::start_process. The exit code is the program's, as
// GetExitCodeProcess gives it; an NTSTATUS crash code shows as a negative int.
// The program and its working folder reach CreateProcessW as program_text and
// current_folder_text give them; a working folder that no process can have
// fails with ERROR_FILENAME_EXCED_RANGE before anything starts. The program's
// own command line names it by its full ordinary path.
std::unique_ptr<ChildProcess> start_child_process(
    const std::filesystem::path& executable, const std::filesystem::path& working_dir);

// Runs System32's taskkill.exe with the arguments after the first, without a
// window and with its output discarded, and waits for it to end.
void run_taskkill_tool(const std::vector<std::string>& arguments);

// Starts System32's cmd.exe with `arguments` after its own quoted path, in
// `working_dir` (as current_folder_text gives it, and failing as
// start_child_process does), and does not wait for it. With a log file its
// output and error streams are appended to that file.
void start_command_processor(
    const std::wstring& arguments, const std::filesystem::path& working_dir, const std::filesystem::path* log_file);

}  // namespace varnow::platform::win32

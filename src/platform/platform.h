#pragma once

#include "platform/child_process.h"
#include "platform/taskbar_progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnow::platform {

// One launcher update's hand-off to its updater: the five updater parameters
// (the launcher's process id, the stage root, the current folder, the update
// zip and the target name, as UTF-8), the folder that holds the updater
// scripts, the current folder to start in, the update log file and the staged
// executable that replaces the launcher (empty for a source update).
struct UpdaterStart {
    std::vector<std::string> parameters;
    std::filesystem::path updater_dir;
    std::filesystem::path working_dir;
    std::filesystem::path log_file;
    std::filesystem::path staged_executable;
    // The start mark that the PowerShell updater makes as its first act. The
    // stand-in updater of other systems has begun once it is started, and the
    // platform makes the mark for it. Empty: none is awaited.
    std::filesystem::path began_mark {};
    // The staged executable's SHA-256, 64 lower-case hexadecimal digits;
    // empty for a source update.
    std::string staged_sha256 {};
};

// The operating system calls that the window makes through one object, so that
// tests can replace them. Windows does the real work; other systems do nothing
// where Windows has no counterpart.
class Platform {
public:
    virtual ~Platform() = default;

    // The identity under which the taskbar groups the process's windows.
    virtual void set_app_user_model_id(std::string_view id) = 0;

    // Loads an ICO file and sends it to the native window as its big and small
    // icon. False when the file cannot be loaded or the call fails.
    virtual bool set_native_window_icon(std::uintptr_t native_window, const std::filesystem::path& ico) = 0;

    // Shows a long job's progress on the native window's taskbar button. False
    // when the taskbar cannot show it (no taskbar, or its button does not
    // exist yet); nothing else is affected then. Other systems have no such
    // button and return false. Call it from the window's own thread.
    virtual bool set_taskbar_progress(std::uintptr_t native_window, const TaskbarProgress& progress) = 0;

    // Starts `executable` with no arguments in `working_dir`, with the
    // launcher's environment, inheriting no handles, in a session of its own so
    // that it outlives the launcher. Throws std::system_error whose text is the
    // system's description of the failure.
    virtual std::unique_ptr<ChildProcess> start_process(
        const std::filesystem::path& executable, const std::filesystem::path& working_dir)
        = 0;

    // Runs the taskkill tool with `arguments` ("taskkill", "/IM", name, "/T", "/F"
    // or "taskkill", "/PID", pid, "/T", "/F"), waits for it and discards its
    // output and exit code. Elsewhere an equivalent ends the process tree of the
    // pid, or this user's processes with that executable name. Throws
    // std::system_error when the tool cannot be run.
    virtual void run_taskkill(const std::vector<std::string>& arguments) = 0;

    // Shows a folder with the shell's default action (a file-manager window) and
    // returns at once. Throws std::system_error when that cannot be started.
    virtual void open_folder(const std::filesystem::path& folder) = 0;

    // ShellExecuteW with the verb "open": starts `file` with the command-line
    // text `arguments` in the update's working folder, shown normally, as this
    // user. Returns the call's result; above 32 means started. Other systems
    // start the POSIX updater of `update` instead, its output appended to the
    // update log file, and return 42 when it started or 2 when it could not be.
    virtual long shell_execute(const std::string& file, const std::string& arguments, const UpdaterStart& update) = 0;

    // Starts the command processor with the command-line text `arguments`
    // (what follows "cmd.exe ") in the update's working folder, without waiting;
    // with `log_output` its output and error streams are appended to the update
    // log file. Throws std::system_error when it cannot be started. Elsewhere the
    // POSIX updater of `update` is started in its place.
    virtual void start_command_processor(const std::string& arguments, const UpdaterStart& update, bool log_output) = 0;

    // Lets the process `process_id` bring its window to the front: Windows
    // refuses that to a process in the background unless the process the
    // user is working with allows it. False when the system refused; other
    // systems have no such rule and return true.
    virtual bool allow_set_foreground(std::int64_t process_id) = 0;

    // Whether any process runs a program file inside `folder`, whoever started
    // it: this window, the command line or another launcher. Paths are
    // compared by whole names ("1.2" does not hold "1.20"), in any letter case
    // on Windows; processes that cannot be looked at are skipped. Throws
    // std::system_error when the list of processes cannot be had at all.
    virtual bool runs_from_folder(const std::filesystem::path& folder) = 0;

    // Whether this user can replace the file `name` in `folder`, or make and
    // remove files there when `name` is empty (can_replace_in_folder), so
    // that updating a program there needs no administrator rights.
    virtual bool can_replace_in(const std::filesystem::path& folder, const std::filesystem::path& name) = 0;
};

std::shared_ptr<Platform> make_system_platform();

}  // namespace varnow::platform

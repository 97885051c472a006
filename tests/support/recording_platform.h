#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace varnow::test {

// Records the window's calls to the operating system. Processes are real: they
// go to the system's platform, and are recorded too.
class RecordingPlatform final : public platform::Platform {
public:
    void set_app_user_model_id(std::string_view id) override { app_user_model_ids.emplace_back(id); }
    bool set_native_window_icon(std::uintptr_t, const std::filesystem::path& ico) override
    {
        native_icons.push_back(ico);
        return true;
    }
    // Every call, also those that change nothing, so that tests see what the
    // window sends.
    bool set_taskbar_progress(std::uintptr_t window, const platform::TaskbarProgress& progress) override
    {
        taskbar_windows.push_back(window);
        taskbar.push_back(progress);
        return true;
    }
    std::unique_ptr<platform::ChildProcess> start_process(
        const std::filesystem::path& executable, const std::filesystem::path& working_dir) override
    {
        started.push_back(executable);
        return system_->start_process(executable, working_dir);
    }
    // Only the ending of one process tree is passed on: ending every process of
    // a name would reach engines of tests running beside this one.
    void run_taskkill(const std::vector<std::string>& arguments) override
    {
        taskkills.push_back(arguments);
        if (arguments.size() > 1 && arguments[1] == "/PID")
            system_->run_taskkill(arguments);
    }
    void open_folder(const std::filesystem::path& folder) override { opened_folders.push_back(folder); }

    // The updater hand-off starts nothing: each shell start answers with the next of `shell_results` (42, success, once
    // they run out), and a command processor start fails while `command_failures` lasts. A PowerShell updater that
    // starts makes its start mark at once, as the real one does, unless `powershell_begins` is false. Called from the
    // update's worker thread.
    long shell_execute(
        const std::string& file, const std::string& arguments, const platform::UpdaterStart& update) override
    {
        std::lock_guard lock(mutex);
        shell_calls.push_back({file, arguments, update, false});
        long result = 42;
        if (!shell_results.empty()) {
            result = shell_results.front();
            shell_results.erase(shell_results.begin());
        }
        if (file == "powershell.exe" && result > 32 && powershell_begins)
            std::ofstream(update.began_mark).put('\n');
        return result;
    }
    void start_command_processor(
        const std::string& arguments, const platform::UpdaterStart& update, bool log_output) override
    {
        std::lock_guard lock(mutex);
        if (command_failures > 0) {
            --command_failures;
            throw std::system_error(ENOENT, std::generic_category(), "cmd.exe could not be started");
        }
        command_starts.push_back({"cmd.exe", arguments, update, log_output});
    }
    bool allow_set_foreground(std::int64_t process_id) override
    {
        foreground_allowed.push_back(process_id);
        return true;
    }
    bool runs_from_folder(const std::filesystem::path& folder) override { return system_->runs_from_folder(folder); }
    // As the system answers, unless `writable_folders` says otherwise.
    bool can_replace_in(const std::filesystem::path& folder, const std::filesystem::path& name) override
    {
        replace_checks.emplace_back(folder, name);
        return writable_folders ? *writable_folders : system_->can_replace_in(folder, name);
    }

    struct UpdaterCall {
        std::string file;
        std::string arguments;
        platform::UpdaterStart update;
        bool log_output;
    };
    std::mutex mutex;
    std::vector<UpdaterCall> shell_calls;
    std::vector<long> shell_results;
    bool powershell_begins = true;
    std::optional<bool> writable_folders;
    // The folder and the file name of each can_replace_in call.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> replace_checks;
    std::vector<UpdaterCall> command_starts;
    int command_failures = 0;

    std::vector<platform::TaskbarProgress> taskbar;
    std::vector<std::uintptr_t> taskbar_windows;

    std::vector<std::string> app_user_model_ids;
    std::vector<std::filesystem::path> native_icons;
    std::vector<std::filesystem::path> started;
    std::vector<std::vector<std::string>> taskkills;
    std::vector<std::filesystem::path> opened_folders;
    std::vector<std::int64_t> foreground_allowed;

private:
    std::shared_ptr<platform::Platform> system_ = platform::make_system_platform();
};

}  // namespace varnow::test

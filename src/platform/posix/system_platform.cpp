#include "platform/platform.h"

#include "platform/files.h"
#include "platform/process_scan.h"

#include "platform/posix/process_control.h"
#include "platform/posix/spawn.h"

namespace varnow::platform {
namespace {

// The desktop environment takes the window's icon from the toolkit, and has no
// taskbar identity to set nor a common way to show progress on a window's entry.
class PosixPlatform final : public Platform {
public:
    void set_app_user_model_id(std::string_view) override { }
    bool set_native_window_icon(std::uintptr_t, const std::filesystem::path&) override { return false; }
    bool set_taskbar_progress(std::uintptr_t, const TaskbarProgress&) override { return false; }

    std::unique_ptr<ChildProcess> start_process(
        const std::filesystem::path& executable, const std::filesystem::path& working_dir) override
    {
        return posix::start_child_process(executable, working_dir);
    }

    void run_taskkill(const std::vector<std::string>& arguments) override { posix::kill_process_trees(arguments); }

    // xdg-open is the desktop's "open with the default application". Some
    // implementations stay until the file manager closes, so it is not waited
    // for; a thread reaps it whenever it ends.
    void open_folder(const std::filesystem::path& folder) override
    {
        posix::SpawnOptions options;
        options.search_path = true;
        options.silence = true;
        // Absolute, so that a folder name cannot be taken for an option.
        const pid_t pid
            = posix::spawn_in_new_session({"xdg-open", std::filesystem::absolute(folder).native()}, options);
        posix::reap_in_background(pid);
    }

    // No elevation prompt and no command processor here: both start the POSIX
    // updater, which does what the Windows updaters do. Once started it has
    // begun, so its start mark is made at once.
    long shell_execute(const std::string&, const std::string&, const UpdaterStart& update) override
    {
        try {
            start_posix_updater(update, true);
        } catch (const std::system_error&) {
            return 2;
        }
        if (!update.began_mark.empty()) {
            try {
                create_new_file(update.began_mark);
            } catch (const std::system_error&) {
                // Nor can the launcher make it, and it takes the updater for
                // begun.
            }
        }
        return 42;
    }

    void start_command_processor(const std::string&, const UpdaterStart& update, bool log_output) override
    {
        start_posix_updater(update, log_output);
    }

    bool allow_set_foreground(std::int64_t) override { return true; }

    bool runs_from_folder(const std::filesystem::path& folder) override { return any_process_runs_from(folder); }

    bool can_replace_in(const std::filesystem::path& folder, const std::filesystem::path& name) override
    {
        return can_replace_in_folder(folder, name);
    }

private:
    static void start_posix_updater(const UpdaterStart& update, bool log_output)
    {
        std::vector<std::string> argv {"/bin/sh", (update.updater_dir / "apply_update.sh").native()};
        argv.insert(argv.end(), update.parameters.begin(), update.parameters.end());
        posix::SpawnOptions options;
        options.working_dir = update.working_dir;
        if (log_output)
            options.append_output_to = update.log_file;
        // The updater outlives the launcher, which is what it waits for; until
        // then a thread reaps it should it end first.
        posix::reap_in_background(posix::spawn_in_new_session(argv, options));
    }
};

}  // namespace

std::shared_ptr<Platform> make_system_platform()
{
    return std::make_shared<PosixPlatform>();
}

}  // namespace varnow::platform

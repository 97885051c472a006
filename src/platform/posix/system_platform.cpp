#include "platform/platform.h"

#include "platform/posix/process_control.h"
#include "platform/posix/spawn.h"

namespace varnow::platform {
namespace {

// The desktop environment takes the window's icon from the toolkit, and has no
// taskbar identity to set.
class PosixPlatform final : public Platform {
public:
    void set_app_user_model_id(std::string_view) override { }
    bool set_native_window_icon(std::uintptr_t, const std::filesystem::path&) override { return false; }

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
};

}  // namespace

std::shared_ptr<Platform> make_system_platform()
{
    return std::make_shared<PosixPlatform>();
}

}  // namespace varnow::platform

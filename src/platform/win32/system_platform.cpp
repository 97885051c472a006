#include "platform/platform.h"

#include "platform/files.h"
#include "platform/process_scan.h"

#include "platform/win32/process_control.h"
#include "platform/win32/taskbar_button.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <string>

namespace varnow::platform {
namespace {

class Win32Platform final : public Platform {
public:
    void set_app_user_model_id(std::string_view id) override
    {
        std::wstring wide(id.begin(), id.end());  // the identity is ASCII
        SetCurrentProcessExplicitAppUserModelID(wide.c_str());
    }

    bool set_native_window_icon(std::uintptr_t native_window, const std::filesystem::path& ico) override
    {
        HANDLE icon = LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
        if (icon == nullptr)
            return false;
        HWND window = reinterpret_cast<HWND>(native_window);
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        return true;
    }

    bool set_taskbar_progress(std::uintptr_t native_window, const TaskbarProgress& progress) override
    {
        return win32::set_taskbar_progress(reinterpret_cast<HWND>(native_window), progress);
    }

    std::unique_ptr<ChildProcess> start_process(
        const std::filesystem::path& executable, const std::filesystem::path& working_dir) override
    {
        return win32::start_child_process(executable, working_dir);
    }

    void run_taskkill(const std::vector<std::string>& arguments) override { win32::run_taskkill_tool(arguments); }

    void open_folder(const std::filesystem::path& folder) override
    {
        // The shell reads folders through MAX_PATH buffers, so a long one goes
        // by its short form where there is one.
        const std::wstring path = win32::current_folder_text(folder);
        const auto result
            = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result > 32)
            return;
        // The small results double as Windows error codes for the common cases
        // (file or path not found, access denied, out of memory); the last error
        // is more precise when the shell has set it.
        const DWORD error = GetLastError();
        win32::throw_windows_error(error != ERROR_SUCCESS ? error : static_cast<DWORD>(result));
    }

    long shell_execute(const std::string& file, const std::string& arguments, const UpdaterStart& update) override
    {
        const std::wstring wide_file = win32::to_wide(file);
        const std::wstring wide_arguments = win32::to_wide(arguments);
        // A folder that no process can start in is passed on all the same, for
        // the shell to refuse as it refuses any folder it cannot use.
        const std::wstring folder = win32::current_folder_text(update.working_dir);
        return static_cast<long>(reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide_file.c_str(), wide_arguments.c_str(), folder.c_str(), SW_SHOWNORMAL)));
    }

    void start_command_processor(const std::string& arguments, const UpdaterStart& update, bool log_output) override
    {
        win32::start_command_processor(
            win32::to_wide(arguments), update.working_dir, log_output ? &update.log_file : nullptr);
    }

    bool allow_set_foreground(std::int64_t process_id) override
    {
        return AllowSetForegroundWindow(static_cast<DWORD>(process_id)) != 0;
    }

    bool runs_from_folder(const std::filesystem::path& folder) override { return any_process_runs_from(folder); }

    bool can_replace_in(const std::filesystem::path& folder, const std::filesystem::path& name) override
    {
        return can_replace_in_folder(folder, name);
    }
};

}  // namespace

std::shared_ptr<Platform> make_system_platform()
{
    return std::make_shared<Win32Platform>();
}

}  // namespace varnow::platform

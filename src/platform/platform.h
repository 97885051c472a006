#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace varnow::platform {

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
};

std::shared_ptr<Platform> make_system_platform();

}  // namespace varnow::platform

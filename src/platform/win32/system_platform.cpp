#include "platform/platform.h"

#include <windows.h>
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
};

}  // namespace

std::shared_ptr<Platform> make_system_platform()
{
    return std::make_shared<Win32Platform>();
}

}  // namespace varnow::platform

#include "platform/platform.h"

namespace varnow::platform {
namespace {

// The desktop environment takes the window's icon from the toolkit, and has no
// taskbar identity to set.
class PosixPlatform final : public Platform {
public:
    void set_app_user_model_id(std::string_view) override {}
    bool set_native_window_icon(std::uintptr_t, const std::filesystem::path&) override { return false; }
};

}  // namespace

std::shared_ptr<Platform> make_system_platform()
{
    return std::make_shared<PosixPlatform>();
}

}  // namespace varnow::platform

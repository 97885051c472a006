#pragma once

#include "platform/platform.h"

#include <filesystem>
#include <string>
#include <vector>

namespace varnow::test {

// Records the operating-system calls instead of making them.
class RecordingPlatform final : public platform::Platform {
public:
    void set_app_user_model_id(std::string_view id) override { app_user_model_ids.emplace_back(id); }
    bool set_native_window_icon(std::uintptr_t, const std::filesystem::path& ico) override
    {
        native_icons.push_back(ico);
        return true;
    }

    std::vector<std::string> app_user_model_ids;
    std::vector<std::filesystem::path> native_icons;
};

}  // namespace varnow::test

#include "platform/files.h"

#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow::platform {

bool can_replace_in_folder(const fs::path& folder, const fs::path& name) noexcept
{
    try {
        std::random_device random;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (make_and_remove_new_file(folder / (".write_check_" + std::to_string(random()))))
                return name.empty() || may_move_aside(folder / name);
        }
    } catch (const std::exception&) {
        // No file could be made or removed there, or no random name had.
    }
    return false;
}

}  // namespace varnow::platform

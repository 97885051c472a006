#include "platform/files.h"

#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow::platform {

bool can_write_in_folder(const fs::path& folder) noexcept
{
    try {
        std::random_device random;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const fs::path probe = folder / (".write_check_" + std::to_string(random()));
            if (!create_new_file(probe))
                continue;
            std::error_code ec;
            return fs::remove(probe, ec);
        }
    } catch (const std::exception&) {
        // No file could be made there, or no random name had.
    }
    return false;
}

}  // namespace varnow::platform

#include "storage/instance_lock.h"

#include "platform/path_text.h"
#include "storage/data_folder_lock.h"

#include <system_error>
#include <utility>

namespace varnow {

InstanceLock::InstanceLock(platform::FileLock file)
    : file_(std::move(file))
{
}

std::optional<InstanceLock> InstanceLock::try_take(const std::filesystem::path& data_dir)
{
    const std::filesystem::path path = data_folder_lock_path(data_dir);
    try {
        platform::FileLock file(path);
        if (!file.try_lock(INSTANCE_SLOT, platform::FileLock::Mode::exclusive))
            return std::nullopt;
        return InstanceLock(std::move(file));
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "Could not lock \"" + path_to_utf8(path) + "\"");
    }
}

}  // namespace varnow

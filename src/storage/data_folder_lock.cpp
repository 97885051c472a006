#include "storage/data_folder_lock.h"

#include "platform/path_text.h"

#include <system_error>
#include <utility>

namespace varnow {

std::filesystem::path data_folder_lock_path(const std::filesystem::path& data_dir)
{
    return data_dir / path_from_utf8(DATA_FOLDER_LOCK_NAME);
}

DataFolderLock::DataFolderLock(platform::FileLock file, bool alone)
    : file_(std::move(file))
    , alone_(alone)
{
}

DataFolderLock DataFolderLock::take(const std::filesystem::path& data_dir, const std::function<void()>& while_alone)
{
    using Mode = platform::FileLock::Mode;
    const std::filesystem::path path = data_folder_lock_path(data_dir);
    try {
        platform::FileLock file(path);
        file.lock(ENTRY_SLOT, Mode::exclusive);
        const bool alone = file.try_lock(PRESENCE_SLOT, Mode::exclusive);
        if (alone) {
            while_alone();
            file.unlock(PRESENCE_SLOT);
        }
        // Nobody else holds the slot exclusively without the entry slot, which
        // is ours: this never waits.
        file.lock(PRESENCE_SLOT, Mode::shared);
        file.unlock(ENTRY_SLOT);
        return DataFolderLock(std::move(file), alone);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "Could not lock \"" + path_to_utf8(path) + "\"");
    }
}

}  // namespace varnow

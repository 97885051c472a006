#pragma once

#include "platform/file_lock.h"

#include <filesystem>
#include <optional>

namespace varnow {

// The right to be the launcher of a data folder, for as long as the object
// lives. Only one launcher at a time writes config.json: a second start finds
// the slot taken and hands over to the launcher that holds it. The system
// releases the slot when the holder's process ends, however it ends.
class InstanceLock {
public:
    // Opens the lock file in `data_dir` and takes the instance slot without
    // waiting; nothing when another holds it. Throws std::system_error when
    // the lock file cannot be opened or locked.
    static std::optional<InstanceLock> try_take(const std::filesystem::path& data_dir);

private:
    explicit InstanceLock(platform::FileLock file);

    platform::FileLock file_;
};

}  // namespace varnow

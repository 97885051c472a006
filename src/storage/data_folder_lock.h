#pragma once

#include "platform/file_lock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace varnow {

// The lock file in the data folder, through which running launchers know of
// each other.
inline constexpr std::string_view DATA_FOLDER_LOCK_NAME = "launcher.lock";
// Held shared by every running launcher for its whole life.
inline constexpr std::uint32_t PRESENCE_SLOT = 0;
// Held exclusively, briefly, by a launcher finding out at its start whether
// it is alone. Whoever takes the presence slot holds this one, so a launcher
// that was alone can trade its exclusive presence for a shared one without a
// moment in which a newcomer would find the slot free.
inline constexpr std::uint32_t ENTRY_SLOT = 1;
// Held exclusively by the one launcher that runs on the data folder, from
// before its window is built until its event loop has ended: see InstanceLock.
inline constexpr std::uint32_t INSTANCE_SLOT = 2;

// The lock file of the data folder `data_dir`.
std::filesystem::path data_folder_lock_path(const std::filesystem::path& data_dir);

// One launcher's presence on its data folder, for as long as the object lives.
class DataFolderLock {
public:
    // Opens the lock file in `data_dir` and takes the presence slot shared.
    // When no other launcher holds it, `while_alone`, which must not throw,
    // runs first, and no other launcher gets in until it returns. Waits only
    // for another launcher's `while_alone`. Throws std::system_error when the
    // lock file cannot be opened or locked.
    static DataFolderLock take(const std::filesystem::path& data_dir, const std::function<void()>& while_alone);

    // Whether no other launcher held the data folder when this one took it.
    bool was_alone() const { return alone_; }

private:
    DataFolderLock(platform::FileLock file, bool alone);

    platform::FileLock file_;
    bool alone_;
};

}  // namespace varnow

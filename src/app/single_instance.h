#pragma once

#include "storage/instance_lock.h"

#include <chrono>
#include <filesystem>

class QWidget;

namespace varnow {

class Dialogs;
namespace platform {
class Platform;
}

// How long a second start tries to reach the running launcher, and to take
// its place when that one is ending, before it gives up.
inline constexpr std::chrono::seconds HAND_OVER_WAIT {5};

// Makes this process the one launcher of the data folder `data_dir` and
// returns its instance lock. When another launcher holds the folder, asks it
// to come to the front and ends this process without a window and without
// writing anything: with status 0 once it has answered, or with status 1 and
// a message when it did not answer within HAND_OVER_WAIT, or when a command
// holds the folder (which may take long, so this start does not wait). A launcher that
// ends meanwhile leaves the folder to this one. Throws std::system_error when
// the data folder's lock cannot be taken.
InstanceLock become_the_launcher(const std::filesystem::path& data_dir, platform::Platform& platform, Dialogs& dialogs);

// Restores `window` when it is minimised, raises and activates it. False when
// the window is hidden, as it is on its way out.
bool bring_to_front(QWidget& window);

}  // namespace varnow

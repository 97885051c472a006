#pragma once

#include "storage/locations.h"

#include <memory>
#include <string>

namespace varnow {

class Dialogs;

// What the window is given from outside: where it lives, which server it talks
// to and whom it trusts, and how it asks the user. The program uses
// production(); tests pass their own values.
struct LauncherSetup {
    StorageLocations storage;
    std::string server_base;
    std::string ca_bundle;
    std::shared_ptr<Dialogs> dialogs;

    static LauncherSetup production();
};

}  // namespace varnow

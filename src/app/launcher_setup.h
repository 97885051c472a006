#pragma once

#include "storage/locations.h"
#include "storage/product.h"

#include <cstdint>
#include <memory>
#include <string>

namespace varnow {

class DesktopNotices;
class Dialogs;
namespace platform {
class Platform;
}

// What the window is given from outside: where it lives, which server it talks
// to and whom it trusts, and how it asks the user. The program uses
// production(); tests pass their own values.
struct LauncherSetup {
    StorageLocations storage;
    std::string server_base;
    std::string ca_bundle;
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<platform::Platform> platform;
    // Whether the optional image library (scalable logos, the generated ICO) is
    // there; without it logos come from their pre-scaled files.
    bool image_library = true;
    // Multiplies every network time-out; tests shorten them.
    double timeout_scale = 1.0;
    // The most a download without an announced length may bring, in bytes.
    std::uint64_t download_ceiling = 0;
    // The key that must have signed the server's catalogue of archives, as
    // base64 of its 32 bytes; empty when archives need no signature.
    std::string signing_key {};
    // The version this launcher is, as it shows it and compares it with the
    // server's; another only for the demo's build of the next version.
    std::string launcher_version {LAUNCHER_VERSION};
    // Where the ends of long jobs are told to a user who has turned away from
    // the window; none: nowhere.
    std::shared_ptr<DesktopNotices> notices {};

    static LauncherSetup production();
};

}  // namespace varnow

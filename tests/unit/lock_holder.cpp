// Holds locks for the lock tests from a process of its own, which they kill.
//
//   lock_holder slot FILE SLOT shared|exclusive READY
//       locks one slot of the lock file FILE
//   lock_holder launcher WORKSPACE READY
//       starts on the data folder WORKSPACE/data as a launcher does: removes
//       the leftovers when alone, then holds its presence
//
// Then writes the file READY and waits until it is killed.
#include "platform/file_lock.h"
#include "storage/leftovers.h"
#include "storage/locations.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

[[noreturn]] void hold_until_killed(const char* ready)
{
    std::ofstream(ready) << "ready";
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "slot" && argc == 6) {
            varnow::platform::FileLock file(argv[2]);
            const std::string kind = argv[4];
            file.lock(static_cast<std::uint32_t>(std::stoul(argv[3])),
                kind == "exclusive" ? varnow::platform::FileLock::Mode::exclusive
                                    : varnow::platform::FileLock::Mode::shared);
            hold_until_killed(argv[5]);
        }
        if (mode == "launcher" && argc == 4) {
            const std::filesystem::path workspace = argv[2];
            const varnow::StorageLocations storage({workspace / "no-package", workspace});
            const varnow::DataFolderLock presence = varnow::remove_leftovers_at_start(
                storage, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
            std::printf(presence.was_alone() ? "alone\n" : "not alone\n");
            std::fflush(stdout);
            hold_until_killed(argv[3]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lock_holder: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: lock_holder slot FILE SLOT shared|exclusive READY | launcher WORKSPACE READY\n");
    return 2;
}

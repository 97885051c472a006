#pragma once

#include <chrono>
#include <optional>

namespace varnow::platform {

// A program started by the launcher. Dropping the handle neither stops the
// program nor waits for it.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    virtual long pid() const = 0;
    // The exit code once the program has ended; nullopt while it runs. Never blocks.
    virtual std::optional<int> poll() = 0;
    // Asks the system to end the program at once. Throws std::system_error.
    virtual void terminate() = 0;
    // Waits up to `timeout` for the program to end; true when it has.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

}  // namespace varnow::platform

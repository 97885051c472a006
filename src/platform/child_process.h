#pragma once

namespace varnow::platform {

// An engine process started by the launcher.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual bool is_running() = 0;
};

}  // namespace varnow::platform

#pragma once

#include <atomic>

namespace varnow::platform {

// Turns the first request to end the program from its terminal (Ctrl-C, and
// on POSIX also SIGTERM, on Windows also Ctrl+Break) into a stop flag that a
// running job reads, so that the job can stop and clean up as a cancel does.
// A second request ends the program the usual way, for a job that does not
// stop. Where the system refuses the handler, a request ends the program as
// it did before. One at a time (std::logic_error); the previous handling
// comes back when it goes.
class InterruptStop {
public:
    explicit InterruptStop(std::atomic<bool>& stop);
    ~InterruptStop();
    InterruptStop(const InterruptStop&) = delete;
    InterruptStop& operator=(const InterruptStop&) = delete;
};

}  // namespace varnow::platform

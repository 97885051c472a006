#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace varnow {

// A detached background thread. Nobody joins it and it never keeps the process
// alive; the handle only tells whether it is still running.
class BackgroundThread {
public:
    bool is_alive() const { return running_->load(); }

private:
    friend BackgroundThread start_background(std::string name, std::function<void()> work);

    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
};

// Starts `work` on a new detached thread. `work` must capture what it needs by
// value and catch its own failures; one that escapes anyway is reported on
// standard error under `name` and ends that thread only.
BackgroundThread start_background(std::string name, std::function<void()> work);

// How many threads of start_background have not yet ended. The program never
// waits for them; a process that runs destructors at its end (a test run) must.
std::size_t background_threads_running();

}  // namespace varnow

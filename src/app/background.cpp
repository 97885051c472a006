#include "app/background.h"

#include "app/guarded.h"

#include <thread>

namespace varnow {

namespace {
std::atomic<std::size_t> threads_running {0};
}  // namespace

BackgroundThread start_background(std::string name, std::function<void()> work)
{
    BackgroundThread handle;
    threads_running.fetch_add(1);
    try {
        std::thread([running = handle.running_, name = std::move(name), work = std::move(work)]() mutable {
            run_guarded(name, work);
            // What the work holds (a session, the poster) goes before the thread
            // counts as ended, so that a run waiting for it never outlives them.
            work = nullptr;
            running->store(false);
            threads_running.fetch_sub(1);
        }).detach();
    } catch (...) {
        threads_running.fetch_sub(1);
        throw;
    }
    return handle;
}

std::size_t background_threads_running()
{
    return threads_running.load();
}

}  // namespace varnow

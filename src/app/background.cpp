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
    std::thread([running = handle.running_, name = std::move(name), work = std::move(work)] {
        run_guarded(name, work);
        running->store(false);
        threads_running.fetch_sub(1);
    }).detach();
    return handle;
}

std::size_t background_threads_running()
{
    return threads_running.load();
}

}  // namespace varnow

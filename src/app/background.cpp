#include "app/background.h"

#include "app/guarded.h"

#include <thread>

namespace varnow {

BackgroundThread start_background(std::string name, std::function<void()> work)
{
    BackgroundThread handle;
    std::thread([running = handle.running_, name = std::move(name), work = std::move(work)] {
        run_guarded(name, work);
        running->store(false);
    }).detach();
    return handle;
}

}  // namespace varnow

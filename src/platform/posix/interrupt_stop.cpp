#include "platform/interrupt_stop.h"

#include <signal.h>

#include <stdexcept>

namespace varnow::platform {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "read from a signal handler");

constexpr int SIGNALS[] = {SIGINT, SIGTERM};

std::atomic<std::atomic<bool>*> g_stop {nullptr};
struct sigaction g_previous[2];
bool g_installed[2] = {false, false};

// SA_RESETHAND has the system put back the default action as this runs: the
// second signal ends the program.
void on_signal(int)
{
    if (std::atomic<bool>* stop = g_stop.load())
        stop->store(true);
}

}  // namespace

InterruptStop::InterruptStop(std::atomic<bool>& stop)
{
    std::atomic<bool>* expected = nullptr;
    if (!g_stop.compare_exchange_strong(expected, &stop))
        throw std::logic_error("Only one InterruptStop at a time");
    struct sigaction action { };
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; ++i)
        g_installed[i] = ::sigaction(SIGNALS[i], &action, &g_previous[i]) == 0;
}

InterruptStop::~InterruptStop()
{
    for (int i = 0; i < 2; ++i)
        if (g_installed[i])
            ::sigaction(SIGNALS[i], &g_previous[i], nullptr);
    g_stop.store(nullptr);
}

}  // namespace varnow::platform

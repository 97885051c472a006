#include "platform/interrupt_stop.h"

#include <windows.h>

#include <stdexcept>

namespace varnow::platform {
namespace {

std::atomic<std::atomic<bool>*> g_stop {nullptr};
std::atomic<bool> g_asked_once {false};

// Runs on a thread the system starts for the event. FALSE hands the event to
// the next handler, in the end the default one, which ends the process.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::atomic<bool>* stop = g_stop.load();
    if (stop == nullptr || g_asked_once.exchange(true))
        return FALSE;
    stop->store(true);
    return TRUE;
}

}  // namespace

InterruptStop::InterruptStop(std::atomic<bool>& stop)
{
    std::atomic<bool>* expected = nullptr;
    if (!g_stop.compare_exchange_strong(expected, &stop))
        throw std::logic_error("Only one InterruptStop at a time");
    g_asked_once.store(false);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptStop::~InterruptStop()
{
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_stop.store(nullptr);
}

}  // namespace varnow::platform

/*
 * Hands control to the platform's window twin and returns its result as the exit code.
 */
#include "platform/console_twin.h"

int main()
{
    return varnow::platform::run_window_twin();
}

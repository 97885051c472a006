#include "platform/process_setup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace varnow::platform {

void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void attach_parent_console()
{
}

void exit_now(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace varnow::platform

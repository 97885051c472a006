#include "platform/process_setup.h"

#include <cstdio>
#include <cstdlib>

namespace varnow::platform {

void prepare_process()
{
}

void exit_now(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace varnow::platform

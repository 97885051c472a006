#include "platform/process_setup.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace varnow::platform {

namespace {

// A handle that a redirection (a file, a pipe) gave the process; such a
// stream already leads somewhere and keeps its target.
bool leads_somewhere(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void prepare_process()
{
}

void attach_parent_console()
{
    const bool output_set = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool error_set = leads_somewhere(STD_ERROR_HANDLE);
    if (output_set && error_set)
        return;
    // Started from Explorer or a shortcut there is no console to join, and
    // the output is lost as before.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output_set && std::freopen("CONOUT$", "w", stdout) == nullptr)
        return;
    if (!error_set)
        std::freopen("CONOUT$", "w", stderr);
}

void exit_now(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace varnow::platform

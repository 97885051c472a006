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

// Points the standard handle `which` at the console, and `stream` too where
// the C runtime lets it: a runtime that never had the stream open (Wine's, in
// a window program) refuses to reopen it, and write_text then writes to the
// standard handle.
void write_to_console(std::FILE* stream, DWORD which)
{
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE)
        SetStdHandle(which, console);
    std::freopen("CONOUT$", "w", stream);
}

}  // namespace

void prepare_process()
{
}

void attach_parent_console()
{
    const bool output_set = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool error_set = leads_somewhere(STD_ERROR_HANDLE);
    // Joined even when both streams are redirected: a Ctrl-C typed in the
    // console reaches only the processes attached to it. Attaching may point
    // the standard handles at the console, so the redirected ones are put
    // back.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // Started from Explorer or a shortcut there is no console to join, and
    // the output is lost as before. A process that has a console already
    // (Wine gives one to a window program that a console program starts)
    // writes there.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return;
    if (output_set)
        SetStdHandle(STD_OUTPUT_HANDLE, output);
    else
        write_to_console(stdout, STD_OUTPUT_HANDLE);
    if (error_set)
        SetStdHandle(STD_ERROR_HANDLE, error);
    else
        write_to_console(stderr, STD_ERROR_HANDLE);
}

void exit_now(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace varnow::platform

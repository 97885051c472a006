#pragma once

#include <functional>
#include <string_view>

namespace varnow {

// Runs an operation started by the event loop (a button, a timer, a posted
// callable). A failure that escapes it ends that operation only: it is reported
// on standard error and the window stays usable.
void run_guarded(std::string_view operation, const std::function<void()>& fn) noexcept;

// A command for a button or a timer that runs `fn` through run_guarded.
template <typename Fn> auto guarded(std::string_view operation, Fn fn)
{
    return [operation, fn = std::move(fn)] { run_guarded(operation, fn); };
}

}  // namespace varnow

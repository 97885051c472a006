#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace varnow::test {

// Looks at `done` every `step` until it holds; false when `limit` passes first.
// The limit only guards against a hang. For tests without an event loop; the
// window's tests use wait_until.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit,
    std::chrono::milliseconds step = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace varnow::test

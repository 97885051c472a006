#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace varnow::test {

// Runs the event loop until `done` holds; false when `limit` passes first. The
// limit only guards against a hang.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace varnow::test

#include "app/ui_poster.h"

#include "app/guarded.h"

#include <mutex>

namespace varnow {

namespace {
// Qt's event queue hands the callable to the UI thread under locks of its own,
// which the thread sanitizer cannot see in an uninstrumented Qt. Taking this
// lock on both sides shows it the hand-over; it is never held for long.
std::mutex handoff;
}  // namespace

UiPoster::UiPoster(QObject* receiver)
    : receiver_(receiver)
{
}

bool UiPoster::post(std::function<void()> fn) const
{
    // The lock keeps the receiver alive while the event is queued; Qt removes
    // events still queued for an object when it is destroyed.
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr)
        return false;
    const std::lock_guard sending(handoff);
    return QMetaObject::invokeMethod(
        receiver_,
        [attached = attached_, fn = std::move(fn)] {
            {
                const std::lock_guard received(handoff);
            }
            if (*attached)
                run_guarded("A posted operation", fn);
        },
        Qt::QueuedConnection);
}

void UiPoster::detach()
{
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
    *attached_ = false;
}

}  // namespace varnow

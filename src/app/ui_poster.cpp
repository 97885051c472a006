#include "app/ui_poster.h"

#include "app/guarded.h"

namespace varnow {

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
    return QMetaObject::invokeMethod(
        receiver_,
        [attached = attached_, fn = std::move(fn)] {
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

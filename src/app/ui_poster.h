#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace varnow {

// Hands callables from background threads to the UI thread. Workers hold a
// shared_ptr to it, never to the window: once the window detaches (at close),
// posts are dropped, and callables already queued die with the window.
class UiPoster {
public:
    explicit UiPoster(QObject* receiver);

    // Queues `fn` to run on the receiver's thread with zero delay. Returns false
    // when the receiver is gone and the callable was dropped. A failure that
    // escapes `fn` ends `fn` only and is reported on standard error.
    bool post(std::function<void()> fn) const;

    // Called on the UI thread when the receiver is going away.
    void detach();

private:
    mutable std::mutex mutex_;
    QObject* receiver_;
    // Read and written on the UI thread only: a callable queued before the
    // detach finds it false when its turn comes.
    std::shared_ptr<bool> attached_ = std::make_shared<bool>(true);
};

using UiPosterPtr = std::shared_ptr<UiPoster>;

}  // namespace varnow

#include "app/launcher_window.h"

#include "platform/platform.h"
#include "storage/product.h"
#include "ui/desktop_notices.h"
#include "ui/qt_text.h"

#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace varnow {

using platform::TaskbarProgress;
using platform::TaskbarState;

void VarnowLauncher::_show_job_on_taskbar(const QProgressBar* bar, TaskbarState state)
{
    // A setup without a platform makes no system calls.
    if (_platform == nullptr || bar == nullptr)
        return;
    // Only one job runs at a time, so the bar that is shown is the job's.
    if (bar->isHidden())
        state = TaskbarState::none;
    TaskbarProgress shown {state, 0, 0};
    if (state == TaskbarState::normal || state == TaskbarState::error) {
        shown.done = static_cast<std::uint64_t>(std::max(0, bar->value() - bar->minimum()));
        shown.total = static_cast<std::uint64_t>(std::max(0, bar->maximum() - bar->minimum()));
    }
    // A job reports far more often than the bar's steps change.
    if (shown == run._taskbar)
        return;
    run._taskbar = shown;
    try {
        _platform->set_taskbar_progress(static_cast<std::uintptr_t>(winId()), shown);
    } catch (const std::exception& e) {
        // The taskbar only repeats what the window shows.
        std::fprintf(stderr, "The taskbar progress was not shown: %s\n", e.what());
    }
}

void VarnowLauncher::_notice_if_away(const QString& text)
{
    // A user looking at the window reads it there.
    if (_notices == nullptr || isActiveWindow())
        return;
    try {
        _notices->notify(*this, qtext(APP_NAME), text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The desktop notice was not shown: %s\n", e.what());
    }
}

}  // namespace varnow

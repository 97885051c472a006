#include "app/window_job_events.h"

#include "app/launcher_window.h"
#include "ui/qt_text.h"

#include <QProgressBar>

#include <algorithm>

namespace varnow {

WindowJobEvents::WindowJobEvents(
    UiPosterPtr poster, VarnowLauncher* window, std::shared_ptr<std::atomic<bool>> stop, Bar bar)
    : poster_(std::move(poster))
    , window_(window)
    , stop_(std::move(stop))
    , bar_(bar)
{
}

void WindowJobEvents::status(const std::string& text)
{
    poster_->post([window = window_, text] { window->_set_engine_status(qtext(text)); });
}

void WindowJobEvents::progress(std::uint64_t done, std::uint64_t total)
{
    // A bar shows a share of the whole; without a known whole it stays where it is.
    if (total == 0)
        return;
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    if (bar_ == Bar::engine) {
        poster_->post([window = window_, fraction] { window->_set_engine_progress(fraction); });
    } else {
        poster_->post([window = window_, fraction] {
            window->ui.launcher_progress->setValue(
                static_cast<int>(fraction * window->ui.launcher_progress->maximum()));
        });
    }
}

void WindowJobEvents::log(const std::string& line)
{
    poster_->post([window = window_, line] { window->_append_log(line); });
}

}  // namespace varnow

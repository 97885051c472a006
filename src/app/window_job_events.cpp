/*
 * Turns a job's events into calls queued for the UI thread through the poster. Each lambda carries
 * its own copy of the text or fraction, since it may run after the job has moved on.
 */
#include "app/window_job_events.h"

#include "app/launcher_window.h"
#include "ui/qt_text.h"

#include <algorithm>
#include <optional>

namespace varnow {

WindowJobEvents::WindowJobEvents(
    UiPosterPtr poster, VarnowLauncher* window, std::shared_ptr<std::atomic<bool>> stop, Bar bar)
    : _poster(std::move(poster))
    , _window(window)
    , _stop(std::move(stop))
    , _bar(bar)
{
}

void WindowJobEvents::status(const std::string& text)
{
    _status = text;
    _meter = DownloadMeter();
    _poster->post([window = _window, text] { window->_set_engine_status(qtext(text)); });
}

void WindowJobEvents::progress(std::uint64_t done, std::uint64_t total)
{
    if (_bar == Bar::engine) {
        // The meter gives a text only when one is due; otherwise the card's status stays as it is.
        if (std::optional<std::string> detail = _meter.update(done, total, DownloadMeter::Clock::now())) {
            _poster->post(
                [window = _window, text = _status + " " + *detail] { window->_set_engine_status(qtext(text)); });
        }
    }
    std::optional<double> fraction;
    // Capped, so that 120 of 100 bytes gives 1.0.
    if (total > 0)
        fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    else if (_whole_unknown)
        return;  // already said
    // A known total clears this, so a later unknown one is posted once again.
    _whole_unknown = !fraction;
    if (_bar == Bar::engine)
        _poster->post([window = _window, fraction] { window->_set_engine_progress(fraction); });
    else
        _poster->post([window = _window, fraction] { window->_set_launcher_progress(fraction); });
}

void WindowJobEvents::log(const std::string& line)
{
    _poster->post([window = _window, line] { window->_append_log(line); });
}

}  // namespace varnow

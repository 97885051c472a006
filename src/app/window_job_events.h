#pragma once

#include "app/ui_poster.h"
#include "transfer/download_meter.h"
#include "transfer/job_events.h"

#include <atomic>
#include <memory>
#include <string>

namespace varnow {

class VarnowLauncher;

// A job's events as the window shows them: each becomes one call posted to the
// UI thread, so the job's thread never touches a widget. Made on the UI thread
// and handed to the job's thread with the job.
class WindowJobEvents final : public JobEvents {
public:
    // The progress bar a job fills: the engine card's or the sidebar's.
    enum class Bar { engine, launcher };

    WindowJobEvents(UiPosterPtr poster, VarnowLauncher* window, std::shared_ptr<std::atomic<bool>> stop, Bar bar);

    void status(const std::string& text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void log(const std::string& line) override;
    const std::atomic<bool>& stop_flag() const override { return *_stop; }

private:
    UiPosterPtr _poster;
    VarnowLauncher* _window;  // used only inside posted calls
    std::shared_ptr<std::atomic<bool>> _stop;
    Bar _bar;
    // The engine card's status during a download: the job's last status text
    // and, behind it, the meter's size, speed and time left. Both live on the
    // job's thread, so a piece adds nothing on the UI thread unless a text is due.
    std::string _status;
    DownloadMeter _meter;
    // Whether the last progress came without a whole, which is posted once.
    bool _whole_unknown = false;
};

}  // namespace varnow

#pragma once

#include "transfer/job_events.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace varnow::test {

// Records a job's events in the order they came. It can also cancel the job
// from inside it: the stop flag is set when the progress event numbered
// `stop_at_progress` (from 1) arrives, as a user's click during a download
// would, or when the status `stop_at_status` is told.
class RecordingJobEvents final : public JobEvents {
public:
    struct Progress {
        std::uint64_t done;
        std::uint64_t total;
    };

    void status(const std::string& text) override
    {
        statuses.push_back(text);
        if (!stop_at_status.empty() && text == stop_at_status)
            stop.store(true);
    }
    void progress(std::uint64_t done, std::uint64_t total) override
    {
        progresses.push_back({done, total});
        if (stop_at_progress != 0 && progresses.size() == stop_at_progress)
            stop.store(true);
    }
    void log(const std::string& line) override { logged.push_back(line); }
    const std::atomic<bool>& stop_flag() const override { return stop; }

    std::vector<std::string> statuses;
    std::vector<Progress> progresses;
    std::vector<std::string> logged;
    std::atomic<bool> stop {false};
    std::size_t stop_at_progress = 0;
    std::string stop_at_status;
};

}  // namespace varnow::test

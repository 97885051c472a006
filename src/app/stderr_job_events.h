#pragma once

#include "transfer/job_events.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace varnow {

// A job's events as lines on a terminal: each status and log line as it
// comes, the progress as the last status with a percentage, at most a few
// times a second however many pieces arrive, so that a log of the run stays
// readable.
class StderrJobEvents final : public JobEvents {
public:
    explicit StderrJobEvents(std::FILE* out = stderr);

    void status(const std::string& text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void log(const std::string& line) override;
    const std::atomic<bool>& stop_flag() const override { return stop_; }
    // The flag to set to stop the job: a terminal's Ctrl-C sets it.
    std::atomic<bool>& stop_switch() { return stop_; }

private:
    void write_line(const std::string& line);

    std::FILE* out_;
    std::atomic<bool> stop_ {false};
    std::string status_;
    std::chrono::steady_clock::time_point last_progress_ {};
    int last_percent_ = -1;
};

}  // namespace varnow

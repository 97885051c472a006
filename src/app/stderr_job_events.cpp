/*
 * Writes a job's events as lines to a C stream, flushed one by one; the text status() keeps is
 * what progress() later puts before its percentage or MiB figure.
 */
#include "app/stderr_job_events.h"

#include "platform/console_text.h"

namespace varnow {

namespace {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL {250};
constexpr double MEBIBYTE = 1024.0 * 1024.0;

}  // namespace

StderrJobEvents::StderrJobEvents(std::FILE* out)
    : out_(out)
{
}

void StderrJobEvents::status(const std::string& text)
{
    status_ = text;
    // No percentage equals -1, so the new status may show the number the last one ended on.
    last_percent_ = -1;
    write_line(text);
}

void StderrJobEvents::progress(std::uint64_t done, std::uint64_t total)
{
    const auto now = std::chrono::steady_clock::now();
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : -1;
    // The end of a piece of work is always told, the steps between seldom.
    const bool finished = total > 0 && done >= total;
    if (!finished && now - last_progress_ < PROGRESS_INTERVAL)
        return;
    // A finished call skips the interval check above, so this is what keeps a repeated 100% from
    // being written twice.
    if (total > 0 && percent == last_percent_)
        return;
    last_progress_ = now;
    last_percent_ = percent;
    char amount[64];
    if (total > 0)
        std::snprintf(amount, sizeof amount, "%d%%", percent);
    else
        std::snprintf(amount, sizeof amount, "%.1f MiB", static_cast<double>(done) / MEBIBYTE);
    write_line(status_.empty() ? std::string(amount) : status_ + " " + amount);
}

void StderrJobEvents::log(const std::string& line)
{
    write_line(line);
}

void StderrJobEvents::write_line(const std::string& line)
{
    platform::write_text(out_, line + "\n");
    std::fflush(out_);
}

}  // namespace varnow

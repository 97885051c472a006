#include "transfer/download_meter.h"

#include <cmath>
#include <string_view>

namespace varnow {

namespace {

constexpr double MIB = 1024.0 * 1024.0;
constexpr double GIB = 1024.0 * MIB;

// One decimal under 10, none from 10 on; rounded half up, so that the text
// does not depend on how the C library rounds a tie.
std::string number_text(double value)
{
    const double tenths = std::floor(value * 10.0 + 0.5);
    if (tenths >= 100.0)
        return std::to_string(static_cast<std::uint64_t>(std::floor(value + 0.5)));
    const auto whole = static_cast<std::uint64_t>(tenths) / 10;
    const auto decimal = static_cast<std::uint64_t>(tenths) % 10;
    return std::to_string(whole) + "." + std::to_string(decimal);
}

std::string speed_text(double bytes_per_second)
{
    // 999.5 kB/s and more would round to "1000 kB/s".
    if (bytes_per_second >= 999500.0)
        return number_text(bytes_per_second / 1e6) + " MB/s";
    return std::to_string(static_cast<std::uint64_t>(std::floor(bytes_per_second / 1e3 + 0.5))) + " kB/s";
}

// Rounded up: the estimate never reads "0 s" while bytes are still to come.
std::string time_left_text(double seconds)
{
    const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
    if (whole < 60)
        return std::to_string(whole) + " s left";
    const std::uint64_t minutes = (whole + 59) / 60;
    if (minutes < 60)
        return std::to_string(minutes) + " min left";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace

std::string download_detail_text(std::uint64_t done, std::uint64_t total, std::optional<double> bytes_per_second)
{
    constexpr std::string_view separator = " · ";
    const std::uint64_t scale = total != 0 ? total : done;
    const double unit = static_cast<double>(scale) >= GIB ? GIB : MIB;
    const std::string unit_name = unit == GIB ? " GiB" : " MiB";
    std::string text = number_text(static_cast<double>(done) / unit);
    if (total != 0)
        text += " of " + number_text(static_cast<double>(total) / unit);
    text += unit_name;
    if (!bytes_per_second)
        return text;
    text += separator;
    text += speed_text(*bytes_per_second);
    if (total != 0 && *bytes_per_second > 0.0) {
        const std::uint64_t left = total > done ? total - done : 0;
        text += separator;
        text += time_left_text(static_cast<double>(left) / *bytes_per_second);
    }
    return text;
}

DownloadMeter::DownloadMeter(std::chrono::milliseconds window, std::chrono::milliseconds interval)
    : window_(window)
    , interval_(interval)
{
}

std::optional<std::string> DownloadMeter::update(std::uint64_t done, std::uint64_t total, Clock::time_point now)
{
    // A download that starts again from fewer bytes (a retry from the start)
    // makes what came before say nothing about its speed.
    if (!samples_.empty() && done < samples_.back().done)
        samples_.clear();
    samples_.push_back({now, done});
    while (now - samples_.front().at > window_)
        samples_.pop_front();
    if (last_shown_ && now - *last_shown_ < interval_)
        return std::nullopt;
    last_shown_ = now;
    return download_detail_text(done, total, speed());
}

// Over the samples of the window; none until two of them lie apart in time.
std::optional<double> DownloadMeter::speed() const
{
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const std::chrono::duration<double> span = last.at - first.at;
    if (span.count() <= 0.0)
        return std::nullopt;
    return static_cast<double>(last.done - first.done) / span.count();
}

}  // namespace varnow

#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace varnow {

// "312 of 843 MiB · 48 MB/s · 11 s left" for a download with `done` of
// `total` bytes at `bytes_per_second`; without a total (0) only the bytes so
// far and the speed, without a speed only the sizes. Sizes are binary: MiB, or
// GiB once the total (without one, the bytes so far) reaches 1 GiB, both sizes
// in the same unit. Speeds are decimal: MB/s, kB/s under 1 MB/s. A number under
// 10 has one decimal, any other none. The time left is rounded up.
std::string download_detail_text(std::uint64_t done, std::uint64_t total, std::optional<double> bytes_per_second);

// Turns a download's progress into its detail text. The speed is the average
// over the last `window`, so that it follows a change within seconds without
// jumping at each piece; the text is due at most once per `interval`, so that
// the thousands of pieces a second of a fast download do not each become a
// change on the screen.
class DownloadMeter {
public:
    using Clock = std::chrono::steady_clock;

    explicit DownloadMeter(std::chrono::milliseconds window = std::chrono::seconds(3),
        std::chrono::milliseconds interval = std::chrono::milliseconds(250));

    // Takes the bytes written so far at `now`; returns the text when one is due.
    std::optional<std::string> update(std::uint64_t done, std::uint64_t total, Clock::time_point now);

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t done;
    };
    std::optional<double> speed() const;

    std::chrono::milliseconds window_;
    std::chrono::milliseconds interval_;
    std::deque<Sample> samples_;
    std::optional<Clock::time_point> last_shown_;
};

}  // namespace varnow

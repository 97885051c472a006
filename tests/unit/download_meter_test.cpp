#include "transfer/download_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using varnow::download_detail_text;
using varnow::DownloadMeter;

namespace {

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t GIB = 1024 * MIB;

struct DetailCase {
    std::string name;
    std::uint64_t done;
    std::uint64_t total;
    std::optional<double> bytes_per_second;
    std::string text;
};

TEST(DownloadDetailText, SizesSpeedsAndTimeLeft)
{
    const std::vector<DetailCase> cases = {
        {"whole numbers from 10 on, the time left rounded up", 312 * MIB, 843 * MIB, 53.1e6,
            "312 of 843 MiB · 53 MB/s · 11 s left"},
        {"one decimal under 10; 9.96 rounds to a whole 10", 5 * MIB / 2, 10443817, 1.5e6,
            "2.5 of 10 MiB · 1.5 MB/s · 6 s left"},
        {"GiB once the total reaches one; kB/s under 1 MB/s; minutes", GIB / 2, 3 * GIB / 2, 800e3,
            "0.5 of 1.5 GiB · 800 kB/s · 23 min left"},
        {"hours and minutes", 0, 12 * GIB, 1e6, "0.0 of 12 GiB · 1.0 MB/s · 3 h 35 min left"},
        {"999.6 kB/s reads as 1.0 MB/s, not 1000 kB/s", 1 * MIB, 2 * MIB, 999.6e3,
            "1.0 of 2.0 MiB · 1.0 MB/s · 2 s left"},
        {"a tie rounds up", 256 * 1024, 0, std::nullopt, "0.3 MiB"},
        {"no total: no time left", 312 * MIB, 0, 48e6, "312 MiB · 48 MB/s"},
        {"no total, GiB by the bytes so far", 3 * GIB / 2, 0, 48e6, "1.5 GiB · 48 MB/s"},
        {"no speed yet: the sizes alone", 312 * MIB, 843 * MIB, std::nullopt, "312 of 843 MiB"},
        {"no bytes in the window: no time left", 1 * MIB, 2 * MIB, 0.0, "1.0 of 2.0 MiB · 0 kB/s"},
        {"all there", 843 * MIB, 843 * MIB, 48e6, "843 of 843 MiB · 48 MB/s · 0 s left"},
    };
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_detail_text(c.done, c.total, c.bytes_per_second), c.text);
    }
}

struct Update {
    int at_ms;
    std::uint64_t done;
    std::optional<std::string> text;  // none: not due
};

struct MeterCase {
    std::string name;
    std::uint64_t total;
    std::vector<Update> updates;
};

TEST(DownloadMeter, ThrottlesAndAveragesOverItsWindow)
{
    const std::vector<MeterCase> cases = {
        {"the first piece has no speed; then one text per 250 ms", 10 * MIB,
            {{0, 1 * MIB, "1.0 of 10 MiB"}, {100, 2 * MIB, std::nullopt}, {249, 3 * MIB, std::nullopt},
                // 3 MiB in 0.25 s
                {250, 4 * MIB, "4.0 of 10 MiB · 13 MB/s · 1 s left"}, {400, 5 * MIB, std::nullopt},
                // 5 MiB in 0.5 s
                {500, 6 * MIB, "6.0 of 10 MiB · 10 MB/s · 1 s left"}}},
        {"the speed of the last 3 s, not of the whole download", 0,
            {{0, 0, "0.0 MiB"}, {1000, 10000000, "9.5 MiB · 10 MB/s"}, {2000, 11000000, "10 MiB · 5.5 MB/s"},
                {3000, 12000000, "11 MiB · 4.0 MB/s"},
                // The sample at 0 s has left the window: 3 MB in 3 s, where
                // the whole download averages 3.3 MB/s.
                {4000, 13000000, "12 MiB · 1.0 MB/s"}}},
        {"a download that starts again measures afresh", 8 * MIB,
            {{0, 4 * MIB, "4.0 of 8.0 MiB"}, {500, 6 * MIB, "6.0 of 8.0 MiB · 4.2 MB/s · 1 s left"},
                {1000, 1 * MIB, "1.0 of 8.0 MiB"}}},
    };
    const DownloadMeter::Clock::time_point start {std::chrono::hours(1)};
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadMeter meter;
        for (const Update& u : c.updates) {
            SCOPED_TRACE(u.at_ms);
            EXPECT_EQ(meter.update(u.done, c.total, start + std::chrono::milliseconds(u.at_ms)), u.text);
        }
    }
}

}  // namespace

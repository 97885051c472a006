// A slow download continued over several connections: against the fault
// server's /ranged/ route with a rate per answer, as a server that caps each
// connection; and the rule that picks the number of lanes.
#include "support/eventually.h"
#include "support/ranged_requests.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"
#include "support/zip_builder.h"

#include "net/http_session.h"
#include "transfer/partial_download.h"
#include "transfer/range_lanes.h"
#include "transfer/streamed_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::test::RangedRequest;
using varnow::test::read_file;
using varnow::test::write_file;

namespace {

struct CountCase {
    const char* name;
    unsigned most_lanes;
    std::vector<double> speeds;  // one per window, the first with two lanes
    std::vector<unsigned> lanes;  // the number after each
};

void PrintTo(const CountCase& c, std::ostream* out)
{
    *out << c.name;
}

class LaneCountCases : public ::testing::TestWithParam<CountCase> { };

TEST_P(LaneCountCases, AddsLanesWhileTheSpeedGrowsByATenth)
{
    const CountCase& c = GetParam();
    varnow::LaneSettings settings;
    settings.most_lanes = c.most_lanes;
    varnow::LaneCount count(settings, 100.0);  // one lane's speed
    std::vector<unsigned> lanes;
    for (const double speed : c.speeds) {
        count.measured(speed);
        lanes.push_back(count.lanes());
    }
    EXPECT_EQ(lanes, c.lanes);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LaneCountCases,
    ::testing::Values(CountCase {"capped", 4, {200, 300, 400, 400, 900}, {3, 4, 4, 4, 4}},
        CountCase {"not capped", 4, {105, 500, 500}, {1, 1, 1}},
        CountCase {"capped at three", 4, {200, 300, 310, 900}, {3, 4, 3, 3}},
        CountCase {"a little over a tenth more", 4, {111, 123}, {3, 4}},
        CountCase {"a little under a tenth more", 4, {109}, {1}}, CountCase {"one lane at most", 1, {500}, {1}}),
    [](const ::testing::TestParamInfo<CountCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

constexpr std::size_t FILE_SIZE = 1024 * 1024 + 4321;

class DownloadLanesTest : public ::testing::Test {
protected:
    varnow::test::SiteDir site;
    varnow::test::TempDir out;
    fs::path target = out / "archive.zip";
    std::string body = varnow::test::incompressible_bytes(FILE_SIZE);
    std::string url = varnow::test::faults_base() + "/ranged/" + site.path().filename().string() + "/archive.zip";
    std::atomic<bool> stop {false};
    std::vector<std::uint64_t> done_reports;

    void SetUp() override
    {
        write_file(site.path() / "archive.zip", body);
        // A quarter of the file each second on each connection.
        write_file(site.path() / "rate", std::to_string(FILE_SIZE / 4));
    }

    void download(double slow_below = varnow::LaneSettings {}.slow_below)
    {
        const auto session = varnow::test::test_servers_session();
        varnow::DownloadOptions options;
        options.retry_waits = {10ms};
        options.lanes.chunk = 64 * 1024;
        options.lanes.least_rest = 4 * options.lanes.chunk;
        options.lanes.window = 200ms;
        options.lanes.slow_below = slow_below;
        varnow::stream_download(
            *session, url, target, [this](std::uint64_t done, std::uint64_t) { done_reports.push_back(done); }, stop,
            "cancelled", options);
    }

    // The server logs an answer once it has sent it, which may be just after
    // the download has ended: the log once `complete` says it is, or as it
    // is after ten seconds.
    std::vector<RangedRequest> logged_requests(
        const std::function<bool(const std::vector<RangedRequest>&)>& complete) const
    {
        varnow::test::eventually(
            [&] { return complete(varnow::test::ranged_requests(site.path())); }, std::chrono::seconds(10));
        return varnow::test::ranged_requests(site.path());
    }

    // Whether the closed ranges cover the file from where the first request
    // ended to its end, one after the other.
    bool ranges_cover_the_rest(const std::vector<RangedRequest>& seen) const
    {
        const auto ranges = lane_ranges(seen);
        if (seen.empty() || ranges.empty() || ranges.front().first > seen[0].sent || ranges.back().second != FILE_SIZE)
            return false;
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            if (ranges[i].first != ranges[i - 1].second)
                return false;
        }
        return true;
    }

    // The closed ranges the lanes asked for, by their first byte.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lane_ranges(const std::vector<RangedRequest>& seen) const
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (const RangedRequest& r : seen) {
            if (r.range == "-" || r.range.ends_with("-"))
                continue;
            const std::string asked = r.range.substr(std::string("bytes=").size());
            const std::size_t dash = asked.find('-');
            ranges.emplace_back(std::stoull(asked.substr(0, dash)), std::stoull(asked.substr(dash + 1)) + 1);
        }
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
};

TEST_F(DownloadLanesTest, ASlowConnectionIsJoinedByLanesThatFetchEachRangeOnce)
{
    download();

    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(fs::exists(varnow::partial_download_path(target)));
    // From where the first connection ended to the file's end, without a gap
    // and without a byte asked for twice.
    const std::vector<RangedRequest> seen
        = logged_requests([this](const auto& log) { return ranges_cover_the_rest(log); });
    EXPECT_TRUE(ranges_cover_the_rest(seen));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].range, "-");
    EXPECT_GE(lane_ranges(seen).size(), 3u);
    for (const RangedRequest& r : seen) {
        if (r.range == "-")
            continue;
        EXPECT_EQ(r.status, 206) << r.range;
        EXPECT_NE(r.if_range, "-") << r.range;
    }
    // Written in order: the reports only grow.
    EXPECT_TRUE(std::is_sorted(done_reports.begin(), done_reports.end()));
    EXPECT_EQ(done_reports.back(), FILE_SIZE);
}

TEST_F(DownloadLanesTest, AConnectionFasterThanTheSlowSpeedStaysAlone)
{
    download(1000.0);  // bytes a second; the server sends a quarter of the file each second

    EXPECT_EQ(read_file(target), body);
    const auto seen = logged_requests([](const auto& log) { return !log.empty(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "-");
    EXPECT_EQ(seen[0].sent, FILE_SIZE);
}

TEST_F(DownloadLanesTest, ALaneCutOffLeavesItsRangeToTheOthers)
{
    write_file(site.path() / "cut-at", std::to_string(FILE_SIZE * 7 / 10));
    download();

    EXPECT_EQ(read_file(target), body);
    // The bytes after the cut are asked for again, by another lane or by a
    // later request of the download's own.
    const std::uint64_t cut = FILE_SIZE * 7 / 10;
    const auto asked_for_the_cut = [cut](const std::vector<RangedRequest>& log) {
        return std::count_if(log.begin(), log.end(), [cut](const RangedRequest& r) {
            if (r.range == "-")
                return true;
            const std::string asked = r.range.substr(std::string("bytes=").size());
            const std::size_t dash = asked.find('-');
            const std::uint64_t first = std::stoull(asked.substr(0, dash));
            return first <= cut && (dash + 1 == asked.size() || cut <= std::stoull(asked.substr(dash + 1)));
        });
    };
    const auto seen = logged_requests([&](const auto& log) { return asked_for_the_cut(log) >= 2; });
    EXPECT_GE(asked_for_the_cut(seen), 2);
}

TEST_F(DownloadLanesTest, AFileReplacedWhileLanesRunIsDownloadedAgainWhole)
{
    std::string replaced = varnow::test::incompressible_bytes(FILE_SIZE + 99);
    replaced.replace(0, 8, "replaced");
    std::jthread replace([&] {
        // Once the lanes have begun, and while they have ranges left to ask
        // for, the server gets another version of the file.
        const fs::path part = varnow::partial_download_path(target);
        for (int i = 0; i < 4000; ++i) {
            std::error_code ec;
            if (fs::file_size(part, ec) > FILE_SIZE / 4 && !ec)
                break;
            std::this_thread::sleep_for(5ms);
        }
        const fs::path staged = site.path() / "archive.zip.new";
        write_file(staged, replaced);
        fs::rename(staged, site.path() / "archive.zip");
        fs::remove(site.path() / "rate");
    });
    download();
    replace.join();

    // Compared as a flag: a failure would print a megabyte of bytes.
    EXPECT_TRUE(read_file(target) == replaced);
}

// Servers whose answers to the lanes' closed ranges are not those ranges.
struct RangeAnswerCase {
    const char* name;
    const char* marker;  // the site's file that changes how ranges are answered
    const char* content;
};

void PrintTo(const RangeAnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class LaneRangeAnswerCases : public DownloadLanesTest, public ::testing::WithParamInterface<RangeAnswerCase> { };

TEST_P(LaneRangeAnswerCases, CompleteFromWhatWasWrittenWithoutStartingOver)
{
    const RangeAnswerCase& c = GetParam();
    write_file(site.path() / c.marker, c.content);
    download();

    EXPECT_TRUE(read_file(target) == body) << "compared as a flag: a failure would print a megabyte";
    const auto all_answered = [](const std::vector<RangedRequest>& log) {
        std::uint64_t sent = 0;
        for (const RangedRequest& r : log)
            sent += r.sent;
        return sent >= FILE_SIZE;
    };
    const std::vector<RangedRequest> seen = logged_requests(all_answered);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const RangedRequest& r) { return r.range == "-"; }), 1)
        << "only the first request asks from the first byte";
    EXPECT_FALSE(lane_ranges(seen).empty()) << "lanes started";
    // A lane closes an answer that runs on once its range is in: beyond the
    // file, the server sent at most what was on its way then, well under a
    // chunk for each request at this pace.
    std::uint64_t sent = 0;
    for (const RangedRequest& r : seen)
        sent += r.sent;
    EXPECT_LE(sent, FILE_SIZE + seen.size() * 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Servers, LaneRangeAnswerCases,
    ::testing::Values(
        // The lanes take what they asked for and close the answer.
        RangeAnswerCase {"to_the_files_end", "range-to-end", ""},
        // Ranges cut short are no use to the lanes; one connection goes on
        // from the part, range after short range.
        RangeAnswerCase {"capped_below_a_chunk", "range-cap", "20000"}),
    [](const ::testing::TestParamInfo<RangeAnswerCase>& info) { return std::string(info.param.name); });

}  // namespace

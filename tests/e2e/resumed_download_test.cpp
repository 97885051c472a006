// Downloads that continue where an earlier try ended, against the fault
// server's /ranged/ route (which logs every request) and real nginx.
#include "support/ranged_requests.h"
#include "support/recording_job_events.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"
#include "support/zip_builder.h"

#include "engine/engine_install.h"
#include "net/http_session.h"
#include "net/server_addresses.h"
#include "storage/locations.h"
#include "transfer/partial_download.h"
#include "transfer/streamed_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;

namespace {

constexpr std::size_t FILE_SIZE = 1024 * 1024 + 12345;
constexpr std::uint64_t MIB = 1024 * 1024;

using Request = varnow::test::RangedRequest;

class ResumedDownloadTest : public ::testing::Test {
protected:
    varnow::test::SiteDir site;
    varnow::test::TempDir out;
    fs::path target = out / "archive.zip";
    std::string body = varnow::test::incompressible_bytes(FILE_SIZE);
    std::string url = varnow::test::faults_base() + "/ranged/" + site.path().filename().string() + "/archive.zip";
    std::vector<std::string> retry_lines;
    std::vector<std::string> retry_statuses;
    std::vector<std::uint64_t> done_reports;
    std::atomic<bool> stop {false};

    void SetUp() override { write_file(site.path() / "archive.zip", body); }

    std::shared_ptr<varnow::HttpSession> session(double timeout_scale)
    {
        varnow::HttpSessionOptions options;
        options.ca_bundle = varnow::test::ca_bundle();
        options.timeout_scale = timeout_scale;
        return std::make_shared<varnow::HttpSession>(std::move(options));
    }

    varnow::DownloadOptions options(std::vector<std::chrono::milliseconds> waits)
    {
        varnow::DownloadOptions o;
        o.retry_waits = std::move(waits);
        o.retry_log = [this](const std::string& line) { retry_lines.push_back(line); };
        o.retry_status = [this](const std::string& text) { retry_statuses.push_back(text); };
        o.downloading_status = "Downloading";
        return o;
    }

    void download(varnow::HttpSession& with, const varnow::DownloadOptions& o)
    {
        varnow::stream_download(
            with, url, target, [this](std::uint64_t done, std::uint64_t) { done_reports.push_back(done); }, stop,
            "cancelled", o);
    }

    void mark(const std::string& name, const std::string& content = "") { write_file(site.path() / name, content); }

    std::vector<Request> requests() const { return varnow::test::ranged_requests(site.path()); }

    std::uint64_t served_in_total() const
    {
        std::uint64_t total = 0;
        for (const Request& r : requests())
            total += r.sent;
        return total;
    }

    // A download that stalls at `offset` and is given up at once: the part
    // and its record stay for the next call. Returns the part's size.
    std::uint64_t leave_a_part_at(std::uint64_t offset)
    {
        mark("stall-at", std::to_string(offset));
        const auto quick = session(0.05);  // 1 s of silence ends the try
        EXPECT_THROW(download(*quick, options({})), varnow::RequestError);
        fs::remove(site.path() / "stall-at");
        fs::remove(site.path() / "requests");
        done_reports.clear();
        EXPECT_TRUE(fs::exists(varnow::partial_record_path(target)));
        return fs::file_size(varnow::partial_download_path(target));
    }
};

TEST_F(ResumedDownloadTest, ABodyCutAt40PercentIsContinuedFromWhereItEnded)
{
    const std::uint64_t cut = FILE_SIZE * 4 / 10;
    mark("cut-at", std::to_string(cut));
    download(*session(1.0), options({std::chrono::milliseconds(10)}));

    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(fs::exists(varnow::partial_download_path(target)));
    EXPECT_FALSE(fs::exists(varnow::partial_record_path(target)));
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, "-");
    EXPECT_EQ(seen[0].sent, cut);
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(cut) + "-") << "the retry asks for the rest";
    EXPECT_NE(seen[1].if_range, "-");
    EXPECT_EQ(seen[1].status, 206);
    EXPECT_LE(served_in_total(), FILE_SIZE + MIB);
    ASSERT_EQ(retry_lines.size(), 1u);
    EXPECT_NE(
        retry_lines[0].find("retry 1 of 1 in 1 s, continuing from byte " + std::to_string(cut)), std::string::npos)
        << retry_lines[0];
    EXPECT_EQ(retry_statuses, (std::vector<std::string> {"Connection lost; retrying in 1 s (1 of 1)…", "Downloading"}));
    ASSERT_FALSE(done_reports.empty());
    EXPECT_EQ(done_reports.back(), FILE_SIZE);
}

// A later download of the same target, as after a launcher that was closed
// or killed, continues the part that the earlier one left.
struct LaterCase {
    std::string name;
    std::string marker;  // a file in the site that changes the server's answers; empty for none
    bool file_changes;  // the served file is replaced between the two downloads
    bool continued;  // the second download asks only for the rest
};

void PrintTo(const LaterCase& c, std::ostream* out)
{
    *out << c.name;
}

class LaterDownloadCases : public ResumedDownloadTest, public ::testing::WithParamInterface<LaterCase> { };

TEST_P(LaterDownloadCases, ContinueThePartWhenTheServerAndTheFileAllowIt)
{
    const LaterCase& c = GetParam();
    if (c.marker == "no-etag")
        mark(c.marker);
    const std::uint64_t part = leave_a_part_at(FILE_SIZE * 4 / 10);
    ASSERT_GT(part, 0u);
    if (!c.marker.empty())
        mark(c.marker);
    if (c.file_changes) {
        body = varnow::test::incompressible_bytes(FILE_SIZE + 7);
        std::reverse(body.begin(), body.end());
        write_file(site.path() / "archive.zip", body);
    }

    download(*session(1.0), options({}));

    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(fs::exists(varnow::partial_record_path(target)));
    const std::vector<Request> seen = requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(part) + "-") << "the part is offered to the server";
    if (c.continued) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].status, 206);
        EXPECT_EQ(seen[0].sent, body.size() - part);
        EXPECT_EQ(done_reports.front(), part + varnow::DOWNLOAD_PIECE_SIZE) << "progress counts the part";
    } else {
        EXPECT_EQ(seen.back().status, 200);
        EXPECT_EQ(seen.back().sent, body.size()) << "the whole file, from its first byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LaterDownloadCases,
    ::testing::Values(LaterCase {"etag", "", false, true},
        // The If-Range date stands in for the missing ETag.
        LaterCase {"last_modified", "no-etag", false, true},
        // If-Range no longer matches, so the server sends the new file whole.
        LaterCase {"file_changed", "", true, false},
        // A server that always answers whole.
        LaterCase {"ranges_ignored", "ignore-range", false, false},
        // A range that does not start at the part's end is not appended:
        // the download starts over without a range.
        LaterCase {"range_elsewhere", "wrong-range", false, false}),
    [](const ::testing::TestParamInfo<LaterCase>& info) { return info.param.name; });

TEST_F(ResumedDownloadTest, ARangeCappedShortOfTheFileIsContinuedUntilTheFileIsWhole)
{
    const std::uint64_t part = leave_a_part_at(FILE_SIZE * 4 / 10);
    const std::uint64_t cap = FILE_SIZE / 4;
    mark("range-cap", std::to_string(cap));

    download(*session(1.0), options({}));

    EXPECT_TRUE(read_file(target) == body) << "compared as a flag: a failure would print a megabyte";
    EXPECT_FALSE(fs::exists(varnow::partial_download_path(target)));
    // Each answer ends where the cap puts it, and the next asks from there.
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), (FILE_SIZE - part + cap - 1) / cap);
    std::uint64_t from = part;
    for (const Request& r : seen) {
        EXPECT_EQ(r.range, "bytes=" + std::to_string(from) + "-");
        EXPECT_EQ(r.status, 206);
        from += r.sent;
    }
    EXPECT_EQ(from, FILE_SIZE);
    EXPECT_TRUE(retry_lines.empty()) << "a capped answer is no lost connection";
}

TEST_F(ResumedDownloadTest, ARangeOfAFileOfAnotherSizeStartsOver)
{
    const std::uint64_t part = leave_a_part_at(FILE_SIZE * 4 / 10);
    mark("range-total", std::to_string(FILE_SIZE + 100));

    download(*session(1.0), options({}));

    EXPECT_TRUE(read_file(target) == body);
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(part) + "-");
    EXPECT_EQ(seen[0].status, 206);
    EXPECT_EQ(seen[1].range, "-") << "the part is of another file: it starts again";
    EXPECT_EQ(seen[1].status, 200);
    EXPECT_EQ(seen[1].sent, FILE_SIZE);
}

TEST_F(ResumedDownloadTest, EachRetryContinuesAndSpentRetriesKeepThePartForLater)
{
    // Every answer stalls after a tenth of the file.
    const std::uint64_t step = FILE_SIZE / 10;
    mark("stall-every", std::to_string(step));
    const auto quick = session(0.05);
    try {
        download(*quick, options({std::chrono::milliseconds(10), std::chrono::milliseconds(10)}));
        FAIL() << "a download that never ends cannot succeed";
    } catch (const varnow::RequestError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 3u) << "one try and two retries";
    EXPECT_EQ(seen[0].range, "-");
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(step) + "-");
    EXPECT_EQ(seen[2].range, "bytes=" + std::to_string(2 * step) + "-");
    EXPECT_EQ(retry_lines.size(), 2u);
    EXPECT_EQ(fs::file_size(varnow::partial_download_path(target)), 3 * step);
    ASSERT_TRUE(varnow::read_partial_record(target).has_value());
    EXPECT_EQ(varnow::read_partial_record(target)->url, url);
}

TEST_F(ResumedDownloadTest, ABusyServerIsAskedAgainAfterTheWaitItNamesAtMostTheLongestWait)
{
    // An hour's wait, capped to almost nothing: without the cap the test
    // would not end.
    mark("busy", "2 3600");
    varnow::DownloadOptions o = options({std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
    o.longest_retry_after = std::chrono::milliseconds(20);
    download(*session(1.0), o);

    EXPECT_EQ(read_file(target), body);
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].status, 503);
    EXPECT_EQ(seen[1].status, 503);
    EXPECT_EQ(seen[2].status, 200);
    ASSERT_EQ(retry_lines.size(), 2u);
    EXPECT_NE(retry_lines[0].find("Server returned 503 for " + url + "; retry 1 of 2 in 1 s"), std::string::npos)
        << retry_lines[0];
    EXPECT_EQ(retry_statuses.front(), "Server busy; retrying in 1 s (1 of 2)…");
}

TEST_F(ResumedDownloadTest, ACancelDuringTheWaitEndsAtOnceAndRemovesThePart)
{
    const std::uint64_t part = leave_a_part_at(FILE_SIZE / 3);
    ASSERT_GT(part, 0u);
    mark("busy", "1 3600");
    varnow::DownloadOptions o = options({std::chrono::milliseconds(10)});
    o.retry_log = [this](const std::string&) { stop.store(true); };  // the user's click during the wait
    try {
        download(*session(1.0), o);
        FAIL() << "a cancelled download cannot succeed";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "cancelled");
    }
    EXPECT_FALSE(fs::exists(varnow::partial_download_path(target)));
    EXPECT_FALSE(fs::exists(varnow::partial_record_path(target)));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ResumedDownloadTest, AFailureOtherThanTheConnectionRemovesThePart)
{
    leave_a_part_at(FILE_SIZE / 3);
    fs::remove(site.path() / "archive.zip");  // 404 now
    EXPECT_THROW(download(*session(1.0), options({})), varnow::RequestError);
    EXPECT_FALSE(fs::exists(varnow::partial_download_path(target)));
    EXPECT_FALSE(fs::exists(varnow::partial_record_path(target)));
}

TEST_F(ResumedDownloadTest, NginxContinuesAPartTiedToItsETag)
{
    // The part as an earlier download would have left it: the first bytes and
    // the address with the server's validator.
    const std::string nginx_url = site.base() + "/archive.zip";
    const auto with = session(1.0);
    const varnow::HttpResponse head = with->head(nginx_url, std::chrono::seconds(5));
    const std::optional<std::string> etag = varnow::header_value(head, "ETag");
    ASSERT_TRUE(etag.has_value());
    const std::uint64_t part = 300001;
    write_file(varnow::partial_download_path(target), body.substr(0, part));
    varnow::write_partial_record(target, {nginx_url, *etag});

    varnow::stream_download(
        *with, nginx_url, target, [this](std::uint64_t done, std::uint64_t) { done_reports.push_back(done); }, stop,
        "cancelled", options({}));
    EXPECT_EQ(read_file(target), body);
    ASSERT_FALSE(done_reports.empty());
    EXPECT_EQ(done_reports.front(), part + varnow::DOWNLOAD_PIECE_SIZE) << "nginx sent only the rest";
}

// The install as a whole: the retry shows in its events and the archive
// installs from the download that was continued or asked for again.
struct InstallCase {
    std::string name;
    std::string marker;  // the site's file that changes the server's answers
    std::string content;  // its content; "{cut}" stands for 40 % of the archive
    std::string capped;  // the most bytes a 206 carries, or empty for no cap
    std::string waiting;  // the status during the retry's wait
    std::string logged;  // a part of the retry's log line
};

void PrintTo(const InstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResumedInstallCases : public ::testing::TestWithParam<InstallCase> { };

TEST_P(ResumedInstallCases, TellTheRetryAndInstall)
{
    const InstallCase& c = GetParam();
    varnow::test::TempDir root;
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::SiteDir site;
    const fs::path served = site.path() / "downloads" / "varnow-engine" / "4.6.0.zip";
    varnow::test::write_zip(
        served, {{"VarnowEngine.exe", varnow::test::incompressible_bytes(700000)}, {"readme.txt", "the engine\n"}});
    const std::string cut = std::to_string(fs::file_size(served) * 4 / 10);
    write_file(site.path() / c.marker, c.content == "{cut}" ? cut : c.content);
    if (!c.capped.empty())
        write_file(site.path() / "range-cap", c.capped);
    const std::string base = varnow::test::faults_base() + "/ranged/" + site.path().filename().string();
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    varnow::HttpSessionOptions options;
    options.ca_bundle = varnow::test::ca_bundle();
    options.timeout_scale = 0.05;  // the retry's second of waiting becomes 50 ms
    RecordingJobEvents events;

    const varnow::EngineInstalled installed
        = varnow::install_engine_archive({"4.6.0", varnow::ServerAddresses::from_base(base).engine_archive_url("4.6.0"),
                                             storage, std::make_shared<varnow::HttpSession>(options)},
            events);

    ASSERT_TRUE(installed.executable.has_value());
    EXPECT_EQ(read_file(installed.version_dir / "readme.txt"), "the engine\n");
    EXPECT_EQ(events.statuses,
        (std::vector<std::string> {"Downloading 4.6.0…", c.waiting, "Downloading 4.6.0…", "Extracting…"}));
    ASSERT_EQ(events.logged.size(), 1u);
    const std::string logged = c.logged == "{cut}" ? "continuing from byte " + cut : c.logged;
    EXPECT_NE(events.logged[0].find(logged), std::string::npos) << events.logged[0];
}

INSTANTIATE_TEST_SUITE_P(Servers, ResumedInstallCases,
    ::testing::Values(InstallCase {"cut", "cut-at", "{cut}", "", "Connection lost; retrying in 1 s (1 of 3)…", "{cut}"},
        // The retry's answers end short of the archive's end; the further
        // ranges that bring the rest are no retries.
        InstallCase {
            "cut_then_capped", "cut-at", "{cut}", "100000", "Connection lost; retrying in 1 s (1 of 3)…", "{cut}"},
        // The pre-check's 503 does not refuse the install: the download waits
        // as the server asks, then asks again.
        InstallCase {"busy", "busy", "2 1", "", "Server busy; retrying in 1 s (1 of 3)…", "Server returned 503 for "}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

}  // namespace

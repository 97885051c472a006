/*
 * Calls install_engine_archive directly and checks everything it leaves behind: the statuses and
 * progresses it reported, the value it returned or the text it threw, and the files on disk. A
 * test puts a zip in the site's folder or turns to the fault server, plants an earlier install
 * where one matters, runs the job and then looks at the engines, staging and scratch folders.
 * These lie under one temporary root, because the fixture points APPDATA there. RecordingJobEvents
 * works both ways: it records what the job reports and carries the stop flag, which three of the
 * tests raise at different stages.
 */
#include "support/recording_job_events.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"
#include "support/zip_builder.h"

#include "engine/engine_install.h"
#include "net/http_session.h"
#include "net/server_addresses.h"
#include "storage/locations.h"
#include "transfer/streamed_download.h"
#include "versions/version_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

// The install as a function, without a window: real archives from nginx or
// the fault server into a data folder of the test's own.
class EngineInstallJobTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    // Members initialise in the order they are declared, so root exists before this line uses it,
    // and APPDATA already points into it when storage is built below.
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::SiteDir site;
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    // The expected places are spelled out here instead of being asked of storage, so a change in
    // where the job puts its files shows up as a failure.
    fs::path engines = root / "appdata" / "Varnow Launcher" / "engines";
    fs::path scratch = root / "appdata" / "Varnow Launcher" / "tmp";
    fs::path staging = engines / varnow::ENGINES_STAGING_NAME;
    std::shared_ptr<varnow::HttpSession> session = varnow::test::test_servers_session();

    fs::path served_zip(const std::string& version) const
    {
        return site.path() / "downloads" / "varnow-engine" / (version + ".zip");
    }

    varnow::EngineInstallRequest request(const std::string& version, const std::string& base) const
    {
        return {{version, varnow::ServerAddresses::from_base(base).engine_archive_url(version), storage, session}};
    }

    // The files a failed install may have left in the scratch folder.
    std::vector<std::string> scratch_files() const
    {
        // The folder may not exist when the job failed before its download, and that counts as no
        // files left.
        return fs::exists(scratch) ? varnow::test::files_under(scratch) : std::vector<std::string> {};
    }
};

// Each piece's bytes so far, in order: growing, each under the same total,
// the last at `size`.
void expect_progress_up_to(const std::vector<RecordingJobEvents::Progress>& progresses, std::uint64_t size,
    std::uint64_t total, std::size_t pieces)
{
    // The count is checked first because back() below needs at least one entry; an ASSERT leaves
    // this helper at once when the counts differ.
    ASSERT_EQ(progresses.size(), pieces);
    std::uint64_t previous = 0;
    for (const auto& p : progresses) {
        EXPECT_GT(p.done, previous);
        EXPECT_EQ(p.total, total);
        previous = p.done;
    }
    EXPECT_EQ(progresses.back().done, size);
}

// How the server holds the version's archive: whole, cut in half (its
// directory is gone), with its largest entry's compressed data overwritten
// (it fails once extraction has begun), not at all, or from the fault server
// without a length, or as its 1 MiB of zeros that is no archive at all.
enum class Served { archive, cut, corrupted, missing, without_length, zeros };

constexpr std::uint64_t FAULT_SERVER_ZEROS = 1024 * 1024;

// One row of the table: what the server holds, then what must come of it. The entries matter just
// for archives built on the site; rows for a missing archive or the fault server leave them empty.
struct InstallCase {
    std::string name;
    std::string version;
    Served served;
    std::vector<std::pair<std::string, std::string>> entries;
    // Relative to the version folder; "" when the search finds none. Unused on a failure.
    std::string executable;
    // The thrown text; empty when the install succeeds, "*" for any text.
    std::string error;
    std::vector<std::string> statuses;
};

TEST_F(EngineInstallJobTest, EventsResultAndWhatAFailureLeaves)
{
    // Bytes that do not pack keep the zip near 600000 bytes, which at 262144 a piece takes three
    // pieces; data that packs well would arrive in fewer.
    const std::string big = varnow::test::incompressible_bytes(600000);
    std::string compressible;
    for (int line = 0; compressible.size() < 600000; ++line)
        compressible += "MZ engine line " + std::to_string(line) + "\n";
    // Also serves as a mark further down: a failing row that expects these two statuses is one
    // whose download from the site was complete.
    const std::vector<std::string> whole_run = {"Downloading 1.0…", "Extracting…"};
    const std::vector<InstallCase> cases = {
        {"an archive of three pieces", "1.0", Served::archive,
            {{"VarnowEngine-1.0/VarnowEngine.exe", big}, {"VarnowEngine-1.0/data/readme.txt", "hello"}},
            "VarnowEngine-1.0/VarnowEngine.exe", "", whole_run},
        {"an archive without an engine", "1.0", Served::archive, {{"readme.txt", "no engine"}}, "", "", whole_run},
        {"no archive on the server", "1.0", Served::missing, {}, "", "Server returned 404 for 1.0.zip", {}},
        {"an archive cut in half", "1.0", Served::cut, {{"VarnowEngine.exe", big}, {"notes.txt", "new"}}, "", "*",
            whole_run},
        {"an entry that fails half-way through the extraction", "1.0", Served::archive,
            {{"VarnowEngine.exe", big}, {"bin/COM1.dll", "a device on Windows"}}, "",
            "Could not extract \"bin/COM1.dll\": \"COM1.dll\" cannot name a file or folder on Windows", whole_run},
        {"damaged data met while extracting", "1.0", Served::corrupted,
            {{"readme.txt", "first"}, {"VarnowEngine.exe", compressible}}, "", "*", whole_run},
        {"a version that cannot name a folder", "a/b", Served::archive, {{"VarnowEngine.exe", "MZ"}}, "",
            varnow::folder_unsafe_message("a/b"), {}},
        {"a body without a length", "nolength", Served::without_length, {}, "VarnowEngine.exe", "",
            {"Downloading nolength…", "Extracting…"}},
        {"a body that is no archive", "zeros", Served::zeros, {}, "", "*", {"Downloading zeros…", "Extracting…"}},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no data folder and no archives, so nothing left by the row before
        // can make this one pass or fail.
        fs::remove_all(root / "appdata");
        fs::remove_all(site.path() / "downloads");
        // A previous install of the version, which only a successful one replaces.
        const bool safe = varnow::is_folder_safe_version(c.version);
        // The name a/b would make nested folders here, so that row gets neither an earlier install
        // nor an archive, and its listed entries stay unwritten.
        if (safe)
            write_file(engines / c.version / "keep.txt", "the previous install");
        std::string base = site.base();
        if (c.served == Served::without_length || c.served == Served::zeros) {
            base = varnow::test::faults_base();
        } else if (c.served != Served::missing && safe) {
            write_zip(served_zip(c.version), c.entries);
            std::string bytes = read_file(served_zip(c.version));
            if (c.served == Served::cut)
                bytes.resize(bytes.size() / 2);
            // 64 bytes are exchanged for 64 others, so the length and the directory at the end
            // stay as they were and the archive still opens.
            if (c.served == Served::corrupted)
                bytes.replace(bytes.size() / 2, 64, 64, '\xff');
            write_file(served_zip(c.version), bytes);
        }

        RecordingJobEvents events;
        std::optional<varnow::EngineInstalled> installed;
        std::string error;
        try {
            installed = varnow::install_engine_archive(request(c.version, base), events);
        } catch (const std::exception& e) {
            error = e.what();
        }

        // These hold for success and failure alike; the statuses must match exactly, so a failure
        // before the download must have reported none.
        EXPECT_EQ(events.statuses, c.statuses);
        EXPECT_TRUE(events.logged.empty());
        EXPECT_FALSE(fs::exists(staging)) << "nothing stays in the staging folder";
        if (c.error.empty()) {
            ASSERT_TRUE(installed.has_value()) << error;
            EXPECT_EQ(installed->version_dir, engines / c.version);
            EXPECT_FALSE(fs::exists(engines / c.version / "keep.txt")) << "the whole folder is replaced";
            // An engine that was not found must come back as no path at all; otherwise the row's
            // text is joined on, giving engines/1.0/VarnowEngine-1.0/VarnowEngine.exe for the
            // first row.
            const std::optional<fs::path> executable
                = c.executable.empty() ? std::nullopt : std::optional<fs::path>(engines / c.version / c.executable);
            EXPECT_EQ(installed->executable, executable);
            const fs::path archive = scratch / ("VarnowEngine-" + c.version + ".zip");
            EXPECT_EQ(scratch_files(), std::vector<std::string> {archive.filename().string()});
            const std::uint64_t size = fs::file_size(archive);
            // Without a length the total is reported as 0 and the body fits in one piece.
            // Otherwise the piece count is the size divided by the piece size, rounded up: 600300
            // bytes give (600300 + 262143) / 262144 = 3.
            if (c.served == Served::without_length)
                expect_progress_up_to(events.progresses, size, 0, 1);
            else
                expect_progress_up_to(events.progresses, size, size,
                    (size + varnow::DOWNLOAD_PIECE_SIZE - 1) / varnow::DOWNLOAD_PIECE_SIZE);
            continue;
        }
        EXPECT_FALSE(installed.has_value());
        if (c.error == "*") {
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_EQ(error, c.error);
        }
        if (safe) {
            EXPECT_EQ(read_file(engines / c.version / "keep.txt"), "the previous install");
        }
        // Neither a part nor a downloaded file that did not install.
        EXPECT_EQ(scratch_files(), std::vector<std::string> {});
        // The progress shows how far the job got. A row that failed after its download must have
        // counted up to the full size of the served zip, damaged or not; a row refused earlier
        // must have no progress at all.
        if (c.statuses == whole_run) {
            ASSERT_FALSE(events.progresses.empty());
            EXPECT_EQ(events.progresses.back().done, fs::file_size(served_zip(c.version)));
        } else if (c.served == Served::zeros) {
            ASSERT_FALSE(events.progresses.empty());
            EXPECT_EQ(events.progresses.back().done, FAULT_SERVER_ZEROS) << "the whole body came";
        } else {
            EXPECT_TRUE(events.progresses.empty());
        }
    }
}

TEST_F(EngineInstallJobTest, TheStopFlagEndsTheDownloadAndLeavesThePreviousInstall)
{
    // 900000 incompressible bytes make four pieces, so a stop at the first or second still has
    // some to come.
    write_zip(served_zip("1.0"), {{"VarnowEngine.exe", varnow::test::incompressible_bytes(900000)}});
    write_file(engines / "1.0" / "keep.txt", "the previous install");
    for (const std::size_t stop_at : {1u, 2u}) {
        SCOPED_TRACE(stop_at);
        RecordingJobEvents events;
        events.stop_at_progress = stop_at;
        try {
            varnow::install_engine_archive(request("1.0", site.base()), events);
            ADD_FAILURE() << "the install ended although the stop flag was set";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Install cancelled.");
        }
        EXPECT_EQ(events.progresses.size(), stop_at) << "no piece is written after the flag is set";
        EXPECT_EQ(events.statuses, std::vector<std::string> {"Downloading 1.0…"});
        EXPECT_EQ(scratch_files(), std::vector<std::string> {});
        EXPECT_FALSE(fs::exists(staging));
        // keep.txt is planted once, before the loop, so the second round also depends on the first
        // having left it alone.
        EXPECT_EQ(varnow::test::files_under(engines / "1.0"), std::vector<std::string> {"keep.txt"});
    }
}

TEST_F(EngineInstallJobTest, TheStopFlagDuringTheExtractionLeavesNothingOfTheInstall)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // 40 files of 20000 bytes, with the engine last, give the extraction plenty left to do when
    // the flag goes up.
    for (int i = 0; i < 40; ++i)
        entries.push_back({"data/" + std::to_string(i) + ".bin", varnow::test::incompressible_bytes(20000)});
    entries.push_back({"VarnowEngine.exe", "MZ the new engine"});
    write_zip(served_zip("1.0"), entries);
    write_file(engines / "1.0" / "keep.txt", "the previous install");
    write_file(engines / "1.0" / "VarnowEngine.exe", "MZ the previous engine");

    RecordingJobEvents events;
    // The flag goes up with this status, which follows the download, so the stop falls into the
    // extraction and not into the transfer.
    events.stop_at_status = "Extracting…";
    try {
        varnow::install_engine_archive(request("1.0", site.base()), events);
        ADD_FAILURE() << "the install ended although the stop flag was set";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Install cancelled.");
    }

    EXPECT_EQ(events.statuses, (std::vector<std::string> {"Downloading 1.0…", "Extracting…"}));
    ASSERT_FALSE(events.progresses.empty());
    EXPECT_EQ(events.progresses.back().done, fs::file_size(served_zip("1.0"))) << "the download was whole";
    EXPECT_EQ(scratch_files(), std::vector<std::string> {}) << "the cancelled install's archive is removed";
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(varnow::test::files_under(engines), (std::vector<std::string> {"1.0/VarnowEngine.exe", "1.0/keep.txt"}));
    EXPECT_EQ(read_file(engines / "1.0" / "keep.txt"), "the previous install");
    EXPECT_EQ(read_file(engines / "1.0" / "VarnowEngine.exe"), "MZ the previous engine");
}

TEST_F(EngineInstallJobTest, TheStopFlagEndsAPreCheckThatGetsNoAnswer)
{
    // The fault server never answers this archive's HEAD: without the flag
    // only the check's own 6 s would end it.
    RecordingJobEvents events;
    std::string error;
    // Set by the job's thread first, so the stop below comes after the thread has begun; it does
    // not tell that the request is already out.
    std::atomic<bool> running {false};
    const auto started = std::chrono::steady_clock::now();
    std::thread job([&] {
        running.store(true);
        try {
            varnow::install_engine_archive(request("headstall", varnow::test::faults_base()), events);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    while (!running.load())
        std::this_thread::yield();
    events.stop.store(true);
    // The thread writes error and events without a lock, so they may be read only after this join.
    job.join();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(error, "Install cancelled.");
    // Three seconds is half the check's own limit, so a cancel that had waited for it could not
    // pass.
    EXPECT_LT(took, std::chrono::seconds(3)) << "the cancel waited for the check's time-out";
    EXPECT_EQ(events.statuses, std::vector<std::string> {}) << "no download began";
    EXPECT_TRUE(events.progresses.empty());
    EXPECT_EQ(scratch_files(), std::vector<std::string> {});
    EXPECT_FALSE(fs::exists(engines / "headstall"));
}

}  // namespace

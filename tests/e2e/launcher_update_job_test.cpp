/*
 * Calls stage_launcher_update directly and checks what it leaves behind: reported progress, log
 * lines, thrown text, recorded updater starts and files on disk. The fixture redirects APPDATA and
 * TEMP into a temporary folder, owns the site that serves the archives and builds the request. A
 * test prepares the site or the scratch folder, then runs the job with RecordingJobEvents as its
 * listener. A successful job returns a HandOff; a failed or stopped one throws, and the tests then
 * look for leftovers.
 */
#include "support/recording_job_events.h"
#include "support/recording_platform.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"
#include "support/zip_builder.h"

#include "net/http_session.h"
#include "net/server_addresses.h"
#include "selfupdate/launcher_staging.h"
#include "selfupdate/updater_scripts.h"
#include "storage/locations.h"
#include "transfer/partial_download.h"
#include "transfer/streamed_download.h"
#include "versions/version_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

const std::string STAGED_LINE = "Update staged. Restarting into the new launcher…";

// The launcher update as a function, without a window: real archives from
// nginx, and a platform that records the hand-off instead of starting an updater.
class LauncherUpdateJobTest : public ::testing::Test {
protected:
    // Declared before the members below because their paths are built from it. Members are
    // initialised in this order and destroyed in reverse, so the folder outlives them.
    varnow::test::TempDir root;
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::ScopedEnv temp {"TEMP", (root / "temp").string()};
    varnow::test::SiteDir site;
    std::shared_ptr<varnow::test::RecordingPlatform> platform = std::make_shared<varnow::test::RecordingPlatform>();
    fs::path scratch = root / "appdata" / "Varnow Launcher" / "tmp";
    fs::path updater_dir = root / "temp" / "VarnowLauncher" / "tmp";
    // Where the running launcher lies in packaged mode, as it was started.
    fs::path installed = root / "installed" / "VarnowLauncher.exe";
    std::shared_ptr<varnow::HttpSession> session = varnow::test::test_servers_session();

    void SetUp() override
    {
        // Packaged mode: the program's resources folder exists.
        fs::create_directories(root / "program" / "resources");
        write_file(installed, "MZ the running launcher");
    }

    fs::path served_zip(const std::string& version) const
    {
        return site.path() / "downloads" / "varnow-launcher" / (version + ".zip");
    }

    varnow::LauncherUpdateRequest request(const std::string& version) const
    {
        // The running executable and the second path lie in different folders, so the check of the
        // updater's parameters shows which one names the folder to replace: the parent of
        // `installed`. The process id 4242 is a fixed number that must come back as the first
        // parameter.
        return {
            {version, varnow::ServerAddresses::from_base(site.base()).launcher_archive_url(version),
                varnow::StorageLocations(varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}),
                session, varnow::DEFAULT_DOWNLOAD_CEILING},
            platform, installed, root / "elsewhere" / "VarnowLauncher.exe", 4242};
    }
};

// `damaged` is an archive cut to half its length; `missing` leaves the site without one, so the
// server answers 404.
enum class Served { archive, damaged, missing };

struct StageCase {
    std::string name;
    Served served;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<long> shell_results;  // what the shell starts answer
    std::optional<varnow::HandOff> hand_off;  // nullopt: the update fails
    std::string error = {};  // the thrown text, "*" for any text
    bool own_folder = false;  // whether this user can write to the launcher's folder
};

TEST_F(LauncherUpdateJobTest, EventsHandOffAndWhatAFailureLeaves)
{
    // Bytes that do not compress keep the zip slightly above 600000 bytes, so its length in pieces
    // can be foreseen: 600000 / 262144 is about 2.3, hence three pieces.
    const std::string big = varnow::test::incompressible_bytes(600000);
    const std::string log = (updater_dir / "launcher_update_0.0.13.log").string();
    const std::vector<StageCase> cases = {
        {"an archive of three pieces", Served::archive, {{"VarnowLauncher-0.0.13/VarnowLauncher.exe", big}}, {},
            varnow::HandOff {
                "Updater launched; it asks for administrator rights to replace the launcher; logs: " + log}},
        {"a launcher in a folder of the user's own", Served::archive, {{"VarnowLauncher.exe", "MZ"}}, {},
            varnow::HandOff {"Updater launched (no-elevate); logs: " + log}, "", true},
        {"an archive without a launcher", Served::archive, {{"notes.txt", "hi"}}, {}, std::nullopt,
            "Update zip did not contain main or an executable to launch"},
        {"a damaged archive", Served::damaged, {{"VarnowLauncher.exe", big}}, {}, std::nullopt, "*"},
        {"no archive on the server", Served::missing, {}, {}, std::nullopt,
            "Server returned 404 for " + request("0.0.13").url},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the rows, so the folders, served archives and recorded calls of
        // the row before must go first. A zip left in the scratch folder would spoil the check of
        // what a failure leaves.
        fs::remove_all(root / "appdata");
        fs::remove_all(root / "temp");
        fs::remove_all(site.path() / "downloads");
        platform->shell_calls.clear();
        platform->shell_results = c.shell_results;
        platform->writable_folders = c.own_folder;
        if (c.served != Served::missing) {
            write_zip(served_zip("0.0.13"), c.entries);
            if (c.served == Served::damaged) {
                std::string bytes = read_file(served_zip("0.0.13"));
                // A zip keeps its directory at the end, so half of the file downloads normally,
                // with a matching length, and fails when it is to be unpacked.
                bytes.resize(bytes.size() / 2);
                write_file(served_zip("0.0.13"), bytes);
            }
        }

        RecordingJobEvents events;
        std::optional<varnow::HandOff> hand_off;
        std::string error;
        try {
            hand_off = varnow::stage_launcher_update(request("0.0.13"), events);
        } catch (const std::exception& e) {
            error = e.what();
        }

        EXPECT_TRUE(events.statuses.empty());
        const fs::path zip = scratch / "VarnowLauncher-0.0.13.zip";
        const fs::path staging = scratch / "stage_0.0.13";
        if (c.served == Served::missing) {
            EXPECT_TRUE(events.progresses.empty());
        } else {
            // Taken from the file as served, so for a damaged archive this is the halved length.
            const std::uint64_t size = fs::file_size(served_zip("0.0.13"));
            ASSERT_FALSE(events.progresses.empty());
            std::uint64_t previous = 0;
            for (const auto& p : events.progresses) {
                EXPECT_GT(p.done, previous);
                EXPECT_EQ(p.total, size);
                previous = p.done;
            }
            EXPECT_EQ(events.progresses.back().done, size);
            // Rounds up, with one report expected per piece: 600000 bytes in pieces of 262144 give
            // 862143 / 262144 = 3, and a file of a few bytes gives 1.
            EXPECT_EQ(events.progresses.size(), (size + varnow::DOWNLOAD_PIECE_SIZE - 1) / varnow::DOWNLOAD_PIECE_SIZE);
        }
        if (c.hand_off) {
            ASSERT_TRUE(hand_off.has_value()) << error;
            EXPECT_EQ(hand_off->log_line, c.hand_off->log_line);
            EXPECT_EQ(events.logged, std::vector<std::string> {STAGED_LINE});
            ASSERT_EQ(platform->shell_calls.size(), 1u);
            EXPECT_EQ(platform->shell_calls[0].arguments.ends_with(" -Rights administrator"), !c.own_folder);
            const varnow::platform::UpdaterStart& update = platform->shell_calls[0].update;
            // A lone top folder in the archive becomes the root to copy from; a first entry
            // without a slash, such as VarnowLauncher.exe, means that the staging folder itself is
            // the root.
            const fs::path stage_root
                = c.entries.front().first.find('/') == std::string::npos ? staging : staging / "VarnowLauncher-0.0.13";
            // The order is fixed: process id, staged root, folder to replace, downloaded zip, name
            // of the executable.
            EXPECT_EQ(update.parameters,
                (std::vector<std::string> {"4242", stage_root.string(), installed.parent_path().string(), zip.string(),
                    "VarnowLauncher.exe"}));
            EXPECT_EQ(update.staged_executable, stage_root / "VarnowLauncher.exe");
            EXPECT_EQ(read_file(updater_dir / "apply_update.bat"), varnow::apply_update_bat());
            continue;
        }
        EXPECT_FALSE(hand_off.has_value());
        if (c.error == "*") {
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_TRUE(events.logged.empty());
        EXPECT_TRUE(platform->shell_calls.empty());
        EXPECT_TRUE(platform->command_starts.empty());
        EXPECT_FALSE(fs::exists(updater_dir)) << "no updater files for an update that did not stage";
        EXPECT_FALSE(fs::exists(varnow::partial_download_path(zip)));
        // The damaged archive arrived in full, so it has its final name although unpacking it
        // failed.
        EXPECT_EQ(fs::exists(zip), c.served != Served::missing) << "only a whole archive stays";
    }
}

TEST_F(LauncherUpdateJobTest, TheStopFlagEndsTheDownloadBeforeAnythingIsStaged)
{
    // 900000 bytes need four pieces of 262144, so a stop at the first report leaves most of the
    // download undone.
    write_zip(served_zip("0.0.13"), {{"VarnowLauncher.exe", varnow::test::incompressible_bytes(900000)}});
    RecordingJobEvents events;
    events.stop_at_progress = 1;
    try {
        varnow::stage_launcher_update(request("0.0.13"), events);
        ADD_FAILURE() << "the update went on although the stop flag was set";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Update cancelled.");
    }
    EXPECT_EQ(events.progresses.size(), 1u);
    EXPECT_TRUE(events.logged.empty());
    EXPECT_TRUE(platform->shell_calls.empty());
    EXPECT_EQ(varnow::test::files_under(scratch), std::vector<std::string> {}) << "neither archive nor staged files";
}

TEST_F(LauncherUpdateJobTest, AVersionThatCannotNameAFolderFailsBeforeAnyRequest)
{
    // With stage_x present, stage_x/../../x under the scratch folder is a path that resolves, to x
    // one level above it. The kept file shows that the name was refused before any staging folder
    // was cleared.
    write_file(scratch / "stage_x" / "keep.txt", "kept");
    RecordingJobEvents events;
    try {
        varnow::stage_launcher_update(request("x/../../x"), events);
        ADD_FAILURE() << "the update went on";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), varnow::folder_unsafe_message("x/../../x"));
    }
    EXPECT_TRUE(events.progresses.empty());
    EXPECT_EQ(varnow::test::files_under(scratch), std::vector<std::string> {"stage_x/keep.txt"});
}

}  // namespace

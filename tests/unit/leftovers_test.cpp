// The leftovers of jobs whose launcher was killed, removed at the next start
// of a launcher that is alone on the data folder, and kept while another one
// runs. Also run for Windows under Wine.
#include "platform/path_text.h"
#include "storage/config_json.h"
#include "storage/leftovers.h"
#include "storage/locations.h"

#include "support/eventually.h"
#include "support/helper_process.h"
#include "support/leftovers_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

namespace varnow::test {

// Found by GoogleTest beside the type it prints.
void PrintTo(const KilledJob& job, std::ostream* out)
{
    *out << job.step;
}

}  // namespace varnow::test

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::DataFolderLock;
using varnow::path_to_utf8;
using varnow::remove_leftovers_at_start;
using varnow::StorageLocations;
using varnow::test::data_files;
using varnow::test::DataFiles;
using varnow::test::HelperProcess;
using varnow::test::joined;
using varnow::test::kept_data_files;
using varnow::test::KilledJob;
using varnow::test::lay_out;
using varnow::test::TempDir;

namespace {

// Only a guard against hangs: every wait ends as soon as its condition holds.
constexpr auto HANG_GUARD = 30s;

// The lock file is the one file that every start adds.
const DataFiles LOCK_FILE {{"launcher.lock", ""}};

class LeftoversTest : public ::testing::Test {
protected:
    TempDir root;
    // Workspace mode with a "data" entry: the data folder is root/data.
    StorageLocations storage {{root / "no-package", root.path()}};
    fs::path data = root / "data";
    std::vector<std::string> logged;

    LeftoversTest() { fs::create_directories(data); }

    DataFolderLock start()
    {
        return remove_leftovers_at_start(storage, [this](const std::string& line) { logged.push_back(line); });
    }

    std::string line_naming(const std::string& start, const std::string& relative) const
    {
        return start + path_to_utf8(data / fs::path(relative).make_preferred());
    }

    // Whether the staging folder is gone or holds nothing, not even folders.
    bool staging_empty() const
    {
        const fs::path staging = data / "engines" / varnow::ENGINES_STAGING_NAME;
        return !fs::exists(staging) || fs::is_empty(staging);
    }
};

class KilledJobs : public LeftoversTest, public ::testing::WithParamInterface<KilledJob> { };

TEST_P(KilledJobs, LeftoversGoAtTheNextStartAndNothingElse)
{
    const KilledJob& job = GetParam();
    lay_out(data, joined(kept_data_files(), job.leftovers));

    const DataFolderLock lock = start();

    EXPECT_TRUE(lock.was_alone());
    EXPECT_EQ(data_files(data), joined(joined(kept_data_files(), job.put_back), LOCK_FILE));
    EXPECT_TRUE(staging_empty());
    // One line for each version folder put back: "engines/VERSION".
    std::set<std::string> version_folders;
    for (const auto& [name, bytes] : job.put_back)
        version_folders.insert(name.substr(0, name.find('/', name.find('/') + 1)));
    std::vector<std::string> expected_log;
    for (const std::string& folder : version_folders)
        expected_log.push_back(line_naming("Put back ", folder) + ", which an interrupted install had moved aside.");
    EXPECT_EQ(logged, expected_log);
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledJobs, ::testing::ValuesIn([] {
    std::vector<KilledJob> jobs = varnow::test::killed_jobs();
    jobs.push_back(varnow::test::all_killed_jobs());
    return jobs;
}()));

// The window saves config.json while its start-up removal runs on another
// thread: the replacement it is writing must not be taken for one that an
// earlier run left half-made, which would fail the save.
TEST_F(LeftoversTest, AConfigReplacementBeingWrittenIsNotALeftover)
{
    const fs::path in_the_making = data / "config.json.tmpA1b2C3";
    varnow::test::write_file(in_the_making, "{\n  \"active_version\": \"2.0\"");
    std::unique_lock saving(varnow::config_write_mutex());
    std::atomic<bool> removal_began {false};
    std::atomic<bool> removal_ended {false};
    std::thread removal([&] {
        removal_began = true;
        varnow::set_leftovers_aside(storage, [this](const std::string& line) { logged.push_back(line); });
        removal_ended = true;
    });
    ASSERT_TRUE(varnow::test::eventually([&] { return removal_began.load(); }, HANG_GUARD));
    // Time enough for a removal that does not wait to remove the file.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fs::exists(in_the_making)) << "removed while the save was writing it";
    EXPECT_FALSE(removal_ended);
    saving.unlock();
    removal.join();
    EXPECT_FALSE(fs::exists(in_the_making)) << "once no save is under way, a replacement is a leftover";
    EXPECT_EQ(logged, std::vector<std::string> {});
}

// Another launcher on the same data folder may be in the middle of the very
// jobs whose leftovers look the same: nothing of them goes until it has ended,
// however it ends.
TEST_F(LeftoversTest, NothingGoesWhileAnotherLauncherRunsAndAllOnceItWasKilled)
{
    auto other = std::make_unique<HelperProcess>(
        VARNOW_LOCK_HOLDER, std::vector<std::string> {"launcher", root.path().string(), (root / "ready").string()});
    ASSERT_TRUE(varnow::test::eventually([&] { return fs::exists(root / "ready"); }, HANG_GUARD));
    const KilledJob all = varnow::test::all_killed_jobs();
    lay_out(data, joined(kept_data_files(), all.leftovers));
    const DataFiles before = data_files(data);

    {
        const DataFolderLock lock = start();
        EXPECT_FALSE(lock.was_alone());
        EXPECT_EQ(data_files(data), before);
        EXPECT_EQ(logged, std::vector<std::string> {});
    }

    ASSERT_TRUE(other->kill()) << "the other launcher had ended before the kill";
    const DataFolderLock lock = start();
    EXPECT_TRUE(lock.was_alone());
    EXPECT_EQ(data_files(data), joined(joined(kept_data_files(), all.put_back), LOCK_FILE));
    EXPECT_TRUE(staging_empty());
}

TEST_F(LeftoversTest, OnlyALauncherStartingAloneRemovesLeftovers)
{
    std::optional<DataFolderLock> first = start();
    EXPECT_TRUE(first->was_alone());
    const KilledJob all = varnow::test::all_killed_jobs();
    lay_out(data, joined(kept_data_files(), all.leftovers));
    const DataFiles before = data_files(data);
    EXPECT_FALSE(start().was_alone());
    EXPECT_EQ(data_files(data), before);

    first.reset();
    EXPECT_TRUE(start().was_alone());
    EXPECT_EQ(data_files(data), joined(joined(kept_data_files(), all.put_back), LOCK_FILE));
}

// While one launcher sets leftovers aside, another that starts waits and then
// finds it present, never alone.
TEST_F(LeftoversTest, ANewcomerWaitsForTheLauncherSettingLeftoversAside)
{
    std::atomic<bool> first_done {false};
    std::atomic<bool> newcomer_taking {false};
    std::atomic<bool> newcomer_in {false};
    bool newcomer_came_after_first = false;
    bool newcomer_in_while_first_inside = true;
    std::optional<bool> newcomer_alone;
    std::thread newcomer;
    const DataFolderLock first = DataFolderLock::take(data, [&] {
        newcomer = std::thread([&] {
            newcomer_taking = true;
            const DataFolderLock second = DataFolderLock::take(data, [] {});
            newcomer_in = true;
            newcomer_came_after_first = first_done.load();
            newcomer_alone = second.was_alone();
        });
        while (!newcomer_taking.load())
            std::this_thread::yield();
        // Nothing tells when the newcomer is blocked on the lock rather than
        // on its way to it: it gets a moment to get in, which it must not.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        newcomer_in_while_first_inside = newcomer_in.load();
        first_done = true;
    });
    newcomer.join();
    EXPECT_TRUE(first.was_alone());
    EXPECT_FALSE(newcomer_in_while_first_inside);
    EXPECT_TRUE(newcomer_came_after_first);
    EXPECT_EQ(newcomer_alone, false);
}

// A leftover that cannot be removed is a log line naming it; the rest goes.
TEST_F(LeftoversTest, WhatCannotBeRemovedIsALogLine)
{
    const KilledJob all = varnow::test::all_killed_jobs();
    lay_out(data, joined(kept_data_files(), all.leftovers));
    DataFiles stuck;
#ifdef _WIN32
    // The C runtime opens files without delete sharing.
    stuck.insert(*all.leftovers.find("tmp/VarnowEngine-2.0.zip.part"));
    std::ifstream held(data / fs::path(stuck.begin()->first));
    ASSERT_TRUE(held.is_open());
#else
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    // Nothing can leave a folder that cannot be written.
    for (const auto& file : all.leftovers)
        if (file.first.starts_with("tmp/"))
            stuck.insert(file);
    fs::permissions(data / "tmp", fs::perms::owner_write, fs::perm_options::remove);
#endif

    const DataFolderLock lock = start();
#ifndef _WIN32
    fs::permissions(data / "tmp", fs::perms::owner_write, fs::perm_options::add);
#endif

    EXPECT_EQ(data_files(data), joined(joined(joined(kept_data_files(), all.put_back), stuck), LOCK_FILE));
    std::set<std::string> failures;
    for (const std::string& line : logged)
        if (!line.starts_with("Put back "))
            failures.insert(line.substr(0, line.find(": ")));
    std::set<std::string> expected;
    for (const auto& [name, bytes] : stuck)
        expected.insert(line_naming("Could not remove ", name));
    EXPECT_EQ(failures, expected) << ::testing::PrintToString(logged);
}

// A part that can be continued stays for a week from its last write, with its
// record; then both go.
TEST_F(LeftoversTest, APartialDownloadIsKeptForAWeekSinceItsLastWrite)
{
    struct Case {
        std::chrono::hours age;
        bool kept;
    };
    const Case cases[] = {{0h, true}, {6 * 24h, true}, {7 * 24h + 1h, false}, {30 * 24h, false}};
    const fs::path part = data / "tmp" / "VarnowLauncher-0.0.14.zip.part";
    const fs::path record = data / "tmp" / "VarnowLauncher-0.0.14.zip.part.resume";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age.count());
        varnow::test::write_file(part, "PK the first bytes");
        varnow::test::write_file(record, "url https://example.test/0.0.14.zip\nvalidator \"3\"\n");
        fs::last_write_time(part, fs::file_time_type::clock::now() - c.age);

        {
            const DataFolderLock lock = start();
        }

        EXPECT_EQ(fs::exists(part), c.kept);
        EXPECT_EQ(fs::exists(record), c.kept);
        EXPECT_EQ(logged, std::vector<std::string> {});
    }
}

TEST_F(LeftoversTest, AStagingFolderThatCannotBeReadIsALogLine)
{
    varnow::test::write_file(data / "engines" / varnow::ENGINES_STAGING_NAME, "a file in the folder's place");
    varnow::test::write_file(data / "tmp" / "VarnowEngine-2.0.zip.part", "PK cut short");

    const DataFolderLock lock = start();

    EXPECT_FALSE(fs::exists(data / "tmp" / "VarnowEngine-2.0.zip.part"));
    ASSERT_FALSE(logged.empty());
    for (const std::string& line : logged)
        EXPECT_EQ(line.rfind(line_naming("Could not look for leftovers in ", "engines/.unpack"), 0), 0u) << line;
}

TEST_F(LeftoversTest, ALockFileThatCannotBeOpenedFailsTheStartNamingIt)
{
    fs::create_directories(data / "launcher.lock");
    try {
        start();
        FAIL() << "the start took a lock on a folder";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(path_to_utf8(data / "launcher.lock")), std::string::npos) << e.what();
    }
}

}  // namespace

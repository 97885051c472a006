// The launcher's start removes what killed launchers left in the data folder:
// on a thread of its own, so the window paints while the removal waits, and
// only once no other launcher runs on that data folder.
#include "platform/file_lock.h"
#include "storage/data_folder_lock.h"

#include "support/eventually.h"
#include "support/launcher_process.h"
#include "support/leftovers_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using varnow::test::data_files;
using varnow::test::DataFiles;
using varnow::test::KilledJob;
using varnow::test::LauncherProcess;
using varnow::test::PROCESS_HANG_MS;
using varnow::test::TempDir;

namespace {

class LeftoversProcessTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path data = root / "appdata" / "Varnow Launcher";
    KilledJob killed = varnow::test::all_killed_jobs();
    // The window writes config.json back at its start; everything else stays.
    DataFiles kept = [] {
        DataFiles files = varnow::test::kept_data_files();
        files.erase("config.json");
        return files;
    }();

    // The real program's start through the harness, on the data folder
    // `data`; it prints "window painted" at its first paint.
    LauncherProcess& start_launcher()
    {
        auto& launcher = launchers.emplace_back(std::make_unique<LauncherProcess>(root.path(), "report-paint"));
        EXPECT_TRUE(launcher->started);
        return *launcher;
    }

    // Whether the launcher holds its presence on the data folder: a shared
    // lock of the presence slot on one of its descriptors of the lock file,
    // as /proc/PID/fdinfo lists it.
    bool holds_presence(const LauncherProcess& launcher) const
    {
        const std::string process = "/proc/" + std::to_string(launcher.process.processId());
        std::error_code ec;
        const fs::path lock_file = fs::canonical(data / varnow::DATA_FOLDER_LOCK_NAME, ec);
        if (ec)
            return false;
        const std::string presence
            = " " + std::to_string(varnow::PRESENCE_SLOT) + " " + std::to_string(varnow::PRESENCE_SLOT);
        for (const auto& fd : fs::directory_iterator(process + "/fd", ec)) {
            if (fs::read_symlink(fd.path(), ec) != lock_file)
                continue;
            std::ifstream info(process + "/fdinfo/" + fd.path().filename().string());
            for (std::string line; std::getline(info, line);)
                if (line.starts_with("lock:") && line.find(" READ ") != std::string::npos && line.ends_with(presence))
                    return true;
        }
        return false;
    }

    static bool eventually(const std::function<bool()>& done)
    {
        return varnow::test::eventually(done, std::chrono::milliseconds(PROCESS_HANG_MS));
    }

    // Which of `files` the data folder holds with the same bytes.
    DataFiles present(const DataFiles& files) const
    {
        const DataFiles now = data_files(data);
        DataFiles found;
        for (const auto& [name, bytes] : files) {
            const auto it = now.find(name);
            if (it != now.end() && it->second == bytes)
                found.insert(*it);
        }
        return found;
    }

    bool leftovers_gone() const
    {
        const DataFiles now = data_files(data);
        for (const auto& [name, bytes] : killed.leftovers)
            if (now.contains(name))
                return false;
        return true;
    }

    std::vector<std::unique_ptr<LauncherProcess>> launchers;
};

TEST_F(LeftoversProcessTest, TheWindowPaintsWhileTheRemovalWaitsForAnotherLaunchersStart)
{
    varnow::test::lay_out(data, varnow::test::joined(varnow::test::kept_data_files(), killed.leftovers));
    // As another launcher deciding at its start whether it is alone.
    varnow::platform::FileLock entry(data / varnow::DATA_FOLDER_LOCK_NAME);
    entry.lock(varnow::ENTRY_SLOT, varnow::platform::FileLock::Mode::exclusive);

    LauncherProcess& launcher = start_launcher();
    ASSERT_TRUE(launcher.wait_for_output("window painted")) << launcher.output;
    EXPECT_EQ(present(killed.leftovers), killed.leftovers) << "leftovers went before the other start was done";
    EXPECT_FALSE(holds_presence(launcher));

    entry.unlock(varnow::ENTRY_SLOT);
    ASSERT_TRUE(eventually([&] { return leftovers_gone() && holds_presence(launcher); })) << launcher.output;
    EXPECT_EQ(present(kept), kept);
    EXPECT_EQ(present(killed.put_back), killed.put_back);
    EXPECT_EQ(launcher.process.state(), QProcess::Running);
    ASSERT_TRUE(launcher.wait_for_output("Put back ")) << launcher.output;
}

// A second start while a launcher runs hands over to it and removes nothing.
TEST_F(LeftoversProcessTest, AKilledLaunchersWorkStaysWhileAnotherRunsAndGoesAtTheNextStart)
{
    LauncherProcess& first = start_launcher();
    ASSERT_TRUE(eventually([&] { return holds_presence(first); }));
    // The first launcher's jobs, in the middle of their work.
    varnow::test::lay_out(data, varnow::test::joined(kept, killed.leftovers));

    LauncherProcess& second = start_launcher();
    ASSERT_TRUE(second.wait_for_end()) << second.output;
    EXPECT_TRUE(second.exited_with(0)) << second.output;
    EXPECT_EQ(present(killed.leftovers), killed.leftovers) << "another launcher's work was removed";

    first.process.kill();
    ASSERT_TRUE(first.wait_for_end());
    EXPECT_EQ(present(killed.leftovers), killed.leftovers);

    LauncherProcess& next = start_launcher();
    ASSERT_TRUE(eventually([&] { return leftovers_gone() && holds_presence(next); }));
    EXPECT_EQ(present(kept), kept);
    EXPECT_EQ(present(killed.put_back), killed.put_back);
}

}  // namespace

// Locks between launchers through a lock file, in one process and across
// processes, a killed holder among them. Also run for Windows under Wine.
#include "platform/file_lock.h"
#include "platform/platform.h"

#include "support/eventually.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::platform::FileLock;
using varnow::test::HelperProcess;
using varnow::test::TempDir;
using Mode = FileLock::Mode;

namespace {

// Only a guard against hangs: every wait ends as soon as its condition holds.
constexpr auto HANG_GUARD = 30s;

const char* mode_name(Mode mode)
{
    return mode == Mode::exclusive ? "exclusive" : "shared";
}

class FileLockTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path path = root / "launcher.lock";

    // A helper process that holds `slot` in `mode` once this returns.
    std::unique_ptr<HelperProcess> hold_in_other_process(std::uint32_t slot, Mode mode)
    {
        const fs::path ready = root / ("ready-" + std::to_string(slot));
        auto holder = std::make_unique<HelperProcess>(VARNOW_LOCK_HOLDER,
            std::vector<std::string> {"slot", path.string(), std::to_string(slot), mode_name(mode), ready.string()});
        EXPECT_TRUE(varnow::test::eventually([&] { return fs::exists(ready); }, HANG_GUARD))
            << "the holder never took its lock";
        return holder;
    }
};

struct ConflictCase {
    Mode held;
    Mode wanted;
    bool granted;
};

void PrintTo(const ConflictCase& c, std::ostream* out)
{
    *out << mode_name(c.held) << " held, " << mode_name(c.wanted) << " wanted";
}

class LockConflicts : public FileLockTest, public ::testing::WithParamInterface<ConflictCase> { };

TEST_P(LockConflicts, AnotherObjectInTheSameProcess)
{
    const ConflictCase& c = GetParam();
    FileLock holder(path);
    holder.lock(0, c.held);
    FileLock other(path);
    EXPECT_EQ(other.try_lock(0, c.wanted), c.granted);
    // Each slot is a lock of its own.
    EXPECT_TRUE(other.try_lock(1, Mode::exclusive));
    holder.unlock(0);
    if (c.granted)
        other.unlock(0);
    EXPECT_TRUE(other.try_lock(0, Mode::exclusive)) << "the unlocked slot stayed locked";
}

TEST_P(LockConflicts, AnotherProcess)
{
    const ConflictCase& c = GetParam();
    auto holder = hold_in_other_process(0, c.held);
    FileLock file(path);
    EXPECT_EQ(file.try_lock(0, c.wanted), c.granted);
    EXPECT_TRUE(file.try_lock(1, Mode::exclusive));
}

INSTANTIATE_TEST_SUITE_P(Modes, LockConflicts,
    ::testing::Values(ConflictCase {Mode::shared, Mode::shared, true},
        ConflictCase {Mode::shared, Mode::exclusive, false}, ConflictCase {Mode::exclusive, Mode::shared, false},
        ConflictCase {Mode::exclusive, Mode::exclusive, false}));

TEST_F(FileLockTest, KillingTheHolderReleasesItsLock)
{
    auto holder = hold_in_other_process(0, Mode::shared);
    FileLock file(path);
    ASSERT_FALSE(file.try_lock(0, Mode::exclusive));
    EXPECT_TRUE(holder->kill()) << "the holder had ended before the kill";
    EXPECT_TRUE(file.try_lock(0, Mode::exclusive)) << "a killed process still holds its lock";
}

TEST_F(FileLockTest, LockWaitsForTheHolderToGo)
{
    auto holder = hold_in_other_process(0, Mode::exclusive);
    std::atomic<bool> killing {false};
    std::atomic<bool> granted_before_kill {false};
    std::thread waiter([&] {
        FileLock file(path);
        file.lock(0, Mode::shared);
        granted_before_kill = !killing.load();
    });
    killing = true;
    holder->kill();
    waiter.join();
    EXPECT_FALSE(granted_before_kill) << "lock returned while another process held the slot exclusively";
}

TEST_F(FileLockTest, ClosingReleasesEveryLockOfTheObject)
{
    {
        FileLock file(path);
        file.lock(0, Mode::exclusive);
        file.lock(1, Mode::shared);
    }
    FileLock other(path);
    EXPECT_TRUE(other.try_lock(0, Mode::exclusive));
    EXPECT_TRUE(other.try_lock(1, Mode::exclusive));
}

TEST_F(FileLockTest, MovedObjectKeepsTheLock)
{
    FileLock first(path);
    first.lock(0, Mode::exclusive);
    FileLock moved(std::move(first));
    FileLock other(path);
    EXPECT_FALSE(other.try_lock(0, Mode::shared));
    moved = std::move(other);
    FileLock third(path);
    EXPECT_TRUE(third.try_lock(0, Mode::shared)) << "assigning over a lock holder did not release its lock";
}

// A started program gets no copy of the lock file's descriptor or handle: an
// engine started by a launcher must not keep that launcher's locks alive.
TEST_F(FileLockTest, StartedProgramsDoNotInheritTheLock)
{
    const fs::path engine_dir = root / "engine";
    fs::create_directories(engine_dir);
    fs::copy_file(VARNOW_DEMO_ENGINE, engine_dir / "VarnowEngine.exe");
    std::unique_ptr<varnow::platform::ChildProcess> engine;
    {
        FileLock file(path);
        file.lock(0, Mode::exclusive);
        engine = varnow::platform::make_system_platform()->start_process(engine_dir / "VarnowEngine.exe", engine_dir);
        ASSERT_TRUE(varnow::test::eventually([&] { return fs::exists(engine_dir / "started.pid"); }, HANG_GUARD));
    }
    FileLock other(path);
    EXPECT_TRUE(other.try_lock(0, Mode::exclusive)) << "the started program holds the lock";
    std::ofstream(engine_dir / "stop") << "";
    EXPECT_TRUE(engine->wait(std::chrono::duration_cast<std::chrono::milliseconds>(HANG_GUARD)));
}

TEST_F(FileLockTest, MissingFileIsCreatedAndAMissingFolderNamed)
{
    FileLock file(path);
    EXPECT_TRUE(fs::is_regular_file(path));
    try {
        FileLock missing(root / "no-such-folder" / "launcher.lock");
        FAIL() << "no failure for a lock file in a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos) << e.what();
    }
}

}  // namespace

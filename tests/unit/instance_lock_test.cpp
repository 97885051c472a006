// The instance slot of the data folder's lock file: one holder at a time,
// whether the other holder is an object of this process or another process,
// and beside the presence that every launcher holds. Also run for Windows
// under Wine.
#include "storage/data_folder_lock.h"
#include "storage/instance_lock.h"

#include "support/eventually.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::InstanceLock;
using varnow::test::HelperProcess;
using varnow::test::TempDir;

namespace {

// Only a guard against hangs: every wait ends as soon as its condition holds.
constexpr auto HANG_GUARD = 30s;

class InstanceLockTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path data = root / "data";

    void SetUp() override { fs::create_directories(data); }
};

TEST_F(InstanceLockTest, OneHolderAtATimeUntilItGoes)
{
    std::optional<InstanceLock> first = InstanceLock::try_take(data);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(InstanceLock::try_take(data).has_value()) << "a second holder while the first lives";
    std::optional<InstanceLock> moved = std::move(first);
    first.reset();
    EXPECT_FALSE(InstanceLock::try_take(data).has_value()) << "the moved lock was released";
    moved.reset();
    EXPECT_TRUE(InstanceLock::try_take(data).has_value()) << "the released slot stayed taken";
}

// The launcher's own instance slot is not another launcher's presence, and
// the presence of a launcher that is ending, which it keeps a moment after it
// has let go of its instance slot, does not keep the next one out.
TEST_F(InstanceLockTest, PresenceAndInstanceAreIndependent)
{
    std::optional<InstanceLock> instance = InstanceLock::try_take(data);
    ASSERT_TRUE(instance.has_value());
    bool alone = false;
    const varnow::DataFolderLock presence = varnow::DataFolderLock::take(data, [&] { alone = true; });
    EXPECT_TRUE(alone) << "the instance slot counted as another launcher's presence";
    instance.reset();
    EXPECT_TRUE(InstanceLock::try_take(data).has_value()) << "a presence kept the instance slot taken";
}

TEST_F(InstanceLockTest, AKilledHolderLeavesTheSlotToTheNext)
{
    const fs::path ready = root / "ready";
    HelperProcess holder(VARNOW_LOCK_HOLDER,
        {"slot", varnow::data_folder_lock_path(data).string(), std::to_string(varnow::INSTANCE_SLOT), "exclusive",
            ready.string()});
    ASSERT_TRUE(varnow::test::eventually([&] { return fs::exists(ready); }, HANG_GUARD))
        << "the holder never took its lock";
    EXPECT_FALSE(InstanceLock::try_take(data).has_value());
    EXPECT_TRUE(holder.kill()) << "the holder had ended before the kill";
    EXPECT_TRUE(InstanceLock::try_take(data).has_value()) << "a killed process still holds the slot";
}

TEST_F(InstanceLockTest, AFolderWithoutRoomForTheLockFileIsNamed)
{
    std::ofstream(root / "file") << "x";
    try {
        InstanceLock::try_take(root / "file");
        FAIL() << "no failure for a data folder that is a file";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(varnow::data_folder_lock_path(root / "file").string()), std::string::npos)
            << e.what();
    }
}

}  // namespace

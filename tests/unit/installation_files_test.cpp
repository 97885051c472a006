/*
 * Checks how much disk space a version folder takes, how that number is put into words, and how a
 * version is removed. The tests build small real trees in a temporary folder and compare what is
 * left on disk. Removal has two steps in a fixed order: the version folder is first moved into the
 * staging folder, which takes it out of the installed versions at once, and the moved folder is
 * then deleted. The last test stops between the two steps and has the leftovers cleanup finish the
 * job.
 */
#include "engine/disk_use.h"
#include "engine/installed_versions.h"
#include "engine/version_removal.h"
#include "storage/leftovers.h"
#include "storage/locations.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using varnow::delete_set_aside;
using varnow::disk_use;
using varnow::set_version_folder_aside;
using varnow::size_text;
using varnow::test::read_file;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

// A stop flag that stays false, for walks that should run to their end.
const std::atomic<bool> GO_ON {false};

// A missing folder and an empty one both give an empty list. The names come in no set order, so a
// comparison is sound only for one name at most.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(DiskUse, AddsUpTheFilesAtEveryDepth)
{
    TempDir dir;
    write_file(dir / "v" / "VarnowEngine.exe", std::string(1000, 'x'));
    write_file(dir / "v" / "data" / "pak0", std::string(2500, 'x'));
    write_file(dir / "v" / "data" / "maps" / "a" / "b" / "start.map", std::string(7, 'x'));
    write_file(dir / "v" / "empty.txt", "");
    fs::create_directories(dir / "v" / "logs");
    // 1000 + 2500 + 7 + 0 bytes make 3507. The empty logs folder adds nothing.
    EXPECT_EQ(disk_use(dir / "v", GO_ON), 3507u);
}

TEST(DiskUse, AnEmptyFolderUsesNothingAndAMissingOneIsUnknown)
{
    TempDir dir;
    fs::create_directories(dir / "empty");
    EXPECT_EQ(disk_use(dir / "empty", GO_ON), 0u);
    // Zero means measured and empty; no value means there was nothing to measure. The two must
    // stay apart.
    EXPECT_EQ(disk_use(dir / "missing", GO_ON), std::nullopt);
    write_file(dir / "file", "abc");
    EXPECT_EQ(disk_use(dir / "file", GO_ON), std::nullopt) << "a file is no folder to walk";
}

TEST(DiskUse, LinksInsideAreNeitherFollowedNorCountedTwice)
{
    TempDir dir;
    write_file(dir / "v" / "pak0", std::string(4000, 'x'));
    write_file(dir / "v" / "sub" / "pak1", std::string(300, 'x'));
    write_file(dir / "elsewhere" / "huge", std::string(100000, 'x'));
    fs::create_symlink(dir / "v" / "pak0", dir / "v" / "pak0-again");
    fs::create_directory_symlink(dir / "v" / "sub", dir / "v" / "sub-again");
    fs::create_directory_symlink(dir / "elsewhere", dir / "v" / "outside");
    // This link leads back to a folder above it, so a walk that followed links would go round in
    // circles.
    fs::create_directory_symlink(dir / "v", dir / "v" / "sub" / "loop");
    // Only the two real files count, 4000 + 300. Following pak0-again alone would already give
    // 8300.
    EXPECT_EQ(disk_use(dir / "v", GO_ON), 4300u);
}

TEST(DiskUse, AVersionFolderThatIsALinkIsMeasuredThroughIt)
{
    TempDir dir;
    write_file(dir / "other-drive" / "1.0" / "pak0", std::string(1234, 'x'));
    fs::create_directories(dir / "engines");
    fs::create_directory_symlink(dir / "other-drive" / "1.0", dir / "engines" / "1.0");
    // A link is followed only when it is the folder asked about, unlike the links found inside it.
    EXPECT_EQ(disk_use(dir / "engines" / "1.0", GO_ON), 1234u);
}

TEST(DiskUse, AStopEndsTheWalkWithoutAnAnswer)
{
    TempDir dir;
    write_file(dir / "v" / "a" / "pak0", "x");
    // The flag is set before the walk starts. The answer must be empty, as a partial sum would
    // look like a real size.
    const std::atomic<bool> stop {true};
    EXPECT_EQ(disk_use(dir / "v", stop), std::nullopt);
}

TEST(SizeText, ReadsAsPeopleWriteSizes)
{
    constexpr std::uint64_t KIB = 1024;
    constexpr std::uint64_t MIB = KIB * 1024;
    constexpr std::uint64_t GIB = MIB * 1024;
    constexpr std::uint64_t TIB = GIB * 1024;
    // Units step by 1024. Below ten a unit shows one decimal, from ten on whole numbers with
    // halves rounded up, so 18.5 KiB reads "19 KiB". A value that would round to 1024 moves to the
    // next unit. The largest 64-bit number is one byte short of 16 EiB and reads as such.
    const struct {
        std::uint64_t bytes;
        std::string text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1023, "1023 bytes"},
        {KIB, "1.0 KiB"},
        {KIB + KIB / 2, "1.5 KiB"},
        {KIB + 51, "1.0 KiB"},  // 1.0498 KiB rounds down
        {KIB + 52, "1.1 KiB"},  // 1.0508 KiB rounds up
        {10 * KIB - 1, "10 KiB"},  // 9.999 would read "10.0": whole units from 10 on
        {18 * KIB, "18 KiB"},
        {18 * KIB + KIB / 2, "19 KiB"},
        {1023 * KIB, "1023 KiB"},
        {MIB - 1, "1.0 MiB"},  // 1023.999 KiB would read "1024 KiB"
        {312 * MIB, "312 MiB"},
        {GIB + 4 * GIB / 10, "1.4 GiB"},
        {GIB * 3 / 2 - 1, "1.5 GiB"},
        {250 * GIB, "250 GiB"},
        {5 * TIB, "5.0 TiB"},
        {UINT64_MAX, "16 EiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes << " bytes";
}

class VersionRemovalTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path engines = dir / "engines";
    // The staging folder lies inside the engines folder, so a version is moved by a rename close
    // by, and listings have to leave this name out. It is not created here.
    fs::path staging = engines / ".unpack";
    fs::path version_dir = engines / "1.4";

    void SetUp() override
    {
        write_file(version_dir / "VarnowEngine.exe", "MZ");
        write_file(version_dir / "data" / "pak0", "pak");
    }
};

TEST_F(VersionRemovalTest, TheFolderLeavesTheInstalledVersionsAtOnceAndIsThenDeleted)
{
    write_file(engines / "1.3" / "VarnowEngine.exe", "MZ");
    const fs::path aside = set_version_folder_aside(version_dir, staging);

    EXPECT_FALSE(fs::exists(version_dir));
    // The staging folder now exists beside 1.3 and must not show up as a version.
    EXPECT_EQ(varnow::_list_installed_versions(engines), std::vector<std::string> {"1.3"});
    EXPECT_EQ(aside.parent_path(), staging);
    EXPECT_TRUE(aside.filename().string().starts_with(varnow::SET_ASIDE_PREFIX));
    EXPECT_EQ(read_file(aside / "data" / "pak0"), "pak") << "moved whole, not copied half";

    delete_set_aside(aside);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(staging)) << "an empty staging folder goes too";
    EXPECT_EQ(read_file(engines / "1.3" / "VarnowEngine.exe"), "MZ");
}

TEST_F(VersionRemovalTest, TheStagingFolderStaysWhileSomethingElseWorksInIt)
{
    // Stands for an extraction under way in the same staging folder, which a removal must not
    // disturb.
    write_file(staging / "extract" / "2.0" / "part", "x");
    write_file(staging / (std::string(varnow::SET_ASIDE_PREFIX) + "1.4") / "older", "x");
    const fs::path aside = set_version_folder_aside(version_dir, staging);
    // An earlier removal still holds the name ending in "1.4", so the new one gets "-2" and does
    // not mix with the older files.
    EXPECT_EQ(aside.filename().string(), std::string(varnow::SET_ASIDE_PREFIX) + "1.4-2") << "a taken name is kept";

    delete_set_aside(aside);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(read_file(staging / "extract" / "2.0" / "part"), "x");
    EXPECT_TRUE(fs::exists(staging / (std::string(varnow::SET_ASIDE_PREFIX) + "1.4") / "older"));
}

TEST_F(VersionRemovalTest, AFailedMoveLeavesTheVersionAsItWas)
{
    // A file where the staging folder should be: nothing can go there.
    write_file(staging, "in the way");
    EXPECT_THROW(set_version_folder_aside(version_dir, staging), std::runtime_error);
    EXPECT_EQ(read_file(version_dir / "VarnowEngine.exe"), "MZ");
    EXPECT_EQ(read_file(version_dir / "data" / "pak0"), "pak");
    EXPECT_EQ(read_file(staging), "in the way");

    // The missing version must be noticed before the staging folder is created, or the failure
    // would leave an empty folder behind.
    EXPECT_THROW(set_version_folder_aside(engines / "9.9", engines / ".other"), std::runtime_error);
    EXPECT_FALSE(fs::exists(engines / ".other")) << "nothing made for a version that is not there";
}

TEST_F(VersionRemovalTest, ALinkedVersionLosesItsLinkAndKeepsWhatItPointsTo)
{
    write_file(dir / "other-drive" / "2.0" / "pak0", "kept");
    fs::create_directory_symlink(dir / "other-drive" / "2.0", engines / "2.0");
    delete_set_aside(set_version_folder_aside(engines / "2.0", staging));
    // symlink_status looks at the link itself. A plain exists() follows it and would also say no
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(engines / "2.0")));
    EXPECT_EQ(read_file(dir / "other-drive" / "2.0" / "pak0"), "kept");
}

TEST_F(VersionRemovalTest, ARemovalCutShortIsFinishedAtTheNextStartNotPutBack)
{
    const fs::path data = dir / "data";
    write_file(data / "engines" / "1.4" / "VarnowEngine.exe", "MZ");
    varnow::test::ScopedEnv appdata("APPDATA", (dir / "appdata").string());
    const varnow::StorageLocations storage(varnow::ProgramPlacement {dir / "no-package", dir.path()});
    // The tree above was laid out by hand. If storage looked elsewhere, the rest of the test would
    // pass or fail for the wrong reason.
    ASSERT_EQ(storage._engines_dir(), data / "engines");
    // The returned path is dropped and delete_set_aside is not called, which is the state a
    // program leaves when it ends between the two steps.
    set_version_folder_aside(storage._engines_dir() / "1.4", storage._engines_staging_dir());

    std::vector<std::string> log;
    const auto record = [&log](const std::string& line) { log.push_back(line); };
    // The inner call runs first and hands over what it has set aside; the outer call deletes it.
    // Both log through the same function.
    varnow::remove_set_aside(varnow::set_leftovers_aside(storage, record), record);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(log.empty()) << log.front();
    // The version has not come back, and the staging folder itself remains, now empty.
    EXPECT_EQ(names_in(storage._engines_dir()), std::vector<std::string> {".unpack"});
    EXPECT_EQ(names_in(storage._engines_staging_dir()), std::vector<std::string> {});
}

}  // namespace

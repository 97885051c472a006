// Putting staged files and folders in the place of installed ones: a move
// that fails half-way leaves what was there, and a version folder moved
// aside is never the copy that goes.
#include "support/temp_dir.h"

#include "engine/files_into_place.h"
#include "engine/version_folder_swap.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::write_file;

namespace {

class PutInPlaceTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    fs::path version_dir = root / "engines" / "1.0";
    fs::path staging = root / "engines" / ".unpack";
    fs::path aside = staging / "replaced" / "1.0";
    fs::path staged = staging / "extract" / "1.0";
};

TEST_F(PutInPlaceTest, AFailedSwapPutsBackTheCopyThatAnEarlierSwapLeftAside)
{
    // An earlier swap ended between its renames: the aside is the only copy.
    write_file(aside / "engine.exe", "old");
    // And this swap's staged folder cannot be moved in.
    EXPECT_THROW(varnow::replace_version_folder(staged, version_dir, aside), std::runtime_error);
    ASSERT_TRUE(fs::exists(version_dir / "engine.exe"));
    EXPECT_EQ(read_file(version_dir / "engine.exe"), "old");

    write_file(staged / "engine.exe", "new");
    write_file(aside / "engine.exe", "clutter of a finished swap");
    varnow::replace_version_folder(staged, version_dir, aside);
    EXPECT_EQ(read_file(version_dir / "engine.exe"), "new");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(staged));
}

TEST_F(PutInPlaceTest, FilesReplaceTheirsAndNothingElse)
{
    write_file(version_dir / "engine.exe", "damaged");
    write_file(version_dir / "settings.ini", "the engine's own");
    write_file(staged / "engine.exe", "good");
    write_file(staged / "data" / "new.pak", "missing before");
    varnow::put_files_in_place({"data/new.pak", "engine.exe"}, staged, version_dir, staging / "old");
    EXPECT_EQ(read_file(version_dir / "engine.exe"), "good");
    EXPECT_EQ(read_file(version_dir / "data" / "new.pak"), "missing before");
    EXPECT_EQ(read_file(version_dir / "settings.ini"), "the engine's own");
    EXPECT_FALSE(fs::exists(staging / "old"));
}

TEST_F(PutInPlaceTest, AMoveThatFailsTakesBackTheOnesBeforeIt)
{
    write_file(version_dir / "a.dll", "old a");
    write_file(version_dir / "c.pak" / "inside", "a folder where a file goes");
    write_file(staged / "a.dll", "new a");
    write_file(staged / "b.dll", "new b");
    write_file(staged / "c.pak", "new c");
    EXPECT_THROW(varnow::put_files_in_place({"a.dll", "b.dll", "c.pak"}, staged, version_dir, staging / "old"),
        std::runtime_error);
    EXPECT_EQ(read_file(version_dir / "a.dll"), "old a");
    EXPECT_FALSE(fs::exists(version_dir / "b.dll"));
    EXPECT_EQ(read_file(version_dir / "c.pak" / "inside"), "a folder where a file goes");
}

}  // namespace

/*
 * Checks where the launcher looks for its resources and keeps its data, by building a small folder
 * tree in a temporary directory and pointing the environment at it. Whether the package folder
 * exists decides between packaged and workspace mode, and the data folder then follows from the
 * mode, the workspace's data entry, APPDATA and the home folder. Lookups work from the state of
 * disk and environment at the time of the call, so tests change either one between calls on the
 * same object. Failures to create a folder are expected to surface as system errors.
 */
#include "platform/path_text.h"
#include "platform/system_paths.h"
#include "storage/locations.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <system_error>

namespace fs = std::filesystem;
using varnow::ProgramPlacement;
using varnow::StorageLocations;
using varnow::test::ScopedEnv;
using varnow::test::TempDir;

namespace {

// Where the system finds the user's home folder.
#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

// Members are initialised in the order they are declared, and the later ones use the earlier: root
// must come first, and appdata before appdata_env.
class StorageLocationsTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path workspace = root / "workspace";
    // Not created by SetUp: as long as it is missing, the lookups are in workspace mode. A test
    // switches to packaged mode by creating it.
    fs::path package = root / "program" / "resources";
    fs::path appdata = root / "appdata";
    ScopedEnv appdata_env {"APPDATA", appdata.string()};
    ScopedEnv home_env {HOME_VARIABLE, (root / "home").string()};

    // Only the workspace is made. The appdata folder stays missing, so a test can tell whether a
    // lookup created it.
    void SetUp() override { fs::create_directories(workspace); }
    StorageLocations storage() const { return StorageLocations(ProgramPlacement {package, workspace}); }
};

TEST_F(StorageLocationsTest, WorkspaceModeUsesAppdataWhenTheWorkspaceHasNoData)
{
    auto s = storage();
    EXPECT_FALSE(s.is_packaged());
    // The expected side is made canonical too, since the temporary directory may itself be reached
    // through a link.
    EXPECT_EQ(s._resource_root(), fs::canonical(workspace));
    EXPECT_EQ(s._data_dir(), appdata / "Varnow Launcher");
    EXPECT_TRUE(fs::is_directory(appdata / "Varnow Launcher"));
    EXPECT_EQ(s._engines_dir(), appdata / "Varnow Launcher" / "engines");
    EXPECT_EQ(s._engines_staging_dir(), appdata / "Varnow Launcher" / "engines" / ".unpack");
    EXPECT_EQ(s._config_path(), appdata / "Varnow Launcher" / "config.json");
    EXPECT_EQ(s._scratch_dir(), appdata / "Varnow Launcher" / "tmp");
    EXPECT_FALSE(fs::exists(s._engines_dir())) << "the engines folder is created by its users, not by the lookup";
}

TEST_F(StorageLocationsTest, WorkspaceDataEntryIsTheDataFolderAndNothingIsCreated)
{
    fs::create_directories(workspace / "data");
    EXPECT_EQ(storage()._data_dir(), fs::canonical(workspace) / "data");
    // The data entry wins before the APPDATA folder is considered, so that folder must not appear
    // as a side effect.
    EXPECT_FALSE(fs::exists(appdata));

    // Only the name counts: whatever kind of entry it is.
    fs::remove(workspace / "data");
    varnow::test::write_file(workspace / "data", "not a folder");
    EXPECT_EQ(storage()._data_dir(), fs::canonical(workspace) / "data");
}

TEST_F(StorageLocationsTest, PackagedModeIgnoresDataBesideTheProgram)
{
    // Creating Textures also creates the package folder, which is what turns packaged mode on. The
    // two data folders that follow are decoys, one in the workspace and one beside the resources.
    fs::create_directories(package / "Textures");
    fs::create_directories(workspace / "data");
    fs::create_directories(package.parent_path() / "data");
    auto s = storage();
    EXPECT_TRUE(s.is_packaged());
    EXPECT_EQ(s._resource_root(), package);
    EXPECT_EQ(s._resource_path({"Textures", "VarnowLauncher.png"}), package / "Textures" / "VarnowLauncher.png");
    EXPECT_EQ(s._data_dir(), appdata / "Varnow Launcher");
}

TEST_F(StorageLocationsTest, ModeIsDecidedAtEachCall)
{
    // One object is kept across the change on disk; a mode remembered from the first call would
    // fail the second check.
    auto s = storage();
    EXPECT_FALSE(s.is_packaged());
    fs::create_directories(package);
    EXPECT_TRUE(s.is_packaged());
    EXPECT_EQ(s._resource_root(), package);
}

TEST_F(StorageLocationsTest, UnsetOrEmptyAppdataFallsBackToTheHomeRoamingFolder)
{
    // The first pass sets APPDATA to an empty string and the second removes it. Both must lead to
    // the home folder set by the fixture, not to a path relative to the current directory.
    for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        ScopedEnv env("APPDATA", value);
        EXPECT_EQ(storage()._data_dir(), root / "home" / "AppData" / "Roaming" / "Varnow Launcher");
    }
}

TEST_F(StorageLocationsTest, EnvironmentChangesAndRemovedFoldersTakeEffectAtTheNextCall)
{
    auto s = storage();
    fs::path first = s._data_dir();
    // Removing the folder behind the object's back shows that the next call creates it again and
    // does not rely on having made it once.
    fs::remove_all(first);
    EXPECT_EQ(s._data_dir(), first);
    EXPECT_TRUE(fs::is_directory(first));

    ScopedEnv env("APPDATA", (root / "other").string());
    EXPECT_EQ(s._data_dir(), root / "other" / "Varnow Launcher");
}

TEST_F(StorageLocationsTest, WorkspaceRootIsAbsoluteWithLinksResolved)
{
#ifdef _WIN32
    // The standard library of mingw-w64 makes no links on Windows; the system
    // does, for administrators and in developer mode.
    if (!CreateSymbolicLinkW((root / "link").c_str(), workspace.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic link could be made: error " << GetLastError();
#if defined(__GLIBCXX__)
    // libstdc++ on Windows reads no reparse points, so its canonical() leaves
    // the link in place; the MSVC runtime of the shipped build resolves it.
    GTEST_SKIP() << "mingw-w64's libstdc++ does not resolve symbolic links on Windows";
#endif
#else
    fs::create_directory_symlink(workspace, root / "link");
#endif
    StorageLocations s(ProgramPlacement {package, root / "link"});
    EXPECT_EQ(s._workspace_root(), fs::canonical(workspace));
}

TEST_F(StorageLocationsTest, SafeMkdirAcceptsAnExistingFolderAndReportsEverythingElse)
{
    fs::path nested = root / "a" / "b" / "c";
    // None of the three levels exists yet, so missing parents must be made as well. The second
    // call below finds the folder there and must leave its contents alone.
    varnow::_safe_mkdir(nested);
    varnow::test::write_file(nested / "keep.txt", "x");
    varnow::_safe_mkdir(nested);
    EXPECT_EQ(varnow::test::read_file(nested / "keep.txt"), "x");

    varnow::test::write_file(root / "blocker", "file in the way");
    try {
        varnow::_safe_mkdir(root / "blocker" / "sub");
        FAIL() << "a file in the way must fail";
    } catch (const std::system_error& e) {
        // The message must name the folder that was asked for, not just the file that blocks it.
        EXPECT_NE(std::string(e.what()).find((root / "blocker" / "sub").string()), std::string::npos) << e.what();
    }
    // An existing entry is accepted only if it is a folder; a file at the very path is an error.
    EXPECT_THROW(varnow::_safe_mkdir(root / "blocker"), std::system_error);
}

TEST_F(StorageLocationsTest, DataFolderThatCannotBeCreatedReachesTheCaller)
{
    // APPDATA points at a plain file, so no folder can be made below it. The config path lies in
    // the data folder and therefore fails in the same way, instead of returning a path that cannot
    // be used.
    varnow::test::write_file(root / "appdata-file", "x");
    ScopedEnv env("APPDATA", (root / "appdata-file").string());
    EXPECT_THROW(storage()._data_dir(), std::system_error);
    EXPECT_THROW(storage()._config_path(), std::system_error);
}

#ifdef _WIN32
// Without USERPROFILE, Windows names the home folder by HOMEDRIVE and HOMEPATH;
// without those too, the root of drive C stands in.
TEST_F(StorageLocationsTest, WithoutAppdataOrUserprofileTheHomeDriveAndPathServe)
{
    // The root name is only the drive, such as "C:", and a path joined to that would be relative
    // to the drive's current folder. The backslash makes it absolute.
    const fs::path drive_root = root.path().root_name().native() + L"\\";
    // Dropping the root from the temporary path and adding it again through HOMEDRIVE keeps the
    // resulting home folder inside the temporary directory.
    const fs::path home_path = root.path().relative_path() / "drive-home";
    struct Case {
        const char* name;
        std::optional<std::string> drive;
        std::optional<std::string> path;
        fs::path roaming;
    };
    const Case cases[] = {
        {"drive and path", root.path().root_name().string(), "\\" + home_path.string(),
            drive_root / home_path / "AppData" / "Roaming"},
        {"drive alone", root.path().root_name().string(), std::nullopt, fs::path(L"C:\\") / "AppData" / "Roaming"},
        {"neither", std::nullopt, std::nullopt, fs::path(L"C:\\") / "AppData" / "Roaming"},
    };
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    ScopedEnv no_profile("USERPROFILE", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv drive("HOMEDRIVE", c.drive);
        ScopedEnv path("HOMEPATH", c.path);
        EXPECT_EQ(varnow::platform::home_dir() / "AppData" / "Roaming", c.roaming);
        // _data_dir() creates the folder it returns. For the other two rows that would be in the
        // real root of drive C, so there only the path is compared.
        if (c.drive && c.path) {
            EXPECT_EQ(storage()._data_dir(), c.roaming / "Varnow Launcher");
            EXPECT_TRUE(fs::is_directory(c.roaming / "Varnow Launcher"));
        }
    }
}

// The environment is read as UTF-16, so a data folder below a name outside the
// ANSI code page is found and made where the variable says.
TEST_F(StorageLocationsTest, AppdataOutsideTheAnsiCodePageIsFollowed)
{
    const fs::path roaming = root / varnow::path_from_utf8("Ünïcødé ファイル & ^%!(x)';=,");
    ScopedEnv env("APPDATA", varnow::path_to_utf8(roaming));
    EXPECT_EQ(storage()._data_dir(), roaming / "Varnow Launcher");
    EXPECT_TRUE(fs::is_directory(roaming / "Varnow Launcher"));
}
#endif

TEST(ProgramPlacementTest, RunningProgramIsInWorkspaceModeInItsBuildTree)
{
    // This uses the real location of the test program, so it holds only while the program runs
    // from a build tree whose workspace has a CMakeLists.txt.
    auto placement = ProgramPlacement::of_running_program();
    EXPECT_TRUE(placement.package_resources.is_absolute());
    EXPECT_EQ(placement.package_resources.filename(), "resources");
    EXPECT_TRUE(fs::exists(placement.workspace_root / "CMakeLists.txt"));
}

}  // namespace

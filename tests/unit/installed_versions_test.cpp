/*
 * Checks how the program to start is picked from a version folder and how the installed versions
 * are listed. A file's score comes from its name and its depth, and the search takes the highest;
 * between equal scores the order of the walk decides, so several tests read the file system's own
 * listing order before they know what to expect. Listing returns the names of the folders sorted
 * by code point. The trees are real ones in temporary folders, and tests that rely on a permission
 * or a path limit skip themselves where the system does not enforce it.
 */
#include "engine/installed_versions.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using varnow::_best_guess_exe;
using varnow::_list_installed_versions;
using varnow::executable_score;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

// Both the score test and the search test run through these names, so a name added here is checked
// by each.
const char* const EXCLUDED_NAMES[] = {
    "unins000.exe", "Setup.exe", "VarnowInstaller.exe", "CrashReporter.exe", "CrashHandler64.exe", "EngineUpdater.exe"};

// A relative path ending in '/' becomes a folder, any other a small file.
void make_tree(const fs::path& root, const std::vector<std::string>& entries)
{
    // The root is made even when the list is empty, which gives the case of an empty version
    // folder something to search.
    fs::create_directories(root);
    for (const std::string& entry : entries) {
        if (entry.ends_with('/'))
            fs::create_directories(root / entry);
        else
            write_file(root / entry, "MZ");
    }
}

// The names in a folder in the order the file system lists them, which is
// the order the search and its tie rule go by; it is not sorted.
std::vector<std::string> listing_order(const fs::path& folder)
{
    // Tests compare this order with the one the search meets later, which holds as long as no
    // names are added to or removed from the folder in between.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The chosen executable relative to the version folder, so that a wrong choice
// shows as a readable path.
std::optional<std::string> best_in(const fs::path& version_dir)
{
    const std::optional<fs::path> found = _best_guess_exe(version_dir);
    if (!found)
        return std::nullopt;
    // This works on the path text alone and resolves no links, so a choice reached through a link
    // shows under the link's name. Forward slashes keep the expected values the same on each
    // system.
    return found->lexically_relative(version_dir).generic_string();
}

// Opening with an error code keeps a refused folder from throwing. The tests use the answer to see
// whether a lock or a path limit takes effect here.
bool can_list(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec;
}

// Changes the working folder for the life of the object.
class WorkingFolder {
public:
    // The old folder is remembered in the initialiser, before the body changes it.
    explicit WorkingFolder(const fs::path& folder)
        : previous_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~WorkingFolder()
    {
        // A destructor must not throw, so a failure to go back is dropped here.
        std::error_code ec;
        fs::current_path(previous_, ec);
    }
    // A copy would switch the working folder back a second time, at the end of its own life.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous_;
};

// Takes every permission from a folder for the life of the object, and gives
// them back at its end so that the temporary folder can be removed.
class LockedFolder {
public:
    explicit LockedFolder(fs::path folder)
        : folder_(std::move(folder))
    {
        fs::permissions(folder_, fs::perms::none);
    }
    ~LockedFolder()
    {
        std::error_code ec;
        // The owner gets full rights whatever the folder had before, which is what deleting its
        // contents takes.
        fs::permissions(folder_, fs::perms::owner_all, ec);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    // True after locking means that permissions do not bind this user, and the test has nothing to
    // show.
    bool readable() const { return can_list(folder_); }

private:
    fs::path folder_;
};

struct ScoreCase {
    const char* name;
    int depth;
    // No value means that the name is excluded, which differs from a low score.
    std::optional<int> score;
};

TEST(InstalledVersionsScore, PointsForNameAndDepth)
{
    // The numbers fit a sum: 5 for "varnow", 4 for "engine", 1 for the ending ".exe", and 2, 1 or
    // 0 for depth 1, 2 or deeper. VarnowEngine.exe at depth 1 gives 5 + 4 + 1 + 2 = 12, and
    // Game.exe at depth 9 still gives 1.
    const ScoreCase cases[] = {
        {"VarnowEngine.exe", 1, 12},
        {"VarnowEngine.exe", 2, 11},
        {"VarnowEngine.exe", 3, 10},
        {"Game.exe", 1, 3},
        {"Game.exe", 2, 2},
        {"Game.exe", 3, 1},
        {"Game.exe", 9, 1},
        {"ENGINE.EXE", 1, 7},
        {"engine.exe", 1, 7},
        {"varnow.exe", 2, 7},
        {"vArNoW.eXe", 1, 8},
        {"Über-Engine.exe", 1, 7},
        // Letters outside ASCII are not folded, so they never complete a pattern.
        {"Ünïnstaller.exe", 1, 3},
        {"VarnowEngine", 1, 11},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(c.depth));
        EXPECT_EQ(executable_score(c.name, c.depth), c.score);
    }
}

TEST(InstalledVersionsScore, ExcludedNamesAreNeverCandidates)
{
    for (const char* name : EXCLUDED_NAMES) {
        for (const int depth : {1, 2, 3, 6}) {
            SCOPED_TRACE(std::string(name) + " at depth " + std::to_string(depth));
            EXPECT_EQ(executable_score(name, depth), std::nullopt);
        }
    }
    EXPECT_EQ(executable_score("SETUP.EXE", 1), std::nullopt);
    // The excluded word may stand anywhere in the name, not just at its start.
    EXPECT_EQ(executable_score("my_crash_tool.exe", 1), std::nullopt);
    EXPECT_EQ(executable_score("AutoUPDATER.exe", 1), std::nullopt);
}

class InstalledVersionsSearchTest : public ::testing::Test {
protected:
    TempDir root;
    // Only the path is set here. Tests that need the folder create it, and one relies on its
    // absence.
    fs::path version = root / "engines" / "1.0";
};

// Removing each winner in turn shows the whole ranking of the examples on a real tree.
TEST_F(InstalledVersionsSearchTest, RanksTheExamplesByScore)
{
    // The tree is written from the lowest score to the highest, 1, 2, 3, 11 and 12, so that a
    // search that simply took the first file created would fail.
    make_tree(version, {"a/b/Game.exe", "bin/Game.exe", "Game.exe", "bin/VarnowEngine.exe", "VarnowEngine.exe"});
    for (const char* expected :
        {"VarnowEngine.exe", "bin/VarnowEngine.exe", "Game.exe", "bin/Game.exe", "a/b/Game.exe"}) {
        // The test stops at a wrong winner, since removing the expected file would then make the
        // later rounds meaningless.
        ASSERT_EQ(best_in(version), expected);
        fs::remove(version / expected);
    }
    EXPECT_EQ(best_in(version), std::nullopt);
}

TEST_F(InstalledVersionsSearchTest, ReturnsThePathUnderTheGivenVersionFolder)
{
    make_tree(version, {"bin/win64/VarnowEngine.exe"});
    EXPECT_EQ(_best_guess_exe(version), version / "bin" / "win64" / "VarnowEngine.exe");
}

// The expected path is relative to the version folder, with forward slashes; no value means that
// nothing may be chosen.
struct TreeCase {
    const char* why;
    std::vector<std::string> entries;
    std::optional<std::string> expected;
};

TEST_F(InstalledVersionsSearchTest, ChoosesByNameDepthAndKind)
{
    // Two of these cases are ties. sub/varnow.exe has 5 + 1 + 1 and engine.exe 4 + 1 + 2, both 7,
    // and the file nearer the top is met first. In the same way a/b/varnow.exe and bin/engine.exe
    // both reach 6.
    const TreeCase cases[] = {
        {"exclusions look at the file name only", {"installer/VarnowEngine.exe", "Game.exe"},
            "installer/VarnowEngine.exe"},
        {"upper-case names match and score", {"bin/ENGINE.EXE", "Game.exe"}, "bin/ENGINE.EXE"},
        {"on equal scores the version folder's own files come first", {"sub/varnow.exe", "engine.exe"}, "engine.exe"},
        {"one depth point makes up for the point that \"varnow\" earns over \"engine\"",
            {"a/b/varnow.exe", "bin/engine.exe"}, "bin/engine.exe"},
        {"name points outweigh depth points", {"Game.exe", "a/b/c/engine.exe"}, "a/b/c/engine.exe"},
        {"excluded names lose even with higher points",
            {"VarnowInstaller.exe", "bin/CrashReporter.exe", "Setup.exe", "a/b/Game.exe"}, "a/b/Game.exe"},
        {"a folder named like an executable is entered but is no candidate",
            {"VarnowEngine.exe/readme.txt", "VarnowEngine.exe/tool.exe", "a/b/Game.exe"}, "VarnowEngine.exe/tool.exe"},
        {"an empty folder named like an executable is no candidate", {"Game.exe/", "a/b/Game.exe"}, "a/b/Game.exe"},
        {"only the ending .exe matches",
            {"VarnowEngine.exe.txt", "VarnowEngine.exe.bak", "VarnowEngine", "VarnowEngine.exex", "a/b/Game.exe"},
            "a/b/Game.exe"},
        {"the ending matches in any letter case", {"a/b/Game.ExE", "data.pak"}, "a/b/Game.ExE"},
        {"no executable at all", {"data.pak", "bin/engine.dll", "readme.txt"}, std::nullopt},
        {"an empty version folder", {}, std::nullopt},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh folder for each case keeps the files of one from being candidates in the next.
        TempDir scratch;
        make_tree(scratch / "v", c.entries);
        EXPECT_EQ(best_in(scratch / "v"), c.expected);
    }
}

TEST_F(InstalledVersionsSearchTest, OnlyExcludedFilesAtAnyDepthGiveNothing)
{
    std::vector<std::string> entries;
    for (const char* name : EXCLUDED_NAMES) {
        for (const char* folder : {"", "bin/", "a/b/", "a/b/c/d/"})
            entries.push_back(std::string(folder) + name);
    }
    make_tree(version, entries);
    EXPECT_EQ(best_in(version), std::nullopt);

    // One allowed file at depth 6 is found, so the empty answer above came from the excluded names
    // and not from a limit on depth.
    write_file(version / "a" / "b" / "c" / "d" / "e" / "Game.exe", "MZ");
    EXPECT_EQ(best_in(version), "a/b/c/d/e/Game.exe");
}

TEST_F(InstalledVersionsSearchTest, MissingOrNonFolderVersionGivesNothing)
{
    EXPECT_EQ(_best_guess_exe(version), std::nullopt);
    // The version path now exists but is a file, which must give the same empty answer as a
    // missing one.
    write_file(version, "not a folder");
    EXPECT_EQ(_best_guess_exe(version), std::nullopt);
}

TEST_F(InstalledVersionsSearchTest, EqualScoresGoByListingOrder)
{
    make_tree(version, {"Tool.exe", "Game.exe", "Other.exe", "notes.txt", "bin/b.exe", "bin/a.exe", "bin/c.exe"});
    std::vector<std::string> top = listing_order(version);
    // Only the three programs take part in the tie. The text file and the folder bin are in the
    // listing too and could otherwise come first.
    std::erase_if(top, [](const std::string& name) { return !name.ends_with(".exe"); });
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(best_in(version), top.front());

    // With the top files gone, the three in bin are left with equal scores and the same rule has
    // to hold one level down.
    for (const std::string& name : top)
        fs::remove(version / name);
    EXPECT_EQ(best_in(version), "bin/" + listing_order(version / "bin").front());
}

// "FIRST" and "SECOND" stand for the folders p and q in the order in which the
// file system lists them. Each tree has two candidates with equal scores, so
// the order in which the search finds them decides.
TEST_F(InstalledVersionsSearchTest, WalkOrderDecidesBetweenEqualScores)
{
    // The search looks at the files of a folder's sub-folders as it reaches them and puts those
    // folders on a stack, then goes on with the last one put there. In the third case
    // FIRST/d/varnow.exe scores 5 + 1 + 0 and SECOND/engine.exe 4 + 1 + 1; the second wins because
    // the files directly in both folders are seen before either is gone into.
    const TreeCase cases[] = {
        {"the folder put on the stack last is entered first (a recursive or breadth-first walk finds FIRST first)",
            {"FIRST/d/a.exe", "SECOND/d/b.exe"}, "SECOND/d/b.exe"},
        {"the whole tree of the folder entered first comes before shallower files elsewhere",
            {"FIRST/d/a.exe", "SECOND/d/e/b.exe"}, "SECOND/d/e/b.exe"},
        {"the files of all sub-folders of a folder come before anything deeper (a recursive walk disagrees)",
            {"FIRST/d/varnow.exe", "SECOND/engine.exe"}, "SECOND/engine.exe"},
        {"a folder's files are found when it is reached, not when it leaves the stack",
            {"FIRST/engine.exe", "SECOND/d/varnow.exe"}, "FIRST/engine.exe"},
        {"sub-folders are reached in listing order", {"SECOND/b.exe", "FIRST/a.exe"}, "FIRST/a.exe"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir scratch;
        const fs::path v = scratch / "v";
        // The two folders are made empty first so that their listing order can be read. The files
        // are added inside them afterwards, which brings no new name into v.
        make_tree(v, {"p/", "q/"});
        const std::vector<std::string> order = listing_order(v);
        ASSERT_EQ(order.size(), 2u);
        // Puts the real folder names in for the two words. If the system lists q before p,
        // "FIRST/d/a.exe" becomes "q/d/a.exe".
        const auto place = [&order](std::string text) {
            for (const auto& [word, name] : {std::pair {"FIRST", order[0]}, std::pair {"SECOND", order[1]}}) {
                // Each search starts again from the beginning, and the loop ends because neither p
                // nor q contains the word it replaces.
                for (auto at = text.find(word); at != std::string::npos; at = text.find(word))
                    text.replace(at, std::string_view(word).size(), name);
            }
            return text;
        };
        std::vector<std::string> entries;
        for (const std::string& entry : c.entries)
            entries.push_back(place(entry));
        make_tree(v, entries);
        EXPECT_EQ(best_in(v), place(*c.expected));
    }
}

TEST_F(InstalledVersionsSearchTest, LinksToFoldersAreNotEntered)
{
    make_tree(root / "elsewhere", {"VarnowEngine.exe"});
    make_tree(version, {"a/b/Game.exe", "sub/"});
    fs::create_directory_symlink(root / "elsewhere", version / "linked");
    // This link has the best possible name but leads to a folder, so it is neither a candidate nor
    // entered.
    fs::create_directory_symlink(root / "elsewhere", version / "VarnowEngine.exe");
    // Would never end if links were followed.
    fs::create_directory_symlink(version, version / "sub" / "loop");
    EXPECT_EQ(best_in(version), "a/b/Game.exe");
}

TEST_F(InstalledVersionsSearchTest, LinkToAFileIsAFileAndADanglingLinkIsNot)
{
    // The target's own name has no ".exe", so only the name of the link can make it a candidate.
    write_file(root / "elsewhere" / "engine-build", "MZ");
    make_tree(version, {"a/b/Game.exe", "bin/"});
    fs::create_symlink(root / "missing", version / "VarnowEngine.exe");
    EXPECT_EQ(best_in(version), "a/b/Game.exe");

    fs::create_symlink(root / "elsewhere" / "engine-build", version / "bin" / "Engine.exe");
    // The answer is the path of the link, not the path of the file it leads to.
    EXPECT_EQ(_best_guess_exe(version), version / "bin" / "Engine.exe");
}

TEST_F(InstalledVersionsSearchTest, VersionFolderThatIsALinkIsSearched)
{
    make_tree(root / "real", {"bin/VarnowEngine.exe"});
    // Only the parent is made, because the link itself has to take the version's name.
    fs::create_directories(version.parent_path());
    fs::create_directory_symlink(root / "real", version);
    EXPECT_EQ(_best_guess_exe(version), version / "bin" / "VarnowEngine.exe");
}

TEST_F(InstalledVersionsSearchTest, FolderWithoutPermissionIsSkipped)
{
    make_tree(version, {"locked/VarnowEngine.exe", "locked/bin/VarnowEngine.exe", "a/b/Game.exe"});
    // The lock is a local object, so the permissions return before the fixture deletes its
    // temporary folder.
    const LockedFolder locked(version / "locked");
    if (locked.readable())
        GTEST_SKIP() << "permissions do not stop this user from reading (an administrator)";
    EXPECT_EQ(best_in(version), "a/b/Game.exe");
}

// A folder whose path is longer than the system accepts cannot be opened by
// anyone, administrators included.
TEST_F(InstalledVersionsSearchTest, FolderWithTooLongAPathIsSkipped)
{
    // Linux takes paths of up to 4096 bytes. The parent at about 3900 can still be opened, and so
    // can ok/more/Game.exe 17 bytes further on, but adding a slash and 250 letters gives 4151,
    // which is too long.
    const std::size_t parent_length = 3900;
    const std::string too_long(250, 'x');
    fs::create_directories(version);
    fs::path parent = version;
    {
        // Each step is made from inside the one before, as the full path soon
        // exceeds what the system takes.
        const WorkingFolder inside(version);
        std::size_t length = version.native().size();
        // Each round adds a name and its slash. From 3600 a name of 200 leads to 3801, then one of
        // 98 to 3900, and the loop ends. The condition leaves room for at least one letter, so a
        // name is never empty.
        while (length + 1 < parent_length) {
            const std::string name(std::min<std::size_t>(200, parent_length - length - 1), 'd');
            fs::create_directory(name);
            fs::current_path(name);
            // The full path is kept as text beside the real steps, since the checks below need it
            // after the working folder has been switched back.
            parent /= name;
            length += name.size() + 1;
        }
        // The working folder is now the deepest one, so these short relative paths work where the
        // full path of the second file would be refused.
        write_file("ok/more/Game.exe", "MZ");
        write_file(fs::path(too_long) / "VarnowEngine.exe", "MZ");
    }
    // The tree proves something only if the parent can be opened and the long folder cannot.
    if (!can_list(parent) || can_list(parent / too_long))
        GTEST_SKIP() << "this system's path length limit is not the one the tree was built for";
    EXPECT_EQ(_best_guess_exe(version), parent / "ok" / "more" / "Game.exe");
}

class InstalledVersionsListTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path engines = root / "engines";
};

TEST_F(InstalledVersionsListTest, FolderNamesInCodePointOrder)
{
    make_tree(engines, {"9.0/", "10.0/", "1.2/", "notes.txt"});
    // The order is that of text and not of version numbers: "10.0" comes before "9.0" because '1'
    // sorts before '9'. The file notes.txt is no version.
    EXPECT_EQ(_list_installed_versions(engines), (std::vector<std::string> {"1.2", "10.0", "9.0"}));
}

TEST_F(InstalledVersionsListTest, NamesAreNeitherNormalisedNorCaseFolded)
{
    // U+1F600 sorts after U+FB00 by code point, before it in UTF-16 units.
    make_tree(engines, {"v1/", "V2/", "z/", "é/", "中/", "ﬀ/", "😀/", " 3.0 /"});
    // Capital V sorts before small v, and the spaces around 3.0 stay part of the name, so a listed
    // name still leads to its folder.
    EXPECT_EQ(
        _list_installed_versions(engines), (std::vector<std::string> {" 3.0 ", "V2", "v1", "z", "é", "中", "ﬀ", "😀"}));
}

TEST_F(InstalledVersionsListTest, TheStagingFolderIsNoVersionInAnyLetterCase)
{
    // Where letter case counts, the two spellings of the staging folder are separate folders and
    // both must be left out. Names that merely resemble it stay.
    make_tree(engines, {"1.0/", ".unpack/extract/2.0/", ".UNPACK/", ".unpacked/", "unpack/"});
    EXPECT_EQ(_list_installed_versions(engines), (std::vector<std::string> {".unpacked", "1.0", "unpack"}));
}

TEST_F(InstalledVersionsListTest, LinksCountByWhatTheyPointTo)
{
    make_tree(root / "elsewhere", {"2.0/", "file.txt"});
    make_tree(engines, {"1.0/"});
    fs::create_directory_symlink(root / "elsewhere" / "2.0", engines / "2.0");
    fs::create_symlink(root / "elsewhere" / "file.txt", engines / "3.0");
    fs::create_symlink(root / "missing", engines / "4.0");
    // The link to a folder is listed under its own name. The link to a file and the one that leads
    // nowhere are left out without an error.
    EXPECT_EQ(_list_installed_versions(engines), (std::vector<std::string> {"1.0", "2.0"}));
}

TEST_F(InstalledVersionsListTest, MissingOrEmptyFolderListsNothing)
{
    // An engines folder that does not exist yet is a normal state and throws nothing, unlike a
    // path that is there but cannot be listed.
    EXPECT_EQ(_list_installed_versions(engines), std::vector<std::string> {});
    fs::create_directories(engines);
    EXPECT_EQ(_list_installed_versions(engines), std::vector<std::string> {});
}

TEST_F(InstalledVersionsListTest, EnginesPathThatIsAFileThrows)
{
    write_file(engines, "not a folder");
    EXPECT_THROW(_list_installed_versions(engines), fs::filesystem_error);
}

TEST_F(InstalledVersionsListTest, UnreadableEnginesFolderThrows)
{
    make_tree(engines, {"1.0/"});
    const LockedFolder locked(engines);
    if (locked.readable())
        GTEST_SKIP() << "permissions do not stop this user from reading (an administrator)";
    // Here the error has to reach the caller, whereas the search for a program skips a locked
    // folder. An empty list would claim that no version is installed.
    EXPECT_THROW(_list_installed_versions(engines), fs::filesystem_error);
}

}  // namespace

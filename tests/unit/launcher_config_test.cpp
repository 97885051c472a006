/*
 * Checks the exact text that saving a LauncherConfig puts into config.json, what loading makes of
 * missing, damaged or unusual files, and what stays on disk when a save fails. The fixture points
 * APPDATA into a temporary folder, so save and load, given the same storage, meet at one path that
 * the tests also read and write directly. Most cases compare whole configurations or whole texts,
 * so an unexpected change to another member shows up as well. The failing saves are provoked by
 * platform means: a file-size limit and folder permissions on POSIX, an open handle and the
 * read-only attribute on Windows.
 */
#include "storage/config_json.h"
#include "storage/launcher_config.h"
#include "storage/locations.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "support/under_wine.h"

#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using varnow::LauncherConfig;
using varnow::ProgramPlacement;
using varnow::StorageLocations;
using varnow::test::read_file;
using varnow::test::ScopedEnv;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

class LauncherConfigTest : public ::testing::Test {
protected:
    TempDir root;
    // Members are built in declaration order: root must exist before this value is formed from it,
    // and the variable must be set before storage is built.
    ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    StorageLocations storage {ProgramPlacement {root / "no-package", root / "workspace"}};
    // Spelled out here instead of being asked from storage, so the tests also pin the folder and
    // file names.
    fs::path config_path = root / "appdata" / "Varnow Launcher" / "config.json";

    // Puts the text in place of config.json and loads it through the normal path, so a test can
    // feed in content that save would never write.
    LauncherConfig load_text(const std::string& text)
    {
        write_file(config_path, text);
        return LauncherConfig::load(storage);
    }
};

// The saved file's expected text, written with LF and ended the platform's way:
// config.json takes CR LF on Windows.
std::string platform_lines(std::string_view text)
{
#ifdef _WIN32
    std::string lines;
    // Each LF gains a CR before it, so the three characters of "{\n}" become four.
    for (char c : text)
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return lines;
#else
    return std::string(text);
#endif
}

// One path has backslashes, which must be escaped in JSON, and the other a non-ASCII letter, which
// must be written as it is.
LauncherConfig sample_config()
{
    LauncherConfig config;
    config.active_version = "1.2.0";
    config.known_versions = {"1.0.0", "1.2.0"};
    config.version_executables.set("1.0.0", "C:\\Games\\Varnow Engine\\1.0.0\\VarnowEngine.exe");
    config.version_executables.set("1.2.0", "/home/jöhn/engines/1.2.0/VarnowEngine.exe");
    return config;
}

TEST_F(LauncherConfigTest, DefaultsAreWrittenInTheExactLayout)
{
    LauncherConfig {}.save(storage);
    EXPECT_EQ(read_file(config_path),
        platform_lines("{\n"
                       "  \"active_version\": null,\n"
                       "  \"known_versions\": [],\n"
                       "  \"version_executables\": {}\n"
                       "}"));
}

TEST_F(LauncherConfigTest, ValuesAreWrittenInTheExactLayoutAndReadBackEqual)
{
    LauncherConfig config = sample_config();
    config.save(storage);
    EXPECT_EQ(read_file(config_path),
        platform_lines("{\n"
                       "  \"active_version\": \"1.2.0\",\n"
                       "  \"known_versions\": [\n"
                       "    \"1.0.0\",\n"
                       "    \"1.2.0\"\n"
                       "  ],\n"
                       "  \"version_executables\": {\n"
                       "    \"1.0.0\": \"C:\\\\Games\\\\Varnow Engine\\\\1.0.0\\\\VarnowEngine.exe\",\n"
                       "    \"1.2.0\": \"/home/jöhn/engines/1.2.0/VarnowEngine.exe\"\n"
                       "  }\n"
                       "}"));
    EXPECT_EQ(LauncherConfig::load(storage), config);
}

TEST_F(LauncherConfigTest, OnlyQuotesBackslashesAndControlCharactersAreEscaped)
{
    varnow::Json value = varnow::Json::object();
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // joined up, \x01e would be the single character 0x1E.
    value["k"] = std::string("a\"b\\c\td\x01"
                             "e/\x7F\u00e9\u4e2d\U0001F600");
    EXPECT_EQ(varnow::format_config_json(value, "\n"),
        "{\n  \"k\": \"a\\\"b\\\\c\\td\\u0001e/\x7F\u00e9\u4e2d\U0001F600\"\n}");
}

TEST_F(LauncherConfigTest, WindowsLineEndsReplaceOnlyStructuralBreaks)
{
    varnow::Json value = varnow::Json::object();
    value["known_versions"] = varnow::Json::array({"a\nb"});
    // The four layout breaks become CR LF, but the line feed inside the value is written as a
    // backslash and an n, so the choice of line end cannot alter the data.
    EXPECT_EQ(varnow::format_config_json(value, "\r\n"), "{\r\n  \"known_versions\": [\r\n    \"a\\nb\"\r\n  ]\r\n}");
}

TEST_F(LauncherConfigTest, MissingFileGivesDefaults)
{
    EXPECT_EQ(LauncherConfig::load(storage), LauncherConfig {});
}

// One file text and the configuration that must come out of it. The name only labels a failure in
// the trace.
struct LoadCase {
    const char* name;
    std::string text;
    LauncherConfig expected;
};

// Builds an expected result whose executables stay empty. The known versions are empty too unless
// given.
LauncherConfig with_active(std::optional<std::string> active, std::vector<std::string> known = {})
{
    LauncherConfig c;
    c.active_version = std::move(active);
    c.known_versions = std::move(known);
    return c;
}

TEST_F(LauncherConfigTest, DamagedOrMisshapenFilesGiveDefaultsMemberByMember)
{
    LauncherConfig with_exe;
    // Set in the order of the file text, b before a, so a loader that sorted its keys would
    // produce a different list of entries.
    with_exe.version_executables.set("b", "2");
    with_exe.version_executables.set("a", "1");

    // Text that is not valid JSON, or whose root is no object, gives defaults throughout.
    // Otherwise each member stands alone: a wrong type resets that member and keeps the others. A
    // list or map counts as one member, so a single bad element drops all of it: known versions of
    // ["1.0", 2] load as an empty list, not as ["1.0"], while the active version "1.0" beside them
    // survives.
    const std::vector<LoadCase> cases = {
        {"empty object", "{}", {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"active_version\": \"1.0\"}", {}},
        {"broken JSON", "{\"active_version\": \"1.0\"", {}},
        {"empty file", "", {}},
        {"not UTF-8", "{\"active_version\": \"1.\xFF\"}", {}},
        {"array instead of object", "[\"1.0\"]", {}},
        {"string instead of object", "\"1.0\"", {}},
        {"null active version", "{\"active_version\": null, \"known_versions\": [\"1.0\"]}",
            with_active(std::nullopt, {"1.0"})},
        {"numeric active version", "{\"active_version\": 5, \"known_versions\": [\"1.0\"]}",
            with_active(std::nullopt, {"1.0"})},
        {"known versions not an array", "{\"active_version\": \"1.0\", \"known_versions\": \"1.0\"}",
            with_active("1.0")},
        {"known versions with a number", "{\"active_version\": \"1.0\", \"known_versions\": [\"1.0\", 2]}",
            with_active("1.0")},
        {"executables not an object", "{\"version_executables\": [\"x\"]}", {}},
        {"executables with a non-string", "{\"version_executables\": {\"a\": \"1\", \"b\": null}}", {}},
        {"executables keep file order", "{\"version_executables\": {\"b\": \"2\", \"a\": \"1\"}}", with_exe},
        {"unknown members ignored", "{\"extra\": {\"x\": 1}, \"active_version\": \"2.0\"}", with_active("2.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_text(c.text), c.expected);
    }
}

TEST_F(LauncherConfigTest, FolderInPlaceOfTheFileGivesDefaults)
{
    // The path exists but cannot be read as a file, and load must still return defaults instead of
    // throwing.
    fs::create_directories(config_path);
    EXPECT_EQ(LauncherConfig::load(storage), LauncherConfig {});
}

TEST_F(LauncherConfigTest, UnknownMembersVanishAtTheNextSave)
{
    LauncherConfig config = load_text("{\"zzz\": 1, \"version_executables\": {}, \"active_version\": \"1.0\"}");
    config.save(storage);
    // The members also come out in the fixed order: active_version was last in the loaded text and
    // is written first.
    EXPECT_EQ(read_file(config_path),
        platform_lines(
            "{\n  \"active_version\": \"1.0\",\n  \"known_versions\": [],\n  \"version_executables\": {}\n}"));
}

TEST_F(LauncherConfigTest, ReplacingAnExecutableKeepsItsPlace)
{
    varnow::VersionExecutables map;
    map.set("1.0", "a");
    map.set("2.0", "b");
    // Setting a key that is already there changes its value in place, so the entries are 1.0 with
    // "c", then 2.0 with "b", not a third entry at the end.
    map.set("1.0", "c");
    ASSERT_EQ(map.entries().size(), 2u);
    EXPECT_EQ(map.entries()[0], (varnow::VersionExecutables::Entry {"1.0", "c"}));
    EXPECT_EQ(*map.find("2.0"), "b");
    // An absent version is reported as a null pointer, so callers must test the result before they
    // dereference it.
    EXPECT_EQ(map.find("3.0"), nullptr);
}

TEST_F(LauncherConfigTest, ErasingAnExecutableDropsOnlyItsEntryAndKeepsTheOthersOrder)
{
    varnow::VersionExecutables map;
    map.set("2.0", "b");
    map.set("1.0", "a");
    map.set("3.0", "c");
    map.erase("1.0");
    // Erasing a version that was never set does nothing.
    map.erase("4.0");
    const std::vector<varnow::VersionExecutables::Entry> expected {{"2.0", "b"}, {"3.0", "c"}};
    EXPECT_EQ(map.entries(), expected);
    EXPECT_EQ(map.find("1.0"), nullptr);
}

TEST_F(LauncherConfigTest, SaveCreatesTheDataFolder)
{
    // Removes the parent as well, so save has to create both levels of folders.
    fs::remove_all(root / "appdata");
    sample_config().save(storage);
    EXPECT_EQ(LauncherConfig::load(storage), sample_config());
}

#ifndef _WIN32
// A write that fails part-way (a full disk) must leave the previous file whole,
// leave no temporary file behind and reach the caller.
TEST_F(LauncherConfigTest, FailedWriteKeepsTheOldFileAndReportsTheFailure)
{
    LauncherConfig old_config = sample_config();
    old_config.save(storage);
    const std::string old_text = read_file(config_path);

    LauncherConfig bigger = old_config;
    // Two hundred entries of at least five characters each take the text far past the 64-byte
    // limit set below.
    for (int i = 0; i < 200; ++i)
        bigger.known_versions.push_back("9.9." + std::to_string(i));

    // A file-size limit makes the write fail with EFBIG even for root.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // without privileges. SIGXFSZ is ignored because its default action would end the process
    // before the write could return an error.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string failure;
    try {
        bigger.save(storage);
    } catch (const std::system_error& e) {
        failure = e.what();
    }
    // The limit applies to the whole process, so it is lifted before any expectation can write
    // output.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // If save did not throw, the text is still empty and this check fails too.
    EXPECT_NE(failure.find("config.json"), std::string::npos) << failure;
    EXPECT_EQ(read_file(config_path), old_text);
    EXPECT_EQ(std::distance(fs::directory_iterator(config_path.parent_path()), fs::directory_iterator {}), 1)
        << "no temporary file may be left behind";
}

TEST_F(LauncherConfigTest, ReadOnlyFolderKeepsTheOldFileAndReportsTheFailure)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    sample_config().save(storage);
    const std::string old_text = read_file(config_path);
    // Without write permission no file can be created or renamed in the folder, though config.json
    // itself stays readable.
    fs::permissions(config_path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(LauncherConfig {}.save(storage), std::system_error);
    // Restored before the checks, since the temporary folder could not be emptied without write
    // permission.
    fs::permissions(config_path.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(read_file(config_path), old_text);
}
#else
// Counts direct entries only. After a failed save, 1 means that config.json is alone in its
// folder.
std::size_t entries_in(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator {}));
}

TEST_F(LauncherConfigTest, SavedFileHasCrLfLineEndsOnly)
{
    sample_config().save(storage);
    const std::string text = read_file(config_path);
    ASSERT_FALSE(text.empty());
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "bare line feed at byte " << at;
    // The loop shows that every LF follows a CR. Equal counts then rule out a CR standing alone.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), std::count(text.begin(), text.end(), '\n'));
    EXPECT_FALSE(text.ends_with("\n")) << "no line break after the closing brace";
}

// A reader that holds config.json open without sharing its deletion (as the C
// runtime's fopen does) makes the rename over it fail: the old text must stay
// whole, the temporary file must go, and the failure must name the file.
TEST_F(LauncherConfigTest, FileHeldOpenKeepsItsOldTextAndTheFailureIsReported)
{
    sample_config().save(storage);
    const std::string old_text = read_file(config_path);
    HANDLE reader = CreateFileW(config_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string failure;
    try {
        // Saves defaults over the sample, so a replaced file could not pass for the old text.
        LauncherConfig {}.save(storage);
    } catch (const std::system_error& e) {
        failure = e.what();
    }
    // Closed before the checks, because the open handle would also keep the temporary folder from
    // being deleted.
    CloseHandle(reader);

    EXPECT_NE(failure.find("config.json"), std::string::npos) << failure;
    EXPECT_EQ(read_file(config_path), old_text);
    EXPECT_EQ(entries_in(config_path.parent_path()), 1u) << "no temporary file may be left behind";
}

// Windows refuses to rename over a read-only file, so the save must fail and
// keep the old text. Wine replaces the file regardless; there the save can only
// be checked to leave one whole file.
TEST_F(LauncherConfigTest, ReadOnlyFileKeepsItsOldTextOnWindows)
{
    sample_config().save(storage);
    const std::string old_text = read_file(config_path);
    ASSERT_TRUE(SetFileAttributesW(config_path.c_str(), FILE_ATTRIBUTE_READONLY));
    bool failed = false;
    try {
        LauncherConfig {}.save(storage);
    } catch (const std::system_error& e) {
        failed = true;
        EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
    }
    // Cleared whatever the outcome, as Windows refuses to delete a read-only file and the cleanup
    // would fail.
    SetFileAttributesW(config_path.c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(entries_in(config_path.parent_path()), 1u) << "no temporary file may be left behind";
    // Only a save that went through under Wine takes this way out; one that failed there must meet
    // the same strict checks as on Windows.
    if (varnow::test::running_under_wine() && !failed) {
        EXPECT_EQ(LauncherConfig::load(storage), LauncherConfig {});
        GTEST_SKIP() << "Wine renames over a read-only file, which Windows refuses";
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(read_file(config_path), old_text);
}
#endif

}  // namespace

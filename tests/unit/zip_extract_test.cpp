#include "zip_archives.h"

#include <sys/resource.h>

#include <csignal>

using namespace varnow::test::zip;
using varnow::safe_entry_path;

TEST(SafeEntryPath, KeepsEveryNameInsideTheTarget)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"../../evil.txt", "evil.txt"},
        {"/abs/x", "abs/x"},
        {"C:\\Windows\\x", "Windows/x"},
        {"C:x", "x"},
        {"c:/x/y", "x/y"},
        {"C:D:x", "x"},
        {"a/./b/../c", "a/b/c"},
        {"dir/", "dir"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"a//b", "a/b"},
        {"\\\\server\\share\\f", "server/share/f"},
        {"x:", std::nullopt},
        {"..", std::nullopt},
        {"./", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"../..\\./", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const std::optional<fs::path> result = safe_entry_path(name);
        ASSERT_EQ(result.has_value(), expected.has_value()) << name;
        if (result) {
            EXPECT_EQ(result->generic_string(), *expected) << name;
            EXPECT_TRUE(result->is_relative()) << name;
        }
    }
}

TEST(SafeEntryPath, RefusesNamesWindowsCannotHoldNamingTheEntry)
{
    const std::pair<const char*, const char*> cases[] = {
        {"...", "..."},
        {"bin/nul.txt", "nul.txt"},
        {"COM1.zip", "COM1.zip"},
        {"data./x", "data."},
        {"a/b ", "b "},
        {".. /x", ".. "},
        {"C:x/ab:c", "ab:c"},
        {"docs/what?.txt", "what?.txt"},
        {"a\tb", "a\tb"},
    };
    for (const auto& [name, component] : cases) {
        SCOPED_TRACE(name);
        try {
            safe_entry_path(name);
            ADD_FAILURE() << "accepted";
        } catch (const ExtractError& e) {
            EXPECT_EQ(std::string(e.what()),
                "Could not extract \"" + std::string(name) + "\": \"" + component
                    + "\" cannot name a file or folder on Windows");
        }
    }
}

TEST_F(ZipExtract, WritesFoldersFilesAndNestedParents)
{
    write_zip(archive,
        {{"empty/", ""}, {"top.txt", "top"}, {"deep/er/still/file.bin", std::string(700000, 'z')},
            {"deep/er/other.txt", "other"}});
    extract_zip(archive, target);

    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_EQ(read_file(target / "top.txt"), "top");
    EXPECT_EQ(read_file(target / "deep/er/still/file.bin"), std::string(700000, 'z'));
    EXPECT_EQ(read_file(target / "deep/er/other.txt"), "other");
    EXPECT_EQ(
        files_under(target), (std::vector<std::string> {"deep/er/other.txt", "deep/er/still/file.bin", "top.txt"}));
}

TEST_F(ZipExtract, LaterEntryOfTheSameNameWins)
{
    // libzip refuses duplicate names, so a placeholder of the same length is renamed in the bytes.
    write_zip(archive, {{"dup.txt", "the first and longer text"}, {"dup.tx2", "second"}});
    std::string bytes = read_file(archive);
    for (std::size_t at = bytes.find("dup.tx2"); at != std::string::npos; at = bytes.find("dup.tx2"))
        bytes.replace(at, 7, "dup.txt");
    write_file(archive, bytes);

    extract_zip(archive, target);
    EXPECT_EQ(read_file(target / "dup.txt"), "second");
}

TEST_F(ZipExtract, HostileNamesLandInsideTheTarget)
{
    write_zip(archive,
        {{"../../evil.txt", "1"}, {"/abs/x", "2"}, {"C:\\Windows\\x", "3"}, {"C:y", "4"}, {"a/./b/../c", "5"},
            {"\\\\server\\share\\f", "6"}, {"../", ""}, {"..", "7"}});
    extract_zip(archive, target);

    EXPECT_EQ(files_under(target),
        (std::vector<std::string> {"Windows/x", "a/b/c", "abs/x", "evil.txt", "server/share/f", "y"}));
    EXPECT_EQ(read_file(target / "evil.txt"), "1");
    EXPECT_EQ(read_file(target / "Windows/x"), "3");
    EXPECT_EQ(files_under(tmp.path()),
        (std::vector<std::string> {"archive.zip", "work/fresh/target/Windows/x", "work/fresh/target/a/b/c",
            "work/fresh/target/abs/x", "work/fresh/target/evil.txt", "work/fresh/target/server/share/f",
            "work/fresh/target/y"}));
}

TEST_F(ZipExtract, AnEntryNamedForADeviceFailsBeforeAnythingIsWritten)
{
    write_zip(archive, {{"VarnowEngine.exe", "MZ"}, {"bin/", ""}, {"bin/aux.dll", "device"}, {"z.txt", "last"}});
    for (const unsigned threads : {1U, 2U}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(extract_failure(archive, target, threads),
            "Could not extract \"bin/aux.dll\": \"aux.dll\" cannot name a file or folder on Windows");
        EXPECT_EQ(files_under(target), std::vector<std::string> {});
        EXPECT_FALSE(fs::exists(target / "bin"));
        fs::remove_all(target);
    }
}

TEST_F(ZipExtract, LinkEntriesBecomeRegularFilesHoldingTheLinkText)
{
    write_zip(archive, {{"link", "../../outside", SYMLINK | 0777}, {"plain.txt", "p"}});
    extract_zip(archive, target);

    const fs::file_status status = fs::symlink_status(target / "link");
    EXPECT_EQ(status.type(), fs::file_type::regular);
    EXPECT_EQ(read_file(target / "link"), "../../outside");
    EXPECT_EQ(status.permissions() & fs::perms::all, static_cast<fs::perms>(0644));
}

TEST_F(ZipExtract, FileBehindALinkEntryIsRefused)
{
    write_zip(archive, {{"link", "..", SYMLINK | 0777}, {"link/x", "escaped"}});
    const std::string failure = extract_failure(archive, target);

    EXPECT_NE(failure.find("link/x"), std::string::npos) << failure;
    EXPECT_EQ(read_file(target / "link"), "..");
    EXPECT_FALSE(fs::exists(target.parent_path() / "x"));
    EXPECT_EQ(files_under(target), (std::vector<std::string> {"link"}));
}

TEST_F(ZipExtract, ExistingLinksInTheTargetAreNotFollowed)
{
    const fs::path outside = tmp / "outside";
    write_file(outside / "victim.txt", "untouched");
    fs::create_directories(target);
    fs::create_directory_symlink(outside, target / "dir_link");
    fs::create_symlink(outside / "victim.txt", target / "file_link");

    // A link in the place of a file is replaced by the file itself.
    write_zip(archive, {{"file_link", "new"}});
    extract_zip(archive, target);
    EXPECT_EQ(fs::symlink_status(target / "file_link").type(), fs::file_type::regular);
    EXPECT_EQ(read_file(target / "file_link"), "new");
    EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");

    // A link in the place of a parent folder is a failure.
    write_zip(archive, {{"dir_link/victim.txt", "overwritten"}, {"dir_link/new.txt", "new"}});
    const std::string failure = extract_failure(archive, target);
    EXPECT_NE(failure.find("dir_link/victim.txt"), std::string::npos) << failure;
    EXPECT_NE(failure.find("symbolic link"), std::string::npos) << failure;
    EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
    EXPECT_EQ(files_under(outside), (std::vector<std::string> {"victim.txt"}));
}

TEST_F(ZipExtract, DamagedDataFailsNamingTheEntry)
{
    const std::string payload = "payload that is damaged in the archive; " + std::string(5000, 'q');
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        write_zip(archive, {{"ok.txt", "fine", std::nullopt, stored}, {"bad/data.bin", payload, std::nullopt, stored}});
        std::string bytes = read_file(archive);
        // The second local header; its data starts after the fixed part, the name and the extra field.
        const std::size_t header = bytes.find(std::string("PK\3\4", 4), 4);
        ASSERT_NE(header, std::string::npos);
        const auto field = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[header + at]))
                | static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[header + at + 1])) << 8;
        };
        const std::size_t data = header + 30 + field(26) + field(28);
        bytes[data + 20] = static_cast<char>(bytes[data + 20] ^ 0x55);
        write_file(archive, bytes);

        const std::string failure = extract_failure(archive, target);
        EXPECT_NE(failure.find("bad/data.bin"), std::string::npos) << failure;
        if (stored) {
            EXPECT_NE(failure.find("CRC"), std::string::npos) << failure;
        }
        fs::remove_all(target);
    }
}

TEST_F(ZipExtract, UnreadableArchivesFailNamingTheArchive)
{
    write_zip(archive, {{"a.txt", std::string(20000, 'a')}, {"b.txt", "b"}});
    const std::string whole = read_file(archive);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"truncated to half", whole.substr(0, whole.size() / 2)},
        {"cut before the end record", whole.substr(0, whole.size() - 10)},
        {"not a zip", std::string("just some text, not an archive\n")},
        {"empty file", std::string()},
        {"missing", std::nullopt},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        fs::remove(archive);
        if (bytes)
            write_file(archive, *bytes);
        const std::string failure = extract_failure(archive, target);
        EXPECT_NE(failure.find("archive.zip"), std::string::npos) << failure;
        EXPECT_FALSE(fs::exists(target / "b.txt"));
    }
}

TEST_F(ZipExtract, UnsupportedEntriesFailWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {{"encrypted", "encrypted"}, {"imploded", "compression"}};
    // libzip stores the short text and deflates the long one, which would be inflated whole.
    const std::string contents[] = {"secret data", std::string(5000, 's')};
    for (const auto& [label, reason] : cases) {
        for (const std::string& data : contents) {
            SCOPED_TRACE(std::string(label) + ", " + std::to_string(data.size()) + " bytes");
            write_zip(archive, {{"locked.bin", data}});
            std::string bytes = read_file(archive);
            if (std::string(label) == "encrypted")
                patch_headers(bytes, 6, 8, 0x01, true);  // general purpose bit 0
            else
                patch_headers(bytes, 8, 10, 6, false);  // method 6, implode
            write_file(archive, bytes);

            const std::string failure = extract_failure(archive, target);
            EXPECT_NE(failure.find("locked.bin"), std::string::npos) << failure;
            EXPECT_NE(failure.find(reason), std::string::npos) << failure;
            EXPECT_FALSE(fs::exists(target / "locked.bin"));
        }
    }
}

TEST_F(ZipExtract, WriteFailureNamesTheFile)
{
    write_zip(archive, {{"big/file.bin", std::string(200000, 'b')}});

    // A file-size limit makes the write fail with EFBIG even for root.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string failure = extract_failure(archive, target);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(failure, "Could not write " + (target / "big" / "file.bin").string() + ": File too large");
}

TEST_F(ZipExtract, NonAsciiNamesComeOutAsUtf8)
{
    write_zip(
        archive, {{"données/naïve €.txt", "utf8"}, {"m\x81ller.txt", "cp437", std::nullopt, false, ZIP_FL_ENC_CP437}});
    extract_zip(archive, target);

    EXPECT_EQ(read_file(target / fs::path(u8"données/naïve €.txt")), "utf8");
    EXPECT_EQ(read_file(target / fs::path(u8"müller.txt")), "cp437");
}

TEST_F(ZipExtract, EmptyArchiveCreatesTheTarget)
{
    // libzip will not write an archive without entries, so the end record is written by hand.
    write_file(archive, std::string("PK\5\6", 4) + std::string(18, '\0'));
    extract_zip(archive, target);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(ZipExtract, ExecutableBitDecidesBetween0755And0644)
{
    const std::pair<std::optional<std::uint32_t>, fs::perms> cases[] = {
        {REGULAR | 0700, static_cast<fs::perms>(0755)},
        {REGULAR | 0710, static_cast<fs::perms>(0755)},
        {REGULAR | 0666, static_cast<fs::perms>(0644)},
        {REGULAR | 0600, static_cast<fs::perms>(0644)},
        {std::nullopt, static_cast<fs::perms>(0644)},
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        entries.push_back({"f" + std::to_string(i), "x", cases[i].first});
    write_zip(archive, entries);
    extract_zip(archive, target);

    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(fs::status(target / ("f" + std::to_string(i))).permissions() & fs::perms::all, cases[i].second) << i;
}

TEST_F(ZipExtract, SeveralThreadsGiveTheSameTreeAsOne)
{
    write_busy_archive(archive);
    const fs::path alone = tmp / "alone";
    extract_zip(archive, alone, 1);
    const std::vector<std::string> expected = describe_tree(alone);
    ASSERT_GT(expected.size(), 250U);
    // The later copy of a doubled name is the one left.
    EXPECT_EQ(read_file(alone / "tree/dup00.txt"), varied_text(2000, 40));
    EXPECT_EQ(read_file(alone / "tree/dup01.txt"), varied_text(2001, 450000));

    for (const unsigned threads : {2U, 3U, 8U, 0U}) {
        SCOPED_TRACE(threads);
        const fs::path shared = tmp / ("shared" + std::to_string(threads));
        extract_zip(archive, shared, threads);
        EXPECT_EQ(describe_tree(shared), expected);
    }
}

TEST_F(ZipExtract, SeveralThreadsRefuseExistingLinksInTheTarget)
{
    const fs::path outside = tmp / "outside";
    write_file(outside / "victim.txt", "untouched");
    fs::create_directories(target);
    fs::create_directory_symlink(outside, target / "dir_link");
    fs::create_symlink(outside / "victim.txt", target / "file_link");

    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 20; ++i)
        entries.push_back({"plain/" + std::to_string(i), varied_text(i, 30000)});
    entries.push_back({"file_link", "new"});
    write_zip(archive, entries);
    extract_zip(archive, target, 2);
    EXPECT_EQ(fs::symlink_status(target / "file_link").type(), fs::file_type::regular);
    EXPECT_EQ(read_file(target / "file_link"), "new");
    EXPECT_EQ(read_file(target / "plain/19"), varied_text(19, 30000));

    entries.push_back({"dir_link/victim.txt", "overwritten"});
    write_zip(archive, entries);
    const std::string failure = [&] {
        try {
            extract_zip(archive, target, 2);
        } catch (const ExtractError& e) {
            return std::string(e.what());
        }
        return std::string();
    }();
    EXPECT_NE(failure.find("dir_link/victim.txt"), std::string::npos) << failure;
    EXPECT_NE(failure.find("symbolic link"), std::string::npos) << failure;
    EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
    EXPECT_EQ(files_under(outside), (std::vector<std::string> {"victim.txt"}));
}

TEST_F(ZipExtract, DamageInTheSecondHalfFailsEveryThread)
{
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 60; ++i)
        entries.push_back({"part/f" + std::to_string(i) + ".bin", varied_text(i, 200000), std::nullopt, true});
    write_zip(archive, entries);
    std::string bytes = read_file(archive);
    const std::size_t data = entry_data_offset(bytes, "part/f47.bin");
    ASSERT_NE(data, std::string::npos);
    bytes[data + 150000] = static_cast<char>(bytes[data + 150000] ^ 0x55);
    write_file(archive, bytes);

    for (const unsigned threads : {1U, 2U, 4U}) {
        SCOPED_TRACE(threads);
        const fs::path into = tmp / ("t" + std::to_string(threads));
        try {
            extract_zip(archive, into, threads);
            ADD_FAILURE() << "no failure";
        } catch (const ExtractError& e) {
            const std::string failure = e.what();
            EXPECT_NE(failure.find("\"part/f47.bin\""), std::string::npos) << failure;
            EXPECT_NE(failure.find("CRC"), std::string::npos) << failure;
        }
    }
}

TEST_F(ZipExtract, PathThatIsFileAndFolderFailsAsWithOneThread)
{
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 10; ++i)
        entries.push_back({"many/" + std::to_string(i), varied_text(i, 1000)});
    entries.push_back({"both", "a file"});
    entries.push_back({"both/inner.txt", "behind a file"});
    write_zip(archive, entries);

    std::string messages[2];
    for (const unsigned threads : {1U, 2U}) {
        const fs::path into = tmp / ("t" + std::to_string(threads));
        try {
            extract_zip(archive, into, threads);
        } catch (const ExtractError& e) {
            messages[threads - 1] = e.what();
            messages[threads - 1].replace(messages[threads - 1].find(into.string()), into.string().size(), "TARGET");
        }
        EXPECT_EQ(read_file(into / "both"), "a file");
    }
    EXPECT_NE(messages[0].find("both/inner.txt"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], messages[0]);
}

TEST_F(ZipExtract, StopFlagEndsTheExtractionBeforeTheNextEntry)
{
    // Enough entries for both workers, a folder among them.
    std::vector<Entry> entries = {{"docs/", ""}};
    for (std::size_t i = 0; i < 8; ++i)
        entries.push_back({"many/" + std::to_string(i) + ".txt", varied_text(i, 1000)});
    write_zip(archive, entries);

    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped);
        const fs::path into = tmp / (stopped ? "stopped" : "running");
        const std::atomic<bool> stop {stopped};
        std::string failure;
        try {
            extract_zip(archive, into, stop, "Job cancelled.");
        } catch (const ExtractError& e) {
            failure = e.what();
        }
        if (stopped) {
            EXPECT_EQ(failure, "Job cancelled.");
            EXPECT_TRUE(fs::is_empty(into)) << "no entry is written once the flag is set";
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(fs::is_directory(into / "docs"));
            for (std::size_t i = 0; i < 8; ++i)
                EXPECT_EQ(read_file(into / "many" / (std::to_string(i) + ".txt")), varied_text(i, 1000));
        }
    }
}

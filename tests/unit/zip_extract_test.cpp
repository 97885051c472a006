#include "engine/zip_extract.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using varnow::extract_zip;
using varnow::ExtractError;
using varnow::safe_entry_path;
using varnow::test::read_file;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

constexpr std::uint32_t REGULAR = 0100000;
constexpr std::uint32_t SYMLINK = 0120000;

struct Entry {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> unix_mode = std::nullopt;
    bool stored = false;  // no compression, so that the data bytes can be found and damaged
    zip_flags_t name_encoding = ZIP_FL_ENC_UTF_8;
};

// Writes a real archive with libzip; names ending in "/" become folder entries.
void write_zip(const fs::path& path, const std::vector<Entry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open failed with " << error;
    for (const Entry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), entry.name_encoding);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, entry.name.c_str(), source, entry.name_encoding);
            if (index < 0)
                zip_source_free(source);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        const auto at = static_cast<zip_uint64_t>(index);
        if (entry.unix_mode) {
            ASSERT_EQ(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16), 0);
        }
        if (entry.stored) {
            ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0), 0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

void save_bytes(const fs::path& path, const std::string& bytes)
{
    write_file(path, bytes);
}

// Header fields are patched in place; the test archives keep their data free
// of the header signatures, so a plain search finds exactly the headers.
void patch_headers(
    std::string& bytes, std::size_t local_offset, std::size_t central_offset, std::uint8_t value, bool or_in)
{
    const std::pair<std::string, std::size_t> headers[]
        = {{std::string("PK\3\4", 4), local_offset}, {std::string("PK\1\2", 4), central_offset}};
    for (const auto& [signature, offset] : headers) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            char& field = bytes[at + offset];
            field = static_cast<char>(or_in ? (static_cast<std::uint8_t>(field) | value) : value);
        }
    }
}

// The files under `root` (links included, not followed), as generic relative paths.
std::vector<std::string> files_under(const fs::path& root)
{
    std::vector<std::string> result;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (!item.is_directory() || item.is_symlink())
            result.push_back(fs::relative(item.path(), root).generic_string());
    std::sort(result.begin(), result.end());
    return result;
}

std::string extract_failure(const fs::path& archive, const fs::path& target)
{
    try {
        extract_zip(archive, target);
    } catch (const ExtractError& e) {
        return e.what();
    }
    return "";
}

class ZipExtract : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path archive = tmp / "archive.zip";
    fs::path target = tmp / "work" / "fresh" / "target";
};

}  // namespace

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
        {"...", "..."},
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
    save_bytes(archive, bytes);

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
        save_bytes(archive, bytes);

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
            save_bytes(archive, *bytes);
        const std::string failure = extract_failure(archive, target);
        EXPECT_NE(failure.find("archive.zip"), std::string::npos) << failure;
        EXPECT_FALSE(fs::exists(target / "b.txt"));
    }
}

TEST_F(ZipExtract, UnsupportedEntriesFailWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {{"encrypted", "encrypted"}, {"imploded", "compression"}};
    for (const auto& [label, reason] : cases) {
        SCOPED_TRACE(label);
        write_zip(archive, {{"locked.bin", "secret data"}});
        std::string bytes = read_file(archive);
        if (std::string(label) == "encrypted")
            patch_headers(bytes, 6, 8, 0x01, true);  // general purpose bit 0
        else
            patch_headers(bytes, 8, 10, 6, false);  // method 6, implode
        save_bytes(archive, bytes);

        const std::string failure = extract_failure(archive, target);
        EXPECT_NE(failure.find("locked.bin"), std::string::npos) << failure;
        EXPECT_NE(failure.find(reason), std::string::npos) << failure;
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
    save_bytes(archive, std::string("PK\5\6", 4) + std::string(18, '\0'));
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

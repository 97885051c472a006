// The record of an installed version's files, and Verify against it, on
// folders of real extracted archives.
#include "support/recording_job_events.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include "archive/zip_directory_start.h"
#include "archive/zip_extract.h"
#include "engine/install_check.h"
#include "engine/install_manifest.h"
#include "engine/install_record.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;

namespace {

using Strings = std::vector<std::string>;

varnow::InstallManifest sample_manifest(bool with_hashes)
{
    // The braces fill the fields by position: version, archive URL, archive size, then each file
    // as path, size, CRC-32 and optional SHA-256. The second file has a name outside ASCII and
    // size 0, so a round trip covers both.
    varnow::InstallManifest manifest {"2.1.0", "https://example.test/downloads/varnow-engine/2.1.0.zip", 4096,
        {{"VarnowEngine.exe", 1234, 0xdeadbeef, std::nullopt}, {"data/ü.pak", 0, 0, std::nullopt}}};
    if (with_hashes) {
        // Both files get a hash, as the round trip expects has_file_hashes() to be true for this
        // form. A hash has 64 hexadecimal digits, and the reader refuses a shorter one.
        manifest.files[0].sha256 = std::string(64, 'a');
        manifest.files[1].sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    }
    return manifest;
}

class InstallManifestTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the folder first, then APPDATA pointing
    // into it, then the storage locations and the path taken from them. Moving root further down
    // would let the others use it before it exists.
    varnow::test::TempDir root;
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    // This only works out the path. No file is there until a test writes one, which the test for a
    // missing manifest counts on.
    fs::path path = varnow::install_manifest_path(storage, "2.1.0");
};

TEST_F(InstallManifestTest, LivesInTheDataFolderOutsideTheVersionFolder)
{
    EXPECT_EQ(path, storage._data_dir() / "manifests" / "2.1.0.json");
    EXPECT_NE(path.parent_path(), storage._engines_dir() / "2.1.0");
}

TEST_F(InstallManifestTest, WhatIsWrittenReadsBackTheSame)
{
    for (const bool with_hashes : {false, true}) {
        // Both rounds write to the same path, so the second also shows that a new record fully
        // replaces the old one.
        varnow::InstallManifest written = sample_manifest(with_hashes);
        written.signed_catalogue = with_hashes;
        varnow::write_install_manifest(path, written);
        // An unsigned record is written as launchers before signed ones wrote it.
        EXPECT_EQ(read_file(path).find("signed") != std::string::npos, with_hashes);
        const std::optional<varnow::InstallManifest> read = varnow::read_install_manifest(path);
        // A failed ASSERT ends the test here, before the lines below look into an empty optional.
        // The size check before the inner loop guards the indexing in the same way.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->version, written.version);
        EXPECT_EQ(read->archive_url, written.archive_url);
        EXPECT_EQ(read->archive_size, written.archive_size);
        ASSERT_EQ(read->files.size(), written.files.size());
        for (std::size_t i = 0; i < written.files.size(); ++i) {
            EXPECT_EQ(read->files[i].path, written.files[i].path);
            EXPECT_EQ(read->files[i].size, written.files[i].size);
            EXPECT_EQ(read->files[i].crc32, written.files[i].crc32);
            EXPECT_EQ(read->files[i].sha256, written.files[i].sha256);
        }
        EXPECT_EQ(read->has_file_hashes(), with_hashes);
        EXPECT_EQ(read->signed_catalogue, with_hashes);
    }
    // The loop ended with the hashed and signed record, so that is the text looked at here.
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    // The first CR LF must start one place before the first line feed. With "{\r\n" that is 1 and
    // 2 - 1; a bare line feed earlier in the text would make the two differ.
    EXPECT_EQ(text.find("\r\n"), text.find('\n') - 1) << "every line ends in CR LF";
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
}

TEST_F(InstallManifestTest, NoFileIsNoManifestAndRemovingItTwiceIsNoError)
{
    EXPECT_FALSE(varnow::read_install_manifest(path).has_value());
    varnow::write_install_manifest(path, sample_manifest(false));
    varnow::remove_install_manifest(storage, "2.1.0");
    EXPECT_FALSE(fs::exists(path));
    // The manifest is already gone, so this call has nothing to delete and must still succeed.
    EXPECT_NO_THROW(varnow::remove_install_manifest(storage, "2.1.0"));

    // What cannot be removed is reported: no record may outlive its files.
    write_file(path / "not-a-manifest", "x");
    // Writing a file below the manifest's own path turned that path into a folder with something
    // in it. Such a folder cannot be removed the way a single file is, so the call fails on
    // purpose.
    EXPECT_THROW(varnow::remove_install_manifest(storage, "2.1.0"), std::system_error);
}

TEST_F(InstallManifestTest, ManifestsThatCannotBeTrustedAreRefused)
{
    // The text stops inside the open files list. A case adds its entries and the closing "]}", so
    // that the entry is what makes the manifest wrong. The CRC case uses 4294967296, one more than
    // the largest 32-bit value.
    const std::string head = R"({"format": 1, "version": "2.1.0", "archive": {"url": "u", "size": 10}, "files": [)";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"format\": 1,"},
        {"empty", ""},
        {"a newer format", R"({"format": 2, "version": "2.1.0", "archive": {"url": "u", "size": 10}, "files": []})"},
        {"no files", R"({"format": 1, "version": "2.1.0", "archive": {"url": "u", "size": 10}})"},
        {"a path that climbs out", head + R"({"path": "../evil.dll", "size": 1, "crc32": 1}]})"},
        {"an absolute path", head + R"({"path": "/etc/passwd", "size": 1, "crc32": 1}]})"},
        {"a path spelt unlike extraction", head + R"({"path": "bin\\x.exe", "size": 1, "crc32": 1}]})"},
        {"a name Windows refuses", head + R"({"path": "nul.txt", "size": 1, "crc32": 1}]})"},
        {"a negative size", head + R"({"path": "a", "size": -1, "crc32": 1}]})"},
        {"a CRC past 32 bits", head + R"({"path": "a", "size": 1, "crc32": 4294967296}]})"},
        {"a short SHA-256", head + R"({"path": "a", "size": 1, "crc32": 1, "sha256": "abc"}]})"},
        {"a file twice", head + R"({"path": "a", "size": 1, "crc32": 1}, {"path": "a", "size": 2, "crc32": 2}]})"},
        {"a signature mark that is not true or false",
            R"({"format": 1, "version": "2.1.0", "archive": {"url": "u", "size": 10, "signed": "yes"}, "files": []})"},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        // A damaged manifest throws, while a missing one gives an empty optional, so callers can
        // tell the two apart. The case name is printed because all the cases share this line.
        EXPECT_THROW(varnow::read_install_manifest(path), varnow::ManifestError) << c.name;
    }
}

// The local header offsets that a repair fetches entries by are where the
// archive really holds its local headers.
TEST(ZipLocalHeaderOffsetsTest, PointAtEachEntrysLocalHeader)
{
    varnow::test::TempDir dir;
    const fs::path archive = dir / "a.zip";
    // The entries mix a folder, text that compresses well and bytes that do not, so the distance
    // between headers cannot simply be taken from the file sizes.
    varnow::test::write_zip(archive,
        {{"one.txt", "first"}, {"dir/", ""}, {"dir/two.bin", std::string(5000, 'x')},
            {"three", varnow::test::incompressible_bytes(3000)}});
    const std::string bytes = read_file(archive);
    const auto place = varnow::zip_directory_place(bytes, 0, bytes.size());
    ASSERT_TRUE(place.has_value());
    const auto offsets = varnow::zip_local_header_offsets(bytes, 0, *place);
    ASSERT_TRUE(offsets.has_value());
    // The folder entry has a local header too, so four entries give four offsets, in the order
    // they were written.
    ASSERT_EQ(offsets->size(), 4u);
    const Strings names = {"one.txt", "dir/", "dir/two.bin", "three"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint64_t at = (*offsets)[i];
        // A local header starts with these four bytes. The offset must hit the first of them
        // exactly.
        EXPECT_EQ(bytes.substr(at, 4), std::string("PK\3\4", 4)) << names[i];
        // The fixed part of a local header is 30 bytes long and the entry's name follows it.
        // Comparing the name shows that the offset belongs to this entry and not to a neighbour.
        EXPECT_EQ(bytes.substr(at + 30, names[i].size()), names[i]);
    }
    // A directory cut short is no answer rather than a wrong one.
    EXPECT_FALSE(varnow::zip_local_header_offsets(bytes.substr(0, place->directory + 50), 0, *place).has_value());
}

// A version extracted from a real archive and recorded as an install
// records it, to be checked and damaged by the tests.
class VerifyTest : public InstallManifestTest {
protected:
    fs::path archive = root / "tmp" / "VarnowEngine-2.1.0.zip";
    // The folder does not exist until install_archive() moves the extracted files to it.
    fs::path version_dir = storage._engines_dir() / "2.1.0";
    // Reports and log lines pile up here over every verify() call of one test, so counts cover all
    // the calls so far.
    RecordingJobEvents events;

    // Tests that need an entry write_zip cannot describe build the archive themselves and call
    // install_archive() directly.
    void install(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        varnow::test::write_zip(archive, entries);
        install_archive();
    }

    // Extracts the archive and puts it in place as an install does.
    void install_archive()
    {
        const fs::path staged = root / "staged";
        varnow::extract_zip(archive, staged);
        const varnow::InstallRecording recording {
            storage, "2.1.0", "https://example.test/2.1.0.zip", archive, false, "Install cancelled.", {}};
        // Nothing sets this flag, so the recording runs to its end.
        const std::atomic<bool> stop {false};
        // The move is passed in as a callback, which leaves it to put_in_place_recorded when the
        // files go live in relation to the record being made.
        varnow::put_in_place_recorded(recording, staged, stop, [&] {
            // A rename does not create missing parent folders, so the engines folder has to be
            // there first.
            fs::create_directories(version_dir.parent_path());
            fs::rename(staged, version_dir);
        });
    }

    varnow::InstallCheck verify() { return varnow::verify_install({"2.1.0", storage}, events); }
};

const std::vector<std::pair<std::string, std::string>> ENGINE = {
    {"VarnowEngine.exe", "engine v1\n"},
    {"bin/", ""},
    {"bin/core.dll", std::string(70000, 'c')},
    {"data/a.pak", varnow::test::incompressible_bytes(30000)},
    {"data/b.pak", "bbbbbbbb"},
    {"readme.txt", "first readme"},
    // A later entry of the same name is the file that stays.
    {"readme.txt", "second readme, longer"},
};

TEST_F(VerifyTest, AnIntactInstallHasNothingChangedOrMissing)
{
    install(ENGINE);
    const std::optional<varnow::InstallManifest> manifest = varnow::read_install_manifest(path);
    ASSERT_TRUE(manifest.has_value());
    Strings listed;
    for (const auto& file : manifest->files)
        listed.push_back(file.path);
    // The folder entry "bin/" is not listed, and readme.txt appears once although the archive
    // holds two entries of that name.
    EXPECT_EQ(listed, (Strings {"VarnowEngine.exe", "bin/core.dll", "data/a.pak", "data/b.pak", "readme.txt"}));
    EXPECT_EQ(manifest->files.back().size, std::string("second readme, longer").size());
    EXPECT_EQ(manifest->archive_size, fs::file_size(archive));

    const varnow::InstallCheck check = verify();
    EXPECT_TRUE(check.recorded);
    EXPECT_TRUE(check.intact());
    // back() on an empty list is undefined, so the test must stop here if nothing was reported.
    ASSERT_FALSE(events.progresses.empty());
    // These are the sizes of the five files on disk, 100039 bytes in all. For readme.txt only the
    // later text of 21 bytes counts, not the 12 bytes of the first.
    const std::uint64_t total = 10 + 70000 + 30000 + 8 + 21;
    EXPECT_EQ(events.progresses.back().done, total);
    EXPECT_EQ(events.progresses.back().total, total);
}

TEST_F(VerifyTest, ChangedTruncatedAndDeletedFilesAreListedExactly)
{
    install(ENGINE);
    // Same size, other bytes: only the CRC can tell.
    std::string core = read_file(version_dir / "bin" / "core.dll");
    // One byte in the middle of 70000 changes from 'c' to 'X' and the length stays the same.
    core[40000] = 'X';
    write_file(version_dir / "bin" / "core.dll", core);
    fs::resize_file(version_dir / "data" / "a.pak", 100);
    fs::remove(version_dir / "readme.txt");
    // A link in a file's place is a change even when it leads to the same bytes.
    write_file(root / "elsewhere", "bbbbbbbb");
    // A link cannot be created over an existing name, so the real file goes first.
    fs::remove(version_dir / "data" / "b.pak");
    fs::create_symlink(root / "elsewhere", version_dir / "data" / "b.pak");
    // Files the archive never held are no concern of the check.
    write_file(version_dir / "settings.ini", "user settings");

    const varnow::InstallCheck check = verify();
    EXPECT_TRUE(check.recorded);
    EXPECT_FALSE(check.intact());
    // A damaged file stands in one list only, in the order of the record: the truncated pak is
    // changed, the deleted readme is missing. The added settings.ini is in neither.
    EXPECT_EQ(check.changed, (Strings {"bin/core.dll", "data/a.pak", "data/b.pak"}));
    EXPECT_EQ(check.missing, (Strings {"readme.txt"}));
}

TEST_F(VerifyTest, AVersionWithoutAUsableManifestCannotBeChecked)
{
    install(ENGINE);
    fs::remove(path);
    varnow::InstallCheck check = verify();
    EXPECT_FALSE(check.recorded);
    // Both lists are empty here, yet the install does not count as intact: without a record
    // nothing has been compared.
    EXPECT_FALSE(check.intact());
    EXPECT_TRUE(check.changed.empty() && check.missing.empty());

    write_file(path, "{ damaged");
    check = verify();
    EXPECT_FALSE(check.recorded);
    // Two checks have run and one line was logged. A missing manifest passes silently; a damaged
    // one is reported but does not throw out of verify_install.
    ASSERT_EQ(events.logged.size(), 1u);
    EXPECT_NE(events.logged[0].find(path.filename().string()), std::string::npos) << events.logged[0];
}

TEST_F(VerifyTest, StopsAtTheStopFlag)
{
    install(ENGINE);
    events.stop_at_progress = 2;
    try {
        verify();
        // FAIL() returns from the test and throws nothing, so the handler below does not catch it.
        FAIL() << "verify went on after the stop flag";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Verify cancelled.");
    }
    // The stop is asked for at the second report, which leaves room for one more before the check
    // ends.
    EXPECT_LE(events.progresses.size(), 3u);
}

TEST_F(VerifyTest, ALinkEntryIsRecordedAsTheFileOfLinkTextThatExtractionWrites)
{
    varnow::test::write_zip(archive, {{"VarnowEngine.exe", "engine"}});
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), 0, &error);
    ASSERT_NE(zip, nullptr);
    static const char target[] = "VarnowEngine.exe";
    // The size leaves out the closing zero, giving 16 bytes. The last argument 0 means libzip does
    // not free the buffer, which must stay alive until zip_close reads it; a static array does.
    zip_source_t* source = zip_source_buffer(zip, target, sizeof(target) - 1, 0);
    const zip_int64_t index = zip_file_add(zip, "link", source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // The upper 16 bits hold the Unix file mode. 0120777 is a symbolic link with all permissions,
    // which makes this entry a link and its content the link's target.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
    // libzip writes the changes only on closing, so the archive must be closed before it is
    // extracted.
    ASSERT_EQ(zip_close(zip), 0);
    install_archive();
    ASSERT_FALSE(fs::is_symlink(version_dir / "link"));
    EXPECT_TRUE(verify().intact());
    const auto manifest = varnow::read_install_manifest(path);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->files[0].path, "VarnowEngine.exe");
    EXPECT_EQ(manifest->files[1].path, "link");
    EXPECT_EQ(manifest->files[1].size, sizeof(target) - 1);
}

}  // namespace

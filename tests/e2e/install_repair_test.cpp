// Verify and Repair of installed versions against the fault server's /ranged/
// route, which logs every GET with its Range header and can ignore ranges or
// invert a byte of its answers.
#include "support/ranged_requests.h"
#include "support/recording_job_events.h"
#include "support/signing_key_pair.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"
#include "support/zip_builder.h"

#include "engine/engine_install.h"
#include "engine/install_check.h"
#include "engine/install_manifest.h"
#include "engine/install_repair.h"
#include "net/server_addresses.h"
#include "storage/locations.h"
#include "trust/archive_trust.h"
#include "trust/sha256.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;

namespace {

using Strings = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Large enough that the damaged entries lie well before the archive's end,
// which a repair fetches first.
Entries engine_files(const std::string& prefix)
{
    // The name ending in a slash makes "data/" a folder entry. The list so holds 12 entries but 11
    // files, which is where the counts of 11 in the tests come from.
    Entries files = {{"VarnowEngine.exe", prefix + " engine\n"}, {"data/", ""}};
    for (int i = 0; i < 10; ++i) {
        // The ten sizes run from 150000 to 150009 bytes. expect_installed_as builds this list
        // again to compare with the disk, so the same size and prefix must give the same bytes on
        // every call.
        std::string bytes = varnow::test::incompressible_bytes(150000 + i);
        // Overwrites the first bytes instead of adding to them, so the file keeps its size. With
        // "one" and "two", both three letters, the files of the two archives differ in content but
        // not in length.
        bytes.replace(0, prefix.size(), prefix);
        files.emplace_back("data/f" + std::to_string(i) + ".bin", std::move(bytes));
    }
    return files;
}

// Each test gets its own data folder and its own site on the fault server. The usual order is
// serve, install, damage, then repair. Members are initialised in the order they are declared, and
// several build on earlier ones: served needs site, storage needs root, and version_dir needs
// storage.
class InstallRepairTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    // Declared before storage, so the variable already points into the temporary folder when the
    // storage locations are built.
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::SiteDir site;
    fs::path served = site.path() / "downloads" / "varnow-engine" / "5.0.0.zip";
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    std::shared_ptr<varnow::HttpSession> session = varnow::test::test_servers_session();
    fs::path version_dir = storage._engines_dir() / "5.0.0";

    varnow::ServerAddresses servers() const
    {
        // The last part of the site's path becomes a segment of the URL, so the server answers
        // from the folder that serve() and mark() write to.
        return varnow::ServerAddresses::from_base(
            varnow::test::faults_base() + "/ranged/" + site.path().filename().string());
    }

    // The same request serves installs and repairs. Passing true stands for the user's agreement
    // to replace files with the server's archive, after a first repair came back with
    // RepairWay::ask.
    varnow::RepairRequest request(bool replace_from_server = false) const
    {
        return {{{"5.0.0", servers().engine_archive_url("5.0.0"), storage, session}}, replace_from_server};
    }

    void serve(const std::string& prefix) { varnow::test::write_zip(served, engine_files(prefix)); }

    void install(bool signed_archive = false, const varnow::ArchiveTrust& trust = {})
    {
        // Copies only the install part of the repair request; replace_from_server is dropped here.
        varnow::EngineInstallRequest install = request();
        install.record_file_hashes = signed_archive;
        install.trust = trust;
        RecordingJobEvents events;
        varnow::install_engine_archive(install, events);
        // Drops the log of the install's own requests, so that ranged_requests later returns only
        // what the repair asked for. Without this, the sums and the check for an empty log would
        // count the install too.
        fs::remove(site.path() / "requests");
    }

    // The fault server is steered by files in the site folder: the name picks the fault and the
    // content is its argument. A mark stays in force until it is removed, so it also affects later
    // requests in the same test.
    void mark(const std::string& name, const std::string& content = "") { write_file(site.path() / name, content); }

    // Damages two files: one with other bytes of the same size, one deleted.
    void damage()
    {
        std::string f2 = read_file(version_dir / "data" / "f2.bin");
        // XOR with a value other than zero changes the byte whatever it was, and offset 1000 lies
        // well past the prefix. The size stays the same, so only a check of the content can notice
        // it.
        f2[1000] = static_cast<char>(f2[1000] ^ 0x55);
        write_file(version_dir / "data" / "f2.bin", f2);
        fs::remove(version_dir / "data" / "f6.bin");
    }

    // Where the archive holds the bytes of an entry's file, found by its name
    // in its local header, which comes before the directory's copy.
    std::uint64_t data_offset_of(const std::string& name) const
    {
        const std::string archive = read_file(served);
        // The first match is the name in the local header, and the entry's data follows soon after
        // it. For "data/f2.bin", 11 characters long, a match at position p gives p + 1011, which
        // falls inside roughly 150000 bytes of data.
        return archive.find(name) + name.size() + 1000;
    }

    varnow::InstallCheck verify()
    {
        RecordingJobEvents events;
        return varnow::verify_install({"5.0.0", storage}, events);
    }

    void expect_installed_as(const std::string& prefix)
    {
        // Compares the disk with what the test served, while verify() below compares it with the
        // install's own record. Both are needed: a record that fits the wrong files would pass
        // verify() alone.
        for (const auto& [name, bytes] : engine_files(prefix)) {
            if (!name.ends_with("/")) {
                EXPECT_EQ(read_file(version_dir / name), bytes) << name;
            }
        }
        EXPECT_TRUE(verify().intact());
        // A finished install or repair must also have removed its staging folder.
        EXPECT_FALSE(fs::exists(storage._engines_staging_dir()));
    }

    std::string repair_failure(RecordingJobEvents& events, const varnow::RepairRequest& repair)
    {
        // Turns the outcome into text: the exception's message, or an empty string when the repair
        // succeeds. A test that looks for a file name in the result therefore also fails if
        // nothing was refused.
        try {
            varnow::repair_install(repair, events);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    std::string repair_failure(RecordingJobEvents& events) { return repair_failure(events, request()); }

    // Files the engine wrote into its folder, which no repair may touch.
    const Entries engine_written = {{"settings.ini", "fullscreen=1\n"}, {"cache/project.bin", "cached bytes"},
        {"data/user-notes.txt", "notes beside the archive's files"}};

    // Must run after install(), since it writes into the version's folder. One of the files lies
    // in data/, among the archive's own, so replacing that whole folder would be noticed.
    void write_engine_files()
    {
        for (const auto& [name, bytes] : engine_written)
            write_file(version_dir / name, bytes);
    }

    void expect_engine_files_kept()
    {
        for (const auto& [name, bytes] : engine_written) {
            // A failed ASSERT in a helper leaves only the helper, not the test that called it. It
            // is here to skip reading a file that is gone.
            ASSERT_TRUE(fs::exists(version_dir / name)) << name;
            EXPECT_EQ(read_file(version_dir / name), bytes) << name;
        }
    }

    // Publishes a catalogue of archives that lists `archive_bytes` as the
    // version's archive, signed by `key`.
    void publish_catalogue(const std::string& archive_bytes, const varnow::test::SigningKeyPair& key)
    {
        // Size and hash come from the bytes passed in, not from the served file, so a test can
        // publish a catalogue for an archive whatever the server holds at that moment.
        varnow::Sha256 hash;
        hash.update(archive_bytes);
        const std::string index = "{\"format\": 1, \"sequence\": 1, \"archives\": [{\"name\": "
                                  "\"varnow-engine/5.0.0.zip\", \"size\": "
            + std::to_string(archive_bytes.size()) + ", \"sha256\": \"" + hash.hex_digest() + "\"}]}\n";
        const fs::path meta = site.path() / "downloads" / "varnow-engine" / "_meta";
        write_file(meta / "index.json", index);
        // The signature covers the exact text written to index.json, final newline included. Both
        // files must come from the same string.
        write_file(meta / "index.json.sig", key.sign(index));
    }

    // Holds only the public half of the key, and the address where publish_catalogue puts its
    // index.
    varnow::ArchiveTrust signed_trust(const varnow::test::SigningKeyPair& key) const
    {
        return {varnow::archive_index_url(servers().DOWNLOADS_BASE), key.public_key_base64()};
    }
};

TEST_F(InstallRepairTest, FetchesOnlyTheDamagedEntriesByRange)
{
    serve("one");
    install();
    damage();
    // Shows that the check tells the two kinds of damage apart, before the repair is expected to
    // mend both.
    const varnow::InstallCheck before = verify();
    EXPECT_EQ(before.changed, (Strings {"data/f2.bin"}));
    EXPECT_EQ(before.missing, (Strings {"data/f6.bin"}));

    RecordingJobEvents events;
    const varnow::RepairResult result = varnow::repair_install(request(), events);
    EXPECT_EQ(result.way, varnow::RepairWay::ranges);
    EXPECT_EQ(result.repaired, (Strings {"data/f2.bin", "data/f6.bin"}));
    expect_installed_as("one");

    const auto requests = varnow::test::ranged_requests(site.path());
    ASSERT_FALSE(requests.empty());
    std::uint64_t sent = 0;
    for (const auto& r : requests) {
        // A closed range looks like "bytes=100-199". An open one, "bytes=100-", would let the
        // server send everything up to the archive's end, which may be far more than one entry.
        EXPECT_TRUE(r.range.starts_with("bytes=") && !r.range.ends_with("-")) << "not a closed range: " << r.range;
        EXPECT_EQ(r.status, 206);
        sent += r.sent;
    }
    // The archive's end, and the two entries of about 150 kB each.
    EXPECT_LT(sent, 2 * 151000 + 70000);
    // The archive holds ten files of about 150 kB that do not compress, so a third of it is about
    // 500 kB. The limit above comes to 372000 bytes. Together they rule out a repair that quietly
    // downloads the whole archive.
    EXPECT_LT(sent, fs::file_size(served) / 3);
}

TEST_F(InstallRepairTest, AServerIgnoringRangesServesTheWholeArchive)
{
    serve("one");
    install();
    damage();
    // Set after install(), so only the repair meets a server that answers a range request with the
    // full body.
    mark("ignore-range");
    RecordingJobEvents events;
    const varnow::RepairResult result = varnow::repair_install(request(), events);
    EXPECT_EQ(result.way, varnow::RepairWay::whole_archive);
    // Although the whole archive was fetched, only the two damaged files count as repaired.
    EXPECT_EQ(result.repaired, (Strings {"data/f2.bin", "data/f6.bin"}));
    expect_installed_as("one");
}

TEST_F(InstallRepairTest, ForgedBytesAreRefusedAndNothingInPlaceChanges)
{
    serve("one");
    install();
    damage();
    const std::string damaged = read_file(version_dir / "data" / "f2.bin");
    // The same length, one byte inverted inside the entry's data.
    mark("flip-at", std::to_string(data_offset_of("data/f2.bin")));
    // The flipped byte stays in force for both passes. The first pass meets it in a range, the
    // second, once ranges are ignored, in the whole archive. The second pass also relies on the
    // first having left the damage as it was.
    for (const bool ranges : {true, false}) {
        if (!ranges)
            mark("ignore-range");
        RecordingJobEvents events;
        const std::string failure = repair_failure(events);
        EXPECT_NE(failure.find("data/f2.bin"), std::string::npos) << failure;
        // Comparing inside EXPECT_TRUE keeps a failure from printing 150 kB of binary data, as
        // EXPECT_EQ would.
        EXPECT_TRUE(read_file(version_dir / "data" / "f2.bin") == damaged);
        // The server's bytes for f6.bin are good, yet the file stays missing: one refused entry
        // keeps the others from being put in place too.
        EXPECT_FALSE(fs::exists(version_dir / "data" / "f6.bin"));
        EXPECT_FALSE(fs::exists(storage._engines_staging_dir()));
    }
}

TEST_F(InstallRepairTest, ASignedInstallRecordsAndChecksEachFilesSha256)
{
    serve("one");
    // Records the hashes but passes no trust, so the repairs below run without a signing key.
    install(true);
    const fs::path manifest_path = varnow::install_manifest_path(storage, "5.0.0");
    std::optional<varnow::InstallManifest> manifest = varnow::read_install_manifest(manifest_path);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(manifest->has_file_hashes());
    damage();

    // A record that wants other bytes than the server has: the bytes match
    // their CRC-32, but not the hash, and are refused.
    varnow::InstallManifest forged = *manifest;
    // Only the record of f6.bin is altered, to a value with the right length of 64 hex digits. The
    // record of f2.bin stays correct, so the failure has to name f6.bin.
    for (auto& file : forged.files) {
        if (file.path == "data/f6.bin")
            file.sha256 = std::string(64, '0');
    }
    varnow::write_install_manifest(manifest_path, forged);
    RecordingJobEvents refused;
    const std::string failure = repair_failure(refused);
    EXPECT_NE(failure.find("data/f6.bin"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(version_dir / "data" / "f6.bin"));

    // With the true record back, the same damage can be repaired, because the refused attempt
    // changed nothing on disk.
    varnow::write_install_manifest(manifest_path, *manifest);
    RecordingJobEvents events;
    EXPECT_EQ(varnow::repair_install(request(), events).way, varnow::RepairWay::ranges);
    expect_installed_as("one");
}

TEST_F(InstallRepairTest, AnInstallExtractedWhileDownloadingIsRecordedToo)
{
    serve("one");
    varnow::EngineInstallRequest install = request();
    // Zero makes even an archive as small as this one take the path that extracts during the
    // download.
    install.extract_while_downloading_from = 0;
    install.record_file_hashes = true;
    RecordingJobEvents events;
    varnow::install_engine_archive(install, events);
    const auto manifest = varnow::read_install_manifest(varnow::install_manifest_path(storage, "5.0.0"));
    ASSERT_TRUE(manifest.has_value());
    // The executable and the ten data files; the folder entry "data/" is not recorded as a file.
    EXPECT_EQ(manifest->files.size(), 11u);
    EXPECT_TRUE(manifest->has_file_hashes());
    EXPECT_EQ(manifest->archive_size, fs::file_size(served));
    EXPECT_TRUE(verify().intact());
}

// Whatever way a repair goes, what the engine wrote into its folder stays;
// where the server's whole archive is needed, it asks first and changes
// nothing until it has the user's word.
TEST_F(InstallRepairTest, EveryWayKeepsTheFilesTheEngineWrote)
{
    // Every fault but file_missing also damages f2.bin, so the cases without a manifest and with a
    // changed archive have something to repair as well.
    enum class Fault { no_manifest, archive_changed, file_changed, file_missing };
    const struct {
        const char* name;
        Fault fault;
        varnow::RepairWay first_way;
        std::string installed_after;
    } cases[] = {
        {"no manifest", Fault::no_manifest, varnow::RepairWay::ask, "one"},
        {"archive changed on the server", Fault::archive_changed, varnow::RepairWay::ask, "two"},
        {"one file changed", Fault::file_changed, varnow::RepairWay::ranges, "one"},
        {"one file missing", Fault::file_missing, varnow::RepairWay::ranges, "one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous round's folder, so that the engine's files found later are the ones
        // written in this round.
        fs::remove_all(version_dir);
        serve("one");
        install();
        write_engine_files();
        if (c.fault == Fault::file_missing) {
            fs::remove(version_dir / "data" / "f6.bin");
        } else {
            std::string f2 = read_file(version_dir / "data" / "f2.bin");
            f2[1000] = static_cast<char>(f2[1000] ^ 0x55);
            write_file(version_dir / "data" / "f2.bin", f2);
        }
        if (c.fault == Fault::no_manifest)
            fs::remove(varnow::install_manifest_path(storage, "5.0.0"));
        // Comes after install(), so the record still describes "one" while the server offers
        // "two". The files' names and sizes are equal in both; only their bytes differ.
        if (c.fault == Fault::archive_changed)
            serve("two");
        // The executable is undamaged in every case, so it can show that a repair which only asks
        // has replaced nothing.
        const std::string before = read_file(version_dir / "VarnowEngine.exe");

        RecordingJobEvents events;
        varnow::RepairResult result = varnow::repair_install(request(), events);
        ASSERT_EQ(result.way, c.first_way);
        expect_engine_files_kept();
        if (result.way == varnow::RepairWay::ask) {
            EXPECT_FALSE(result.question.empty());
            // The archive's files that are there, and none of the engine's.
            EXPECT_NE(std::find(result.to_replace.begin(), result.to_replace.end(), "VarnowEngine.exe"),
                result.to_replace.end());
            EXPECT_EQ(
                std::find(result.to_replace.begin(), result.to_replace.end(), "settings.ini"), result.to_replace.end());
            EXPECT_EQ(read_file(version_dir / "VarnowEngine.exe"), before);
            EXPECT_FALSE(fs::exists(storage._engines_staging_dir()));

            RecordingJobEvents agreed;
            // The second call, now with the user's agreement, does the work. Its result takes the
            // place of the first one.
            result = varnow::repair_install(request(true), agreed);
            EXPECT_EQ(result.way, varnow::RepairWay::from_server);
            // All 11 files are taken from the server here, not just the damaged one.
            EXPECT_EQ(result.repaired.size(), 11u);
            ASSERT_TRUE(result.executable.has_value());
            EXPECT_EQ(*result.executable, version_dir / "VarnowEngine.exe");
            expect_engine_files_kept();
        }
        expect_installed_as(c.installed_after);
    }
}

// A swap that fails leaves the old folder with the record of its own files.
TEST_F(InstallRepairTest, AFailedSwapKeepsTheOldRecord)
{
    serve("one");
    install();
    const fs::path manifest_path = varnow::install_manifest_path(storage, "5.0.0");
    // Kept as raw text, so that even a rewritten record with a different layout would be noticed.
    const std::string recorded = read_file(manifest_path);
    serve("two");
    // Where the old folder would be moved aside there is a file, so the move
    // fails as a file held open fails it on Windows.
    write_file(storage._engines_staging_dir() / "replaced", "in the way");
    RecordingJobEvents events;
    EXPECT_THROW(varnow::install_engine_archive(request(), events), std::runtime_error);
    EXPECT_EQ(read_file(manifest_path), recorded);
    // Also expects the staging folder to be gone, together with the file that blocked the move.
    expect_installed_as("one");
}

// An install killed between the two renames of its swap left the version
// only where it was moved aside; the next install of it, failed or not,
// never deletes that copy.
TEST_F(InstallRepairTest, TheOnlyCopyMovedAsideIsPutBackBeforeTheNextSwap)
{
    serve("one");
    install();
    const fs::path aside = storage._engines_staging_dir() / "replaced" / "5.0.0";
    // The rename needs the target's parent folder to exist; it does not create it.
    fs::create_directories(aside.parent_path());
    fs::rename(version_dir, aside);

    std::string damaged = read_file(served);
    // A ZIP file keeps its directory at the end, so the first half alone cannot be read as an
    // archive and the install must fail.
    damaged.resize(damaged.size() / 2);
    write_file(served, damaged);
    RecordingJobEvents failing;
    EXPECT_THROW(varnow::install_engine_archive(request(), failing), std::exception);
    ASSERT_TRUE(fs::exists(aside / "VarnowEngine.exe")) << "the only copy was lost";
    EXPECT_EQ(read_file(aside / "VarnowEngine.exe"), "one engine\n");

    serve("two");
    install();
    expect_installed_as("two");
}

// Under a signing key, a file is taken alone only on a SHA-256 that a signed
// catalogue vouched for; a record without one sends the repair to the whole
// archive, which must be the signed one.
TEST_F(InstallRepairTest, WithAKeyOnlyTheSignedCatalogueVouchesForARepairedFile)
{
    // One key pair for all cases. The repairs trust this key in every round, including those where
    // the install had none.
    const varnow::test::SigningKeyPair publisher;
    serve("one");
    const std::string archive = read_file(served);
    const struct {
        const char* name;
        bool installed_signed;
        bool hashes_recorded;
        varnow::RepairWay way;
    } cases[] = {
        {"installed before the key", false, false, varnow::RepairWay::whole_archive},
        {"hashes recorded without a signature", false, true, varnow::RepairWay::whole_archive},
        {"installed under the signed catalogue", true, true, varnow::RepairWay::ranges},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(version_dir);
        // Removes the catalogue the previous round published, so that an unsigned install does not
        // find one.
        fs::remove_all(site.path() / "downloads" / "varnow-engine" / "_meta");
        if (c.installed_signed)
            publish_catalogue(archive, publisher);
        install(c.hashes_recorded, c.installed_signed ? signed_trust(publisher) : varnow::ArchiveTrust {});
        const auto manifest = varnow::read_install_manifest(varnow::install_manifest_path(storage, "5.0.0"));
        ASSERT_TRUE(manifest.has_value());
        // Having hashes is not enough: in the second case they are recorded, but the record must
        // still say that no signed catalogue stood behind them.
        EXPECT_EQ(manifest->signed_catalogue, c.installed_signed);
        damage();
        write_engine_files();

        varnow::RepairRequest repair = request();
        repair.trust = signed_trust(publisher);
        if (c.way == varnow::RepairWay::whole_archive) {
            // A catalogue signed by someone else vouches for nothing.
            publish_catalogue(archive, varnow::test::SigningKeyPair());
            RecordingJobEvents refused;
            const std::string failure = repair_failure(refused, repair);
            EXPECT_NE(failure.find("not signed with this launcher's key"), std::string::npos) << failure;
            EXPECT_FALSE(fs::exists(version_dir / "data" / "f6.bin"));
        }

        // Replaces the foreign catalogue with the publisher's. The damage is still there after the
        // refusal, so the same request must now succeed.
        publish_catalogue(archive, publisher);
        RecordingJobEvents events;
        const varnow::RepairResult result = varnow::repair_install(repair, events);
        EXPECT_EQ(result.way, c.way);
        EXPECT_EQ(result.repaired, (Strings {"data/f2.bin", "data/f6.bin"}));
        expect_installed_as("one");
        expect_engine_files_kept();
    }
}

TEST_F(InstallRepairTest, AnIntactVersionNeedsNoRequest)
{
    serve("one");
    install();
    RecordingJobEvents events;
    const varnow::RepairResult result = varnow::repair_install(request(), events);
    EXPECT_EQ(result.way, varnow::RepairWay::nothing_to_repair);
    EXPECT_TRUE(result.repaired.empty());
    // The install's log was cleared, so an empty list means that the repair sent nothing, not even
    // a request for the archive's end.
    EXPECT_TRUE(varnow::test::ranged_requests(site.path()).empty());
}

TEST_F(InstallRepairTest, CancelLeavesTheInstalledFilesAsTheyWere)
{
    serve("one");
    install();
    damage();
    const std::string damaged = read_file(version_dir / "data" / "f2.bin");
    // Each case sets one of the two stopping points and leaves the other empty or 0. The status
    // texts must match those the repair reports, ellipsis included; otherwise it would run to its
    // end and repair_failure would return an empty string.
    const struct {
        const char* name;
        std::string stop_at_status;
        std::size_t stop_at_progress;
    } cases[] = {
        {"while checking", "", 2},
        {"before the ranges", "Downloading the damaged files of 5.0.0…", 0},
        {"before putting files in place", "Repairing 5.0.0…", 0},
    };
    // The damage is done once, before the loop. Each case depends on the one before having been
    // cancelled without mending anything.
    for (const auto& c : cases) {
        RecordingJobEvents events;
        events.stop_at_status = c.stop_at_status;
        events.stop_at_progress = c.stop_at_progress;
        EXPECT_EQ(repair_failure(events), "Repair cancelled.") << c.name;
        EXPECT_TRUE(read_file(version_dir / "data" / "f2.bin") == damaged) << c.name;
        EXPECT_FALSE(fs::exists(version_dir / "data" / "f6.bin")) << c.name;
        EXPECT_FALSE(fs::exists(storage._engines_staging_dir())) << c.name;
    }
}

}  // namespace

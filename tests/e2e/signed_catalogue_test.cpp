/*
 * Exercises installs and launcher updates end to end against a test web site whose archives and
 * catalogue are written on the spot. The fixture points APPDATA and TEMP into a temporary root,
 * gives each test its own site folder and key pair, and builds catalogue text that the test signs
 * or leaves unsigned. A test publishes files, runs the real install or staging call over HTTP,
 * then checks the error text, the files on disk and the recorded sequence number. What is served
 * may differ from what was listed, which is how tampering is simulated. The web server's access
 * log, shared by all sites, shows which way of downloading ran.
 */
#include "support/command_output.h"
#include "support/recording_job_events.h"
#include "support/recording_platform.h"
#include "support/signing_key_pair.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"
#include "support/zip_builder.h"

#include "engine/engine_install.h"
#include "net/http_session.h"
#include "net/server_addresses.h"
#include "selfupdate/launcher_staging.h"
#include "storage/locations.h"
#include "trust/archive_trust.h"
#include "trust/catalogue_sequence.h"
#include "trust/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

std::string sha256_hex(const std::string& bytes)
{
    varnow::Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

// Installs and updates from a site of the test's own whose catalogue of
// archives the test writes and signs, as a publisher would.
class SignedCatalogueTest : public ::testing::Test {
protected:
    // Members are initialised in the order written, and the later ones depend on the earlier: the
    // environment overrides, the storage locations and the engine paths all start from this root,
    // so it has to stay first.
    varnow::test::TempDir root;
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::ScopedEnv temp {"TEMP", (root / "temp").string()};
    // Has to come before the server addresses and the _meta path, whose initialisers both read it.
    varnow::test::SiteDir site;
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    varnow::ServerAddresses servers = varnow::ServerAddresses::from_base(site.base());
    // This path and the next are spelled out by hand rather than asked of the storage object, so
    // the tests also pin where under APPDATA the launcher keeps its data.
    fs::path engines = root / "appdata" / "Varnow Launcher" / "engines";
    fs::path scratch = root / "appdata" / "Varnow Launcher" / "tmp";
    std::shared_ptr<varnow::HttpSession> session = varnow::test::test_servers_session();
    varnow::test::SigningKeyPair publisher;
    fs::path meta = site.path() / "downloads" / "varnow-engine" / "_meta";

    // The catalogue listing each name below downloads/ with the bytes given.
    std::string catalogue(std::uint64_t sequence, const std::vector<std::pair<std::string, std::string>>& archives)
    {
        // The JSON is joined by hand without escaping, so names must not hold quotes or
        // backslashes. Size and digest come from the bytes passed in, not from the file being
        // served, which lets a test list one archive and serve another.
        std::string json = "{\n  \"format\": 1,\n  \"sequence\": " + std::to_string(sequence) + ",\n  \"archives\": [";
        for (std::size_t i = 0; i < archives.size(); ++i) {
            json += (i == 0 ? "\n" : ",\n");
            json += "    {\"name\": \"" + archives[i].first
                + "\", \"size\": " + std::to_string(archives[i].second.size()) + ", \"sha256\": \""
                + sha256_hex(archives[i].second) + "\"}";
        }
        return json + "\n  ]\n}\n";
    }

    // Takes the index address from the same downloads base as the archives, so catalogue and
    // archive come from one site. Only the public half of the key pair goes into the request; the
    // tests sign with the pair itself.
    varnow::ArchiveTrust trust(bool with_key) const
    {
        return {varnow::archive_index_url(servers.DOWNLOADS_BASE), with_key ? publisher.public_key_base64() : ""};
    }

    fs::path served_engine(const std::string& version) const
    {
        return site.path() / "downloads" / "varnow-engine" / (version + ".zip");
    }

    // How many of nginx's answers for the site's archive of `version` held a
    // part of it: only an install that extracts while downloading asks for
    // ranges (the archive's end first).
    std::size_t partial_answers(const std::string& version) const
    {
        // The site's folder name keeps requests to other tests' sites out of the count, and the
        // trailing " HTTP" ties the match to the end of the requested path.
        const std::string asked
            = "/" + site.path().filename().string() + "/downloads/varnow-engine/" + version + ".zip HTTP";
        std::ifstream log(varnow::test::e2e_state_dir() / "access.log");
        std::size_t count = 0;
        // A line counts when it names the archive and has status 206 (Partial Content) right after
        // the quote that closes the request. The log keeps growing, so the result only means
        // something as a difference between two calls.
        for (std::string line; std::getline(log, line);)
            count += line.find(asked) != std::string::npos && line.find("\" 206 ") != std::string::npos ? 1 : 0;
        return count;
    }
};

// Decides which files are put in the _meta folder. The last two values both write the index
// without a signature file; what sets them apart is whether the case gives the launcher a key.
enum class Catalogue { none, signed_by_publisher, signed_by_another, without_signature, unsigned_ };
// How the served 1.0.zip relates to the catalogue: the first three list the original bytes and
// vary the file, while not_listed leaves the file alone and omits its entry.
enum class Served { as_listed, same_size_other_bytes, other_size, not_listed };

struct CatalogueCase {
    std::string name;
    Catalogue catalogue;
    Served served;
    // Whether the install request carries the publisher's public key, which makes a validly signed
    // catalogue mandatory.
    bool key;
    std::uint64_t accepted_before;  // the highest sequence number accepted earlier; the site's is 5
    // A leading '*' means that the rest only has to occur somewhere in the message; otherwise the
    // whole text must match.
    std::string error;  // empty when the install succeeds
    bool downloads;  // whether the archive is fetched before the refusal
};

// Runs 13 cases in each of two ways of installing, 26 installs in all. Every case rebuilds the
// site and the previous install, so the order of the cases does not matter.
TEST_F(SignedCatalogueTest, AnInstallIsAppliedOnlyWhenTheCatalogueVouchesForTheArchive)
{
    const std::string ends = " Nothing was installed.";
    const std::string catalogue_text = "The server's catalogue of archives";
    // With a key, a catalogue that is missing, unsigned, signed by another key, outdated or silent
    // about the archive stops the install before the download. Without one, a missing catalogue or
    // entry is tolerated, but an entry that exists is still compared with the archive.
    const std::vector<CatalogueCase> cases = {
        {"signed, and the archive as listed", Catalogue::signed_by_publisher, Served::as_listed, true, 0, "", true},
        {"signed, and the same sequence number as before", Catalogue::signed_by_publisher, Served::as_listed, true, 5,
            "", true},
        {"signed, but the archive changed after signing", Catalogue::signed_by_publisher, Served::same_size_other_bytes,
            true, 0,
            "varnow-engine/1.0.zip does not have the SHA-256 that the server's catalogue lists. It may have been "
            "tampered with."
                + ends,
            true},
        {"signed, but the archive has another size", Catalogue::signed_by_publisher, Served::other_size, true, 0,
            "*is 3 bytes, but the server's catalogue lists", true},
        {"signed by another key", Catalogue::signed_by_another, Served::as_listed, true, 0,
            catalogue_text + " is not signed with this launcher's key." + ends, false},
        {"no catalogue but a key", Catalogue::none, Served::as_listed, true, 0,
            catalogue_text
                + " could not be fetched (the server returned 404), so varnow-engine/1.0.zip cannot be "
                  "checked."
                + ends,
            false},
        {"a catalogue without its signature", Catalogue::without_signature, Served::as_listed, true, 0,
            "*The signature of the server's catalogue of archives could not be fetched", false},
        {"an older catalogue than one accepted before", Catalogue::signed_by_publisher, Served::as_listed, true, 9,
            catalogue_text + " is older (number 5) than one accepted before (number 9)." + ends, false},
        {"signed, but the archive is not listed", Catalogue::signed_by_publisher, Served::not_listed, true, 0,
            catalogue_text + " does not list varnow-engine/1.0.zip." + ends, false},
        {"no catalogue and no key", Catalogue::none, Served::as_listed, false, 0, "", true},
        {"an unsigned catalogue, the archive as listed", Catalogue::unsigned_, Served::as_listed, false, 0, "", true},
        {"an unsigned catalogue, the archive changed", Catalogue::unsigned_, Served::same_size_other_bytes, false, 0,
            "*does not have the SHA-256", true},
        {"an unsigned catalogue that does not list the archive", Catalogue::unsigned_, Served::not_listed, false, 0, "",
            true},
    };
    // Random-like content keeps the archive near 300,000 bytes even if the zip is compressed, so
    // there is a real body to fetch in parts.
    const std::string engine = varnow::test::incompressible_bytes(300000);
    // Both ways of installing: downloaded whole first, and extracted while it downloads.
    for (const std::uint64_t overlap_from : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t {0}}) {
        for (const CatalogueCase& c : cases) {
            SCOPED_TRACE(c.name + (overlap_from == 0 ? ", extracted while downloading" : ""));
            // Wiping the launcher's data also drops the sequence number that the case before may
            // have recorded; otherwise a refused case that expects 0 could find 5. It must
            // therefore happen before the case's own number is recorded.
            fs::remove_all(root / "appdata");
            fs::remove_all(site.path() / "downloads");
            // A marker for the old install: it must be gone after a success, which shows the
            // folder was replaced and not merged, and be the only file left after a refusal.
            write_file(engines / "1.0" / "keep.txt", "the previous install");
            if (c.accepted_before > 0)
                varnow::record_catalogue_sequence(storage, c.accepted_before);

            write_zip(served_engine("1.0"), {{"VarnowEngine.exe", engine}, {"readme.txt", "abc"}});
            // Read before the served file is altered below, so the catalogue describes the
            // original archive.
            const std::string listed = read_file(served_engine("1.0"));
            // The unrelated 0.9 entry is present in every case, so "not listed" is tested with a
            // filled catalogue and not with an empty one.
            std::vector<std::pair<std::string, std::string>> archives = {{"varnow-engine/0.9.zip", "older"}};
            if (c.served != Served::not_listed)
                archives.emplace_back("varnow-engine/1.0.zip", listed);
            if (c.served == Served::same_size_other_bytes) {
                // A whole, valid archive of other content, as one made by
                // whoever took over the server would be.
                write_zip(served_engine("1.0"), {{"VarnowEngine.exe", engine}, {"readme.txt", "abd"}});
                // These two checks protect the case itself: with a different size the size check
                // would refuse the archive first, and with equal bytes there would be nothing to
                // detect.
                ASSERT_EQ(fs::file_size(served_engine("1.0")), listed.size());
                ASSERT_NE(read_file(served_engine("1.0")), listed);
            } else if (c.served == Served::other_size) {
                // Three bytes long, which is the figure the expected message "is 3 bytes" quotes.
                write_file(served_engine("1.0"), "MZ!");
            }
            const std::string index = catalogue(5, archives);
            if (c.catalogue != Catalogue::none)
                write_file(meta / "index.json", index);
            // The signature covers the very string written as index.json; any difference, even in
            // white space, would make it invalid.
            if (c.catalogue == Catalogue::signed_by_publisher)
                write_file(meta / "index.json.sig", publisher.sign(index));
            // A fresh key pair gives a well-formed signature that simply belongs to someone else,
            // so the refusal comes from the key and not from a malformed file.
            if (c.catalogue == Catalogue::signed_by_another)
                write_file(meta / "index.json.sig", varnow::test::SigningKeyPair().sign(index));

            varnow::EngineInstallRequest request {
                {"1.0", servers.engine_archive_url("1.0"), storage, session, varnow::DEFAULT_DOWNLOAD_CEILING}};
            // A threshold: the largest 64-bit value is one that no archive here reaches, so the
            // file is downloaded whole first, while 0 is reached by every archive.
            request.extract_while_downloading_from = overlap_from;
            request.trust = trust(c.key);
            RecordingJobEvents events;
            std::string error;
            // Earlier cases asked for the same address, so their answers are already in the log
            // and have to be subtracted.
            const std::size_t partial_before = partial_answers("1.0");
            try {
                varnow::install_engine_archive(request, events);
            } catch (const std::exception& e) {
                error = e.what();
            }

            EXPECT_FALSE(fs::exists(engines / varnow::ENGINES_STAGING_NAME)) << "nothing stays staged";
            // Progress events stand in for "the download began". The recorder is new for each
            // case, so an empty list means the refusal came before the archive was fetched.
            EXPECT_EQ(!events.progresses.empty(), c.downloads);
            // Only the way that extracts while downloading asks for the end
            // (three bytes hold none, and that one then downloads whole).
            EXPECT_EQ(partial_answers("1.0") > partial_before, overlap_from == 0 && c.downloads)
                << "the way of installing that ran";
            if (c.error.empty()) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(read_file(engines / "1.0" / "VarnowEngine.exe"), engine);
                EXPECT_FALSE(fs::exists(engines / "1.0" / "keep.txt"));
                // Only a catalogue checked against a key moves the record. An install without a
                // key leaves the number as it was, even when an unsigned catalogue numbered 5 was
                // served.
                EXPECT_EQ(varnow::highest_catalogue_sequence(storage), c.key ? 5 : c.accepted_before);
                continue;
            }
            if (c.error.front() == '*') {
                EXPECT_NE(error.find(c.error.substr(1)), std::string::npos) << error;
            } else {
                EXPECT_EQ(error, c.error);
            }
            EXPECT_EQ(varnow::test::files_under(engines / "1.0"), std::vector<std::string> {"keep.txt"})
                << "the previous install stays as it was";
            EXPECT_FALSE(fs::exists(scratch / "VarnowEngine-1.0.zip")) << "a refused archive is not kept";
            // The record rises with a valid catalogue that is not older, even
            // when the archive then fails its check.
            const bool accepted = c.key && c.catalogue == Catalogue::signed_by_publisher && c.accepted_before <= 5;
            // For example, a changed archive with nothing accepted before still leaves 5, a
            // catalogue signed by another key leaves 0, and the case that had accepted 9 keeps 9
            // and does not fall back to 5.
            EXPECT_EQ(varnow::highest_catalogue_sequence(storage), accepted ? 5 : c.accepted_before);
        }
    }
}

// Runs the publishing script itself in place of the fixture's own catalogue and signer, so the
// script's file layout, JSON and signature format are checked against what the launcher accepts.
TEST_F(SignedCatalogueTest, ASitePublishedWithTheToolAndItsKeyIsTrusted)
{
    const fs::path tool = fs::path(varnow::test::tools_dir()) / "publish_site.py";
    const fs::path key = root / "publisher.pem";
    varnow::test::command_output("openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>&1");
    std::string public_key
        = varnow::test::command_output("python3 '" + tool.string() + "' public-key '" + key.string() + "'");
    // The command's output ends in a newline that is not part of the base64 key.
    while (!public_key.empty() && public_key.back() == '\n')
        public_key.pop_back();
    const fs::path source = root / "publication";
    write_zip(source / "engine" / "1.0.zip", {{"VarnowEngine.exe", "MZ published"}});
    const std::string out = (root / "published").string();
    varnow::test::command_output("python3 '" + tool.string() + "' publish '" + source.string() + "' '" + out
        + "' --key '" + key.string() + "' --sequence 4");
    // The target folder already exists, so the contents of the published tree are merged into the
    // site's root, where the server addresses expect downloads/.
    fs::copy(root / "published", site.path(), fs::copy_options::recursive);

    varnow::EngineInstallRequest request {{"1.0", servers.engine_archive_url("1.0"), storage, session}};
    request.trust = {varnow::archive_index_url(servers.DOWNLOADS_BASE), public_key};
    RecordingJobEvents events;
    varnow::install_engine_archive(request, events);
    EXPECT_EQ(read_file(engines / "1.0" / "VarnowEngine.exe"), "MZ published");
    // The number given to the tool with --sequence, read back after the launcher has verified the
    // catalogue.
    EXPECT_EQ(varnow::highest_catalogue_sequence(storage), 4u);

    // The key of another publisher does not vouch for it.
    request.trust.signing_key = publisher.public_key_base64();
    // The catalogue and its number are the same as in the install that just succeeded, and an
    // equal number is acceptable, so the changed key alone causes this refusal.
    EXPECT_THROW(varnow::install_engine_archive(request, events), varnow::TrustError);
}

// Lists and signs an intact launcher archive, then serves a damaged copy. The refusal has to come
// before anything is unpacked into TEMP or handed to the shell, because an updater left there
// could be run later.
TEST_F(SignedCatalogueTest, ATamperedLauncherUpdateIsRefusedBeforeAnyUpdaterFileIsWritten)
{
    fs::create_directories(root / "program" / "resources");  // packaged mode
    write_file(root / "installed" / "VarnowLauncher.exe", "MZ the running launcher");
    const fs::path served = site.path() / "downloads" / "varnow-launcher" / "0.0.13.zip";
    write_zip(served, {{"VarnowLauncher.exe", varnow::test::incompressible_bytes(100000)}});
    const std::string listed = read_file(served);
    const std::string index = catalogue(2, {{"varnow-launcher/0.0.13.zip", listed}});
    write_file(meta / "index.json", index);
    write_file(meta / "index.json.sig", publisher.sign(index));
    std::string changed = listed;
    // Flips one bit and keeps the length, so the size still agrees with the catalogue and only the
    // SHA-256 can reveal the change.
    changed[100] = static_cast<char>(changed[100] ^ 0x01);
    write_file(served, changed);

    auto platform = std::make_shared<varnow::test::RecordingPlatform>();
    varnow::LauncherUpdateRequest request {
        {"0.0.13", servers.launcher_archive_url("0.0.13"), storage, session, varnow::DEFAULT_DOWNLOAD_CEILING},
        platform, root / "installed" / "VarnowLauncher.exe", root / "installed" / "VarnowLauncher.exe", 4242,
        trust(true)};
    RecordingJobEvents events;
    try {
        varnow::stage_launcher_update(request, events);
        // Reached only if staging returns normally. An exception of another type is not caught
        // here and fails the test too.
        ADD_FAILURE() << "a tampered update was staged";
    } catch (const varnow::TrustError& e) {
        EXPECT_EQ(std::string(e.what()),
            "varnow-launcher/0.0.13.zip does not have the SHA-256 that the server's catalogue lists. It may have been "
            "tampered with. The launcher was not updated.");
    }
    EXPECT_FALSE(fs::exists(root / "temp" / "VarnowLauncher")) << "no updater file is written";
    EXPECT_TRUE(platform->shell_calls.empty());
    EXPECT_EQ(varnow::test::files_under(scratch), std::vector<std::string> {}) << "nothing of the update stays";

    // The same update as listed goes through.
    write_file(served, listed);
    // Request, catalogue and signature are unchanged, so the served bytes are the only difference
    // from the refused run. This shows that the refusal above was not due to a faulty setup.
    EXPECT_NO_THROW(varnow::stage_launcher_update(request, events));
    EXPECT_TRUE(fs::exists(root / "temp" / "VarnowLauncher" / "tmp"));
}

}  // namespace

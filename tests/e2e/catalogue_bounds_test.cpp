// The catalogue check against a server that sends more than a catalogue or
// its signature can be, and against a record of catalogues seen that cannot
// be read.
#include "support/signing_key_pair.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/test_session.h"

#include "net/http_session.h"
#include "net/server_addresses.h"
#include "platform/path_text.h"
#include "storage/locations.h"
#include "trust/archive_trust.h"
#include "trust/catalogue_sequence.h"
#include "trust/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using varnow::test::write_file;

namespace {

constexpr std::size_t INDEX_BOUND = 4 * 1024 * 1024;
const std::string NAME = "varnow-engine/1.0.zip";
const std::string OUTCOME = "Nothing was installed.";
const std::string ARCHIVE = "the engine's archive";

class CatalogueBoundsTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::SiteDir site;
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    std::shared_ptr<varnow::HttpSession> session = varnow::test::test_servers_session();
    varnow::test::SigningKeyPair publisher;
    const std::string index_path = "/downloads/varnow-engine/_meta/index.json";
    fs::path meta = site.path() / "downloads" / "varnow-engine" / "_meta";

    // A catalogue listing NAME, padded with blanks to `size` bytes.
    static std::string catalogue(std::size_t size)
    {
        varnow::Sha256 hash;
        hash.update(ARCHIVE);
        std::string json = R"({"format": 1, "sequence": 3, "archives": [{"name": ")" + NAME + R"(", "size": )"
            + std::to_string(ARCHIVE.size()) + R"(, "sha256": ")" + hash.hex_digest() + R"("}]})";
        json.insert(json.size() - 1, size - json.size(), ' ');
        return json;
    }

    // The catalogue check as an install makes it; the refusal's text, or
    // empty when `expected` came back.
    std::string check(const std::string& index_url, bool with_key, std::optional<varnow::ExpectedArchive>& expected,
        std::vector<std::string>& logged)
    {
        const varnow::ArchiveTrust trust {index_url, with_key ? publisher.public_key_base64() : ""};
        try {
            expected = varnow::expected_archive(
                *session, trust, storage, NAME, [&](const std::string& line) { logged.push_back(line); }, OUTCOME);
        } catch (const varnow::TrustError& e) {
            return e.what();
        }
        return "";
    }
};

struct BoundCase {
    std::string name;
    std::size_t index_size;
    std::string signature_tail;  // after the 64 bytes of a valid signature
    std::string error;  // empty: the catalogue is accepted
};

// Each body is served twice: by nginx with its Content-Length, and without
// one, so that only the bytes as they arrive can tell its size.
TEST_F(CatalogueBoundsTest, ACatalogueOrSignatureBeyondItsBoundIsRefused)
{
    const std::string too_large_index = "The server's catalogue of archives is larger than 4 MiB, more than any "
                                        "catalogue needs, so "
        + NAME + " cannot be checked. " + OUTCOME;
    const std::string too_large_signature = "The signature of the server's catalogue of archives is larger than the "
                                            "64 bytes of a signature, so "
        + NAME + " cannot be checked. " + OUTCOME;
    const std::vector<BoundCase> cases = {
        {"a small catalogue", 200, "", ""},
        {"a catalogue of exactly the bound", INDEX_BOUND, "", ""},
        {"a catalogue one byte over the bound", INDEX_BOUND + 1, "", too_large_index},
        {"a signature followed by a line end", 200, "\r\n",
            "The server's catalogue of archives is not signed with this launcher's key. " + OUTCOME},
        {"a signature followed by more", 200, "\r\nand more", too_large_signature},
    };
    for (const bool chunked : {false, true}) {
        if (chunked)
            write_file(site.path() / "chunked", "");
        const std::string index_url = (chunked ? site.gated_base() : site.base()) + index_path;
        for (const BoundCase& c : cases) {
            SCOPED_TRACE(c.name + (chunked ? ", without a Content-Length" : ", with a Content-Length"));
            fs::remove_all(root / "appdata");
            const std::string index = catalogue(c.index_size);
            ASSERT_EQ(index.size(), c.index_size);
            write_file(meta / "index.json", index);
            write_file(meta / "index.json.sig", publisher.sign(index) + c.signature_tail);

            std::optional<varnow::ExpectedArchive> expected;
            std::vector<std::string> logged;
            EXPECT_EQ(check(index_url, true, expected, logged), c.error);
            EXPECT_EQ(expected.has_value(), c.error.empty());
            EXPECT_EQ(varnow::highest_catalogue_sequence(storage), c.error.empty() ? 3u : 0u);
        }
    }
}

// A server that would go on sending for ever, or would send the rest only
// much later, is left at the bound: reading on would end in another failure
// or not for minutes.
TEST_F(CatalogueBoundsTest, ABodyBeyondTheBoundIsNotReadToItsEnd)
{
    const std::string site_name = site.path().filename().string();
    write_file(meta / "index.json", catalogue(INDEX_BOUND + 1024 * 1024));
    write_file(site.path() / "stall-at", std::to_string(INDEX_BOUND + 512 * 1024));
    struct Case {
        std::string name;
        std::string index_url;
    };
    const std::vector<Case> cases = {
        {"endless, without a Content-Length", varnow::test::faults_base() + "/downloads/varnow-engine/endless.zip"},
        {"endless, under a Content-Length of 2^62",
            varnow::test::faults_base() + "/downloads/varnow-engine/endlesslength.zip"},
        {"announced larger, its end held back", varnow::test::faults_base() + "/ranged/" + site_name + index_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool with_key : {true, false}) {
            std::optional<varnow::ExpectedArchive> expected;
            std::vector<std::string> logged;
            const std::string error = check(c.index_url, with_key, expected, logged);
            EXPECT_FALSE(expected.has_value());
            if (with_key) {
                EXPECT_NE(error.find("is larger than 4 MiB"), std::string::npos) << error;
                continue;
            }
            // Without a key a catalogue is a help, not a condition.
            EXPECT_EQ(error, "");
            EXPECT_EQ(logged,
                std::vector<std::string> {"The server's catalogue of archives is larger than 4 MiB, more than any "
                                          "catalogue needs; "
                    + NAME + " is not checked against it."});
        }
    }
}

TEST_F(CatalogueBoundsTest, ARecordOfCataloguesSeenThatCannotBeReadRefusesTheCatalogue)
{
    const std::string index = catalogue(200);
    write_file(meta / "index.json", index);
    write_file(meta / "index.json.sig", publisher.sign(index));
    // A folder in the record's place cannot be read by any user, root included.
    const fs::path record = varnow::catalogue_sequence_path(storage);
    fs::create_directories(record / "inside");

    std::optional<varnow::ExpectedArchive> expected;
    std::vector<std::string> logged;
    const std::string error = check(site.base() + index_path, true, expected, logged);
    EXPECT_FALSE(expected.has_value());
    EXPECT_EQ(
        error.rfind("The record of signed catalogues seen, " + varnow::path_to_utf8(record) + ", cannot be read", 0),
        0u)
        << error;
    EXPECT_TRUE(error.ends_with(OUTCOME)) << error;
    EXPECT_TRUE(fs::is_directory(record / "inside")) << "the record is left as it was";
}

}  // namespace

/*
 * Checks the steps by which signed data comes to be believed: a public key read from text, a
 * signature over exact bytes, SHA-256 digests, the index listing archives with size and digest,
 * and the stored sequence number that may only rise. Bad input is expected to surface as an
 * exception, std::invalid_argument from the two parsers and std::runtime_error from file hashing
 * and the stored sequence, while a wrong signature is a plain false. Tests that need files work in
 * temporary folders of their own.
 */
#include "support/signing_key_pair.h"
#include "support/temp_dir.h"

#include "platform/path_text.h"
#include "storage/locations.h"
#include "trust/archive_index.h"
#include "trust/catalogue_sequence.h"
#include "trust/sha256.h"
#include "trust/signing_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::write_file;

namespace {

// Blank text means that no key is set, which is valid and gives nullopt. Text that is there but
// does not decode to a key throws, so a damaged key cannot pass for a missing one.
TEST(SigningKeyTest, TextsOfAKey)
{
    const std::string key = varnow::test::SigningKeyPair().public_key_base64();
    struct Case {
        std::string text;
        bool has_key;
        bool valid;
    };
    // A key is 32 bytes, written as 43 base64 digits and one padding sign. In the last case the
    // final group ends in "B=": B stands for the bits 000001, of which the upper four complete the
    // last byte and the lower two, 01, are left over and would have to be zero.
    const std::vector<Case> cases = {
        {"", false, true}, {"  \n", false, true}, {key, true, true}, {" " + key + "\n", true, true},
        {key.substr(0, 40), false, false},  // not a whole number of base64 groups
        {"AAAA" + key, false, false},  // 35 bytes
        {key.substr(0, 43) + "!", false, false},  // not a base64 digit
        {key.substr(0, 42) + "B=", false, false},  // bits left over by the padding
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        if (!c.valid) {
            EXPECT_THROW(varnow::parse_signing_key(c.text), std::invalid_argument);
            continue;
        }
        EXPECT_EQ(varnow::parse_signing_key(c.text).has_value(), c.has_key);
    }
}

TEST(SigningKeyTest, OnlyTheKeysOwnSignatureOfTheExactBytesIsValid)
{
    const varnow::test::SigningKeyPair pair;
    // The dereference relies on the pair's key text not being blank, since blank text gives
    // nullopt.
    const varnow::SigningKey key = *varnow::parse_signing_key(pair.public_key_base64());
    const std::string message = R"({"format": 1, "sequence": 3, "archives": []})";
    const std::string signature = pair.sign(message);

    EXPECT_TRUE(varnow::is_signed_by(key, message, signature));
    EXPECT_FALSE(varnow::is_signed_by(key, message + "\n", signature));
    std::string flipped = signature;
    // Flipping the lowest bit of one byte keeps the length, so this must be refused by the
    // signature check itself, while the shortened and empty signatures below can already be
    // refused by their size.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(varnow::is_signed_by(key, message, flipped));
    EXPECT_FALSE(varnow::is_signed_by(key, message, signature.substr(0, 63)));
    EXPECT_FALSE(varnow::is_signed_by(key, message, ""));
    // A second pair has a key of its own: a sound signature must not hold under a key that did not
    // make it.
    const varnow::SigningKey other = *varnow::parse_signing_key(varnow::test::SigningKeyPair().public_key_base64());
    EXPECT_FALSE(varnow::is_signed_by(other, message, signature));
}

TEST(Sha256Test, KnownDigestsWholeAndInPieces)
{
    varnow::Sha256 empty;
    EXPECT_EQ(empty.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    varnow::Sha256 pieces;
    // "a" and then "bc" must give the digest of "abc": where the input is cut between updates may
    // not matter.
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    varnow::test::TempDir dir;
    // Larger than one read, so that the pieces meet at a read's edge.
    write_file(dir / "a.bin", std::string(1024 * 1024 + 3, 'a'));
    std::atomic<bool> stop {false};
    varnow::Sha256 whole;
    // The reference digest takes the whole content in one update, to be compared with the one made
    // while reading the file.
    whole.update(read_file(dir / "a.bin"));
    EXPECT_EQ(varnow::sha256_of_file(dir / "a.bin", stop, "stopped"), whole.hex_digest());
    stop = true;
    // EXPECT_THROW sees only the exception's type, so the inner catch compares the message, which
    // is the caller's own text, and throws again.
    EXPECT_THROW(
        {
            try {
                varnow::sha256_of_file(dir / "a.bin", stop, "stopped");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "stopped");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(varnow::sha256_of_file(dir / "missing.bin", stop, "stopped"), std::runtime_error);
}

TEST(ArchiveIndexTest, ReadsFormatOne)
{
    // The first digest is given in upper case and expected back in lower case, the form hex_digest
    // returns, so the two can be compared as plain strings. A size of 0 is accepted.
    const varnow::ArchiveIndex index = varnow::parse_archive_index(R"({
        "format": 1, "sequence": 12, "archives": [
        {"name": "varnow-engine/2.0.0.zip", "size": 123,
         "sha256": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"name": "varnow-launcher/0.0.13.zip", "size": 0,
         "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})");
    EXPECT_EQ(index.sequence, 12u);
    ASSERT_EQ(index.archives.size(), 2u);
    const varnow::ListedArchive& engine = index.archives.at("varnow-engine/2.0.0.zip");
    EXPECT_EQ(engine.size, 123u);
    EXPECT_EQ(engine.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(index.archives.at("varnow-launcher/0.0.13.zip").size, 0u);
}

TEST(ArchiveIndexTest, RefusesWhatIsNotFormatOne)
{
    // The quotes are part of the text, so that it can be pasted in as a complete JSON value.
    const std::string sha = "\"" + std::string(64, 'a') + "\"";
    const std::string entry = R"({"name": "varnow-engine/1.zip", "size": 1, "sha256": )" + sha + "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{"},
        {"a list", "[]"},
        {"no format", R"({"sequence": 1, "archives": []})"},
        {"format 2", R"({"format": 2, "sequence": 1, "archives": []})"},
        {"a negative sequence", R"({"format": 1, "sequence": -1, "archives": []})"},
        {"a sequence as text", R"({"format": 1, "sequence": "1", "archives": []})"},
        {"no archives", R"({"format": 1, "sequence": 1})"},
        {"an archive without a name", R"({"format": 1, "sequence": 1, "archives": [{"size": 1}]})"},
        {"a size with a fraction",
            R"({"format": 1, "sequence": 1, "archives": [{"name": "a.zip", "size": 1.5, "sha256": )" + sha + "}]}"},
        {"a short SHA-256",
            R"({"format": 1, "sequence": 1, "archives": [{"name": "a.zip", "size": 1, "sha256": "ab"}]})"},
        {"a SHA-256 that is not hexadecimal",
            R"({"format": 1, "sequence": 1, "archives": [{"name": "a.zip", "size": 1, "sha256": ")"
                + std::string(64, 'g') + "\"}]}"},
        {"an archive listed twice", R"({"format": 1, "sequence": 1, "archives": [)" + entry + "," + entry + "]}"},
    };
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(varnow::parse_archive_index(json), std::invalid_argument);
    }
}

// A lower number is ignored without an error: recording 5 after 7 leaves 7, and recording 8 then
// raises it.
TEST(CatalogueSequenceTest, OnlyEverRises)
{
    varnow::test::TempDir root;
    // Keeps anything stored under APPDATA inside the temporary folder, away from the user's own
    // profile.
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    const varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program", root / "workspace"}};

    EXPECT_EQ(varnow::highest_catalogue_sequence(storage), 0u);
    varnow::record_catalogue_sequence(storage, 7);
    EXPECT_EQ(varnow::highest_catalogue_sequence(storage), 7u);
    // The stored form is the decimal number and a CR LF line end, nothing else.
    EXPECT_EQ(read_file(varnow::catalogue_sequence_path(storage)), "7\r\n");
    varnow::record_catalogue_sequence(storage, 5);
    EXPECT_EQ(varnow::highest_catalogue_sequence(storage), 7u);
    varnow::record_catalogue_sequence(storage, 8);
    EXPECT_EQ(varnow::highest_catalogue_sequence(storage), 8u);

    write_file(varnow::catalogue_sequence_path(storage), "eight\r\n");
    EXPECT_THROW(varnow::highest_catalogue_sequence(storage), std::runtime_error);
}

// A record that is there but cannot be taken at its word must refuse, not
// count as none: the next catalogue would otherwise write its lower number over it.
TEST(CatalogueSequenceTest, OnlyAMissingRecordCountsAsNone)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path& record)> make;
        std::optional<std::uint64_t> highest;  // nullopt: refused with a message naming the file
        std::string reason;  // in the refusal
        bool needs_permissions = false;  // meaningless for a user who reads every file
    };
    // The bytes are captured by value because the returned function runs later, when the argument
    // no longer exists.
    const auto text = [](std::string bytes) { return [bytes](const fs::path& record) { write_file(record, bytes); }; };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, 0, ""},
        {"a number with its line end", text("7\r\n"), 7, ""},
        {"a number alone", text("12"), 12, ""},
        {"words", text("eight\r\n"), std::nullopt, "is damaged"},
        {"empty", text(""), std::nullopt, "is damaged"},
        {"a number and more than any record holds", text("7\r\n" + std::string(64, ' ')), std::nullopt, "is damaged"},
        {"a folder in its place", [](const fs::path& record) { fs::create_directories(record / "inside"); },
            std::nullopt, "cannot be read"},
        {"unreadable",
            [&](const fs::path& record) {
                // The number itself is good, so only the missing read permission can be the reason
                // for refusing it.
                write_file(record, "9\r\n");
                fs::permissions(record, fs::perms::none);
            },
            std::nullopt, "cannot be read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef _WIN32
        // Root reads a file whatever its permission bits say, so the case would find a usable 9.
        if (c.needs_permissions && ::geteuid() == 0)
            continue;
#else
        // On Windows these permissions only map to the read-only attribute, which does not stop
        // reading.
        if (c.needs_permissions)
            continue;
#endif
        varnow::test::TempDir root;
        varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
        const varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program", root / "workspace"}};
        const fs::path record = varnow::catalogue_sequence_path(storage);
        // The case puts a file or folder directly at the record's path, which needs the parent
        // folder to exist.
        fs::create_directories(record.parent_path());
        c.make(record);

        // A usable record must also take the next number and be rewritten in the usual form: 12
        // becomes "13\r\n", and a missing record, counted as 0, becomes "1\r\n".
        if (c.highest) {
            EXPECT_EQ(varnow::highest_catalogue_sequence(storage), *c.highest);
            varnow::record_catalogue_sequence(storage, *c.highest + 1);
            EXPECT_EQ(read_file(record), std::to_string(*c.highest + 1) + "\r\n");
            continue;
        }
        // The state before the calls, for comparison afterwards. Content is kept only where it can
        // be read, so not for the folder or the unreadable file.
        const fs::file_status before = fs::symlink_status(record);
        const std::optional<std::string> bytes_before = before.type() == fs::file_type::regular && !c.needs_permissions
            ? std::optional(read_file(record))
            : std::nullopt;
        // Reading and recording must both refuse; recording 1 is the call that could overwrite a
        // higher number.
        for (const auto& step : std::vector<std::function<void()>> {
                 [&] { varnow::highest_catalogue_sequence(storage); },
                 [&] { varnow::record_catalogue_sequence(storage, 1); },
             }) {
            try {
                step();
                ADD_FAILURE() << "the record was taken at its word";
            } catch (const std::runtime_error& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find(varnow::path_to_utf8(record)), std::string::npos) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            }
        }
        // For the unreadable file the content cannot be compared, so its type and permissions have
        // to show that no new file took its place.
        EXPECT_EQ(fs::symlink_status(record).type(), before.type());
        EXPECT_EQ(fs::symlink_status(record).permissions(), before.permissions()) << "the record was not replaced";
        if (bytes_before) {
            EXPECT_EQ(read_file(record), *bytes_before);
        }
        // Gives the owner access again before the temporary folder goes away at the end of this
        // round.
        fs::permissions(record, fs::perms::owner_all, fs::perm_options::add);
    }
}

}  // namespace

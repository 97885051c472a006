/*
 * Finds the size and SHA-256 that the server's catalogue lists for an archive, and later holds a
 * file to them. expected_archive comes first; its result, when there is one, goes to
 * require_expected_archive or require_expected_digest. With a signing key every obstacle to
 * finding the entry ends in a TrustError, while without one the catalogue is optional and its
 * absence only means that there is nothing to compare with. `outcome` is the sentence that closes
 * each TrustError's message.
 */
#include "trust/archive_trust.h"

#include "net/bounded_get.h"
#include "net/http_session.h"
#include "trust/catalogue_sequence.h"
#include "trust/sha256.h"
#include "trust/signing_key.h"

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds INDEX_TIMEOUT {8000};

// Many times what a catalogue of every archive ever published needs; a server
// that sends more is not sending a catalogue, and is not read to its end.
constexpr std::uint64_t INDEX_LIMIT = 4 * 1024 * 1024;
// Shown in messages as the size of INDEX_LIMIT, so the two must change together.
const std::string INDEX_LIMIT_TEXT = "4 MiB";
// An Ed25519 signature is 64 raw bytes. A line end after them is let through
// to the signature check, whose refusal says more than a size would.
constexpr std::uint64_t SIGNATURE_LIMIT = 64 + 2;

const std::string CATALOGUE = "The server's catalogue of archives";
const std::string SIGNATURE = "The signature of the server's catalogue of archives";

// The body of `url`, or the reason there is none; `missing` tells a 404 apart,
// `too_large` a body beyond the limit.
struct Fetched {
    // Set exactly when the fetch succeeded, even if the body has no bytes; `failure` is filled in
    // otherwise.
    std::optional<std::string> body;
    std::string failure;
    bool missing = false;
    bool too_large = false;
};

// Turns an error status and the two exceptions below into a Fetched, so that each caller can
// choose between a log line and a TrustError. Any other exception passes through.
Fetched fetch(HttpSession& session, const std::string& url, std::uint64_t limit)
{
    try {
        HttpResponse response = get_bounded(session, url, INDEX_TIMEOUT, limit);
        if (response.status >= 400)
            return {std::nullopt, "the server returned " + std::to_string(response.status), response.status == 404};
        return {std::move(response.body), {}, false};
    } catch (const BodyTooLarge& e) {
        return {std::nullopt, e.what(), false, true};
    } catch (const RequestError& e) {
        return {std::nullopt, e.what(), false};
    }
}

std::optional<ExpectedArchive> listed(const ArchiveIndex& index, const std::string& name)
{
    const auto found = index.archives.find(name);
    if (found == index.archives.end())
        return std::nullopt;
    return ExpectedArchive {name, found->second};
}

// Used when there is no key: problems are logged and give an empty result instead of a throw. A
// 404 is not logged, as a server may have no catalogue, and neither is a catalogue that lacks
// `name`.
std::optional<ExpectedArchive> expected_from_unsigned(HttpSession& session, const ArchiveTrust& trust,
    const std::string& name, const std::function<void(const std::string&)>& log)
{
    const Fetched index = fetch(session, trust.index_url, INDEX_LIMIT);
    if (!index.body) {
        if (index.too_large)
            log(CATALOGUE + " is larger than " + INDEX_LIMIT_TEXT + ", more than any catalogue needs; " + name
                + " is not checked against it.");
        else if (!index.missing)
            log(CATALOGUE + " could not be fetched (" + index.failure + "); " + name + " is not checked against it.");
        return std::nullopt;
    }
    try {
        return listed(parse_archive_index(*index.body), name);
    } catch (const std::invalid_argument& e) {
        log(CATALOGUE + " could not be read (" + e.what() + "); " + name + " is not checked against it.");
        return std::nullopt;
    }
}

// Each step must succeed before the next: fetch the catalogue and its signature, verify, parse,
// compare the sequence number, record it, look up the archive. It either returns a filled result
// or throws.
std::optional<ExpectedArchive> expected_from_signed(HttpSession& session, const ArchiveTrust& trust,
    const SigningKey& key, const StorageLocations& storage, const std::string& name, const std::string& outcome)
{
    const Fetched index = fetch(session, trust.index_url, INDEX_LIMIT);
    // A body that is too large also leaves `body` empty, so this test comes first to give the more
    // exact message.
    if (index.too_large)
        throw TrustError(CATALOGUE + " is larger than " + INDEX_LIMIT_TEXT + ", more than any catalogue needs, so "
            + name + " cannot be checked. " + outcome);
    if (!index.body)
        throw TrustError(
            CATALOGUE + " could not be fetched (" + index.failure + "), so " + name + " cannot be checked. " + outcome);
    const Fetched signature = fetch(session, trust.index_url + ".sig", SIGNATURE_LIMIT);
    if (signature.too_large)
        throw TrustError(
            SIGNATURE + " is larger than the 64 bytes of a signature, so " + name + " cannot be checked. " + outcome);
    if (!signature.body)
        throw TrustError(SIGNATURE + " could not be fetched (" + signature.failure + "), so " + name
            + " cannot be checked. " + outcome);
    // The signature covers the catalogue's bytes as received, so they are verified before parsing.
    // Nothing from an unsigned catalogue can then reach the recorded sequence number.
    if (!is_signed_by(key, *index.body, *signature.body))
        throw TrustError(CATALOGUE + " is not signed with this launcher's key. " + outcome);

    ArchiveIndex parsed;
    try {
        parsed = parse_archive_index(*index.body);
    } catch (const std::invalid_argument& e) {
        throw TrustError(CATALOGUE + " could not be read: " + e.what() + ". " + outcome);
    }
    std::uint64_t highest = 0;
    try {
        highest = highest_catalogue_sequence(storage);
    } catch (const std::runtime_error& e) {
        // The parentheses make a std::string first; e.what() and " " alone are both plain
        // character pointers, which cannot be added.
        throw TrustError(e.what() + (" " + outcome));
    }
    // An equal number passes, since the same catalogue is fetched again until the next
    // publication. With 7 recorded, 7 and 8 are accepted and 6 is refused.
    if (parsed.sequence < highest)
        throw TrustError(CATALOGUE + " is older (number " + std::to_string(parsed.sequence)
            + ") than one accepted before (number " + std::to_string(highest) + "). " + outcome);
    // Recorded before the lookup, so the number counts even if this archive turns out not to be
    // listed. Failing to record is a refusal, because a later call could not then tell that an
    // older catalogue is older.
    try {
        record_catalogue_sequence(storage, parsed.sequence);
    } catch (const std::runtime_error& e) {
        throw TrustError("The number of the server's catalogue of archives could not be recorded ("
            + std::string(e.what()) + "). " + outcome);
    }

    std::optional<ExpectedArchive> expected = listed(parsed, name);
    if (!expected)
        throw TrustError(CATALOGUE + " does not list " + name + ". " + outcome);
    return expected;
}

// Throws, and removes `file`, when it is not the size or `sha256` does not
// give the digest that `expected` lists; the digest is asked for only when the
// size is right.
void require_matching(const fs::path& file, const ExpectedArchive& expected, const std::function<std::string()>& sha256,
    const std::string& outcome)
{
    std::string mismatch;
    // If the size cannot be read, this throws the file system's own error, not a TrustError, and
    // the file is not removed.
    const std::uint64_t size = fs::file_size(file);
    if (size != expected.listed.size)
        mismatch = expected.name + " is " + std::to_string(size) + " bytes, but the server's catalogue lists "
            + std::to_string(expected.listed.size) + ".";
    else if (sha256() != expected.listed.sha256)
        mismatch = expected.name + " does not have the SHA-256 that the server's catalogue lists.";
    if (mismatch.empty())
        return;
    // The error code keeps a failed removal from throwing, so that the mismatch is still what gets
    // reported.
    std::error_code ec;
    fs::remove(file, ec);
    throw TrustError(mismatch + " It may have been tampered with. " + outcome);
}

}  // namespace

std::string archive_index_url(const std::string& engine_downloads_base)
{
    // The base must come without a slash at its end, as one is added here. The signature's address
    // is this one with ".sig" after it.
    return engine_downloads_base + "/_meta/index.json";
}

std::optional<ExpectedArchive> expected_archive(HttpSession& session, const ArchiveTrust& trust,
    const StorageLocations& storage, const std::string& name, const std::function<void(const std::string&)>& log,
    const std::string& outcome)
{
    // Whether a key results decides how strict the rest is. With a key, an empty index address is
    // an error; without one, it quietly gives no expectation.
    const std::optional<SigningKey> key = parse_signing_key(trust.signing_key);
    if (key) {
        if (trust.index_url.empty())
            throw TrustError("No catalogue of archives is known, so " + name + " cannot be checked. " + outcome);
        return expected_from_signed(session, trust, *key, storage, name, outcome);
    }
    if (trust.index_url.empty())
        return std::nullopt;
    return expected_from_unsigned(session, trust, name, log);
}

// Reads the file to compute its digest, but only once its size matches. If the hashing throws, as
// it may when stopped, the exception leaves before the removal and the file stays.
void require_expected_archive(const fs::path& file, const ExpectedArchive& expected, const std::atomic<bool>& stop,
    const std::string& cancel_message, const std::string& outcome)
{
    require_matching(
        file, expected, [&] { return sha256_of_file(file, stop, cancel_message); }, outcome);
}

// For a caller that already has the digest, which saves reading the file again. `sha256` must be
// in lower-case hexadecimal, because it is compared as text with the listed one; "AB…" would count
// as a mismatch and remove the file.
void require_expected_digest(
    const fs::path& file, const ExpectedArchive& expected, const std::string& sha256, const std::string& outcome)
{
    require_matching(
        file, expected, [&] { return sha256; }, outcome);
}

}  // namespace varnow

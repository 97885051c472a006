#pragma once

#include "storage/locations.h"
#include "trust/archive_index.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace varnow {

class HttpSession;

// Where the server's catalogue of archives lies, below its engine downloads
// folder: older launchers, which read that folder's listing for "*.zip"
// links, never look into it.
std::string archive_index_url(const std::string& engine_downloads_base);

// What an install or an update trusts: the server's catalogue of archives, and
// the key that must have signed it. Without a key a catalogue is still read
// and its SHA-256 checked, but its absence is no fault.
struct ArchiveTrust {
    std::string index_url;  // empty: no catalogue is asked for
    std::string signing_key;  // base64 of the Ed25519 public key; empty: none
};

// A refusal to use what the server handed out; the message says why and how
// it ended, and is meant to be shown as it stands.
class TrustError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An archive as the catalogue lists it. `name` is its path below the
// server's downloads folder, such as "varnow-engine/2.0.0.zip".
struct ExpectedArchive {
    std::string name;
    ListedArchive listed;
};

// What the catalogue says `name` must be, or nullopt when there is nothing to
// check it against. With a signing key the catalogue (4 MiB at most) and its
// signature (index.json.sig, 64 raw bytes) must be served, the signature
// valid, its sequence number not lower than the highest accepted before (which
// it then becomes; a record of that which cannot be read refuses) and `name`
// listed; anything else throws TrustError with a message ending in `outcome`
// ("Nothing was installed."). A body beyond its bound is refused without being
// read to its end. Without a key, a catalogue that is not there gives nullopt,
// and one that cannot be fetched or read, or is too large, is a line for `log`
// and nullopt too.
std::optional<ExpectedArchive> expected_archive(HttpSession& session, const ArchiveTrust& trust,
    const StorageLocations& storage, const std::string& name, const std::function<void(const std::string&)>& log,
    const std::string& outcome);

// Throws TrustError, ending in `outcome`, when `file` is not the size or does
// not have the SHA-256 that `expected` lists, and removes it then, so that
// nothing later takes it for the archive. Fails with `cancel_message` once
// `stop` is set.
void require_expected_archive(const std::filesystem::path& file, const ExpectedArchive& expected,
    const std::atomic<bool>& stop, const std::string& cancel_message, const std::string& outcome);

// As require_expected_archive, for a file whose bytes were hashed as they
// arrived: `sha256` is their digest, and the file is not read again.
void require_expected_digest(const std::filesystem::path& file, const ExpectedArchive& expected,
    const std::string& sha256, const std::string& outcome);

}  // namespace varnow

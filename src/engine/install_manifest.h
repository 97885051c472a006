#pragma once

#include "storage/locations.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnow {

// The record of an installed version: what its archive wrote, so that the
// files can be checked later and single damaged ones fetched again. It is
// kept in the data folder, outside the version folder, where the engine never
// sees it and a damaged version folder cannot take it along.
inline constexpr int INSTALL_MANIFEST_FORMAT = 1;

struct ManifestFile {
    std::string path;  // relative to the version folder, "/"-separated, UTF-8
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    // Recorded only for installs from a signed archive (see
    // EngineInstallRequest::record_file_hashes): lower-case hex.
    std::optional<std::string> sha256;
};

struct InstallManifest {
    std::string version;
    std::string archive_url;
    std::uint64_t archive_size = 0;
    std::vector<ManifestFile> files;  // sorted by path
    // The archive was checked against a signed catalogue when it was
    // installed, so the files' SHA-256s stand for the signed bytes. Without
    // it, recorded hashes only show that a file is as it was installed.
    bool signed_catalogue = false;

    bool has_file_hashes() const;
};

// A manifest that is there but cannot be used; the message says why.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a manifest spells a path relative to the version folder.
std::string manifest_path_text(const std::filesystem::path& relative);

// Whether an archive whose directory lists `listed` (archive/zip_extract.h)
// is the one the manifest was made of: the same files with the same sizes and
// CRC-32s.
struct ListedFile;
bool manifest_describes(const InstallManifest& manifest, const std::vector<ListedFile>& listed);

// "<data folder>/manifests/<version>.json". The version must be folder-safe.
std::filesystem::path install_manifest_path(const StorageLocations& storage, const std::string& version);

// Nullopt when there is no file. Throws ManifestError when it cannot be read,
// is not a manifest of a format this program knows, or names a path that
// does not stay inside the version folder.
std::optional<InstallManifest> read_install_manifest(const std::filesystem::path& path);

// Replaces the file atomically, creating its folder. Throws std::system_error
// naming the path on failure.
void write_install_manifest(const std::filesystem::path& path, const InstallManifest& manifest);

// For removing a version, and for an install before its folder is swapped:
// no manifest may outlive the files it describes. A missing one is no error;
// throws std::system_error when it cannot be removed.
void remove_install_manifest(const StorageLocations& storage, const std::string& version);

}  // namespace varnow

/*
 * Builds the manifest of a freshly extracted archive and stores it once the files are in place.
 * Whatever can fail or be cancelled while the manifest is made does so before put_in_place runs,
 * and the exception reaches the caller. After that step, a std::system_error from writing or
 * removing the record only becomes a log line, as the new files are already there.
 */
#include "engine/install_record.h"

#include "archive/zip_extract.h"
#include "engine/file_digest.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

InstallManifest manifest_of_archive(
    const InstallRecording& recording, const fs::path& staged, const std::atomic<bool>& stop)
{
    InstallManifest manifest;
    manifest.version = recording.version;
    manifest.archive_url = recording.url;
    manifest.archive_size = fs::file_size(recording.archive);
    // Without file hashes the flag stays false even for a signed archive, as there would be no
    // SHA-256s for it to vouch for.
    manifest.signed_catalogue = recording.signed_catalogue && recording.file_hashes;
    for (const ListedFile& listed : listed_files(recording.archive)) {
        ManifestFile file {manifest_path_text(listed.relative), listed.size, listed.crc32, std::nullopt};
        if (recording.file_hashes) {
            // Only the hash needs the staged file to be read; the size and CRC-32 come from the
            // archive's directory. No digest is taken to mean that the stop flag ended the
            // reading.
            const std::optional<FileDigest> digest = digest_file(staged / listed.relative, true, {}, stop);
            if (!digest)
                throw std::runtime_error(recording.cancel_message);
            file.sha256 = digest->sha256;
        }
        manifest.files.push_back(std::move(file));
    }
    // The archive's directory has its own order, while manifest_describes needs the manifest's
    // files sorted by path.
    std::sort(manifest.files.begin(), manifest.files.end(),
        [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
    return manifest;
}

void record_installed_files(const InstallRecording& recording, const InstallManifest& manifest)
{
    const fs::path path = install_manifest_path(recording.storage, recording.version);
    try {
        write_install_manifest(path, manifest);
        return;
    } catch (const std::system_error& e) {
        if (recording.log)
            recording.log("Could not record the installed files of " + recording.version + ": " + e.what());
    }
    // Reached only when the write failed. If the removal fails too, the old record stays, and
    // later checks would hold the new files against it, which the log line tells.
    try {
        remove_install_manifest(recording.storage, recording.version);
    } catch (const std::system_error& e) {
        if (recording.log)
            recording.log(std::string(e.what()) + "; it describes the files installed before.");
    }
}

void put_in_place_recorded(const InstallRecording& recording, const fs::path& staged, const std::atomic<bool>& stop,
    const std::function<void()>& put_in_place)
{
    const InstallManifest manifest = manifest_of_archive(recording, staged, stop);
    put_in_place();
    record_installed_files(recording, manifest);
}

}  // namespace varnow

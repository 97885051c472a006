#include "engine/install_record.h"

#include "engine/file_digest.h"
#include "engine/install_manifest.h"
#include "engine/zip_extract.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

InstallManifest manifest_of(const InstallRecording& recording, const fs::path& staged, const std::atomic<bool>& stop)
{
    InstallManifest manifest;
    manifest.version = recording.version;
    manifest.archive_url = recording.url;
    manifest.archive_size = fs::file_size(recording.archive);
    for (const ListedFile& listed : listed_files(recording.archive)) {
        ManifestFile file {manifest_path_text(listed.relative), listed.size, listed.crc32, std::nullopt};
        if (recording.file_hashes) {
            const std::optional<FileDigest> digest = digest_file(staged / listed.relative, true, {}, stop);
            if (!digest)
                throw std::runtime_error(recording.cancel_message);
            file.sha256 = digest->sha256;
        }
        manifest.files.push_back(std::move(file));
    }
    std::sort(manifest.files.begin(), manifest.files.end(),
        [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
    return manifest;
}

}  // namespace

void put_in_place_recorded(const InstallRecording& recording, const fs::path& staged, const std::atomic<bool>& stop,
    const std::function<void()>& put_in_place)
{
    const InstallManifest manifest = manifest_of(recording, staged, stop);
    remove_install_manifest(recording.storage, recording.version);
    put_in_place();
    const fs::path path = install_manifest_path(recording.storage, recording.version);
    try {
        write_install_manifest(path, manifest);
    } catch (const std::system_error& e) {
        if (recording.log)
            recording.log("Could not record the installed files of " + recording.version + ": " + e.what());
    }
}

}  // namespace varnow

/*
 * Compares an installed version with its manifest and sorts the files that differ into changed and
 * missing. The manifest is loaded first, then each listed file is classified by cheap metadata
 * checks and, if those pass, by a digest of its contents. Progress is counted in manifest bytes,
 * and a set stop flag ends the check with an exception carrying the cancel message. Files that the
 * manifest does not list are not looked at.
 */
#include "engine/install_check.h"

#include "engine/file_digest.h"
#include "platform/path_text.h"
#include "versions/version_text.h"

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

enum class FileState { intact, changed, missing };

// A wrong size settles the matter without reading the file, so only files of the listed size cost
// a full read.
FileState file_state(const ManifestFile& file, const fs::path& path, const std::function<void(std::uint64_t)>& on_piece,
    JobEvents& events, const std::string& cancel_message)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // Tested before ec, since a missing path can set ec as well and would otherwise be reported as
    // changed.
    if (status.type() == fs::file_type::not_found)
        return FileState::missing;
    // Extraction writes plain files only, so a link or a folder in a file's
    // place is a change, whatever it leads to.
    if (ec || !fs::is_regular_file(status) || fs::file_size(path, ec) != file.size || ec)
        return FileState::changed;
    std::optional<FileDigest> digest;
    try {
        digest = digest_file(path, file.sha256.has_value(), on_piece, events.stop_flag());
    } catch (const std::system_error& e) {
        // The engine could not read it either.
        events.log(e.what());
        return FileState::changed;
    }
    if (!digest)
        throw std::runtime_error(cancel_message);
    // The size is compared again because the file may have changed since the first look. Without a
    // listed SHA-256 none was computed, so both optionals are empty and compare equal.
    const bool same = digest->size == file.size && digest->crc32 == file.crc32 && digest->sha256 == file.sha256;
    return same ? FileState::intact : FileState::changed;
}

}  // namespace

std::optional<InstallManifest> usable_manifest(
    const StorageLocations& storage, const std::string& version, JobEvents& events)
{
    // Only an install writes a manifest, and it refuses such versions.
    if (!is_folder_safe_version(version))
        return std::nullopt;
    // A manifest that cannot be used is logged and treated like an absent one; exceptions of other
    // types pass through.
    try {
        return read_install_manifest(install_manifest_path(storage, version));
    } catch (const ManifestError& e) {
        events.log(e.what());
        return std::nullopt;
    }
}

InstallCheck check_installed_files(
    const InstallManifest& manifest, const fs::path& version_dir, JobEvents& events, const std::string& cancel_message)
{
    std::uint64_t total = 0;
    for (const ManifestFile& file : manifest.files)
        total += file.size;
    std::uint64_t done = 0;
    events.progress(0, total);
    InstallCheck check {true, {}, {}};
    for (const ManifestFile& file : manifest.files) {
        if (events.stop_flag().load())
            throw std::runtime_error(cancel_message);
        // The file's starting point, from which done is set again afterwards. With 1000 bytes done
        // and a listed size of 500, done becomes 1500 whether the file was missing, read in full
        // or had grown while being read.
        const std::uint64_t before = done;
        const auto on_piece = [&](std::uint64_t piece) {
            done += piece;
            events.progress(done, total);
        };
        switch (file_state(file, version_dir / path_from_utf8(file.path), on_piece, events, cancel_message)) {
        case FileState::intact:
            break;
        case FileState::changed:
            check.changed.push_back(file.path);
            break;
        case FileState::missing:
            check.missing.push_back(file.path);
            break;
        }
        // A file skipped or cut short still counts whole, so the bar ends full.
        done = before + file.size;
        events.progress(done, total);
    }
    return check;
}

InstallCheck verify_install(VerifyRequest request, JobEvents& events)
{
    events.status("Checking " + request.version + "…");
    const std::optional<InstallManifest> manifest = usable_manifest(request.storage, request.version, events);
    // With nothing to compare against, the result is a default InstallCheck, not an error.
    if (!manifest)
        return {};
    return check_installed_files(*manifest, request.storage._engines_dir() / path_from_utf8(request.version), events,
        std::string(VERIFY_CANCELLED));
}

}  // namespace varnow

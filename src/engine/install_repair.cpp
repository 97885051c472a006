#include "engine/install_repair.h"

#include "engine/entry_ranges.h"
#include "engine/file_digest.h"
#include "engine/install_check.h"
#include "engine/streamed_download.h"
#include "engine/zip_extract.h"
#include "net/http_session.h"
#include "net/resume_fields.h"
#include "platform/path_text.h"
#include "storage/product.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds HEAD_TIMEOUT {6000};

const std::string CANCEL_MESSAGE(REPAIR_CANCELLED);

// The repaired files wait beside the installs being staged, on the engines
// folder's volume, so that moving each into place is a rename. Whatever is
// left there goes with the object; only empty parents are removed, as
// another launcher may be installing beside this one.
class RepairStaging {
public:
    RepairStaging(const fs::path& staging, const std::string& version)
        : staging_(staging)
        , repairs_(staging / "repair")
        , staged_(repairs_ / path_from_utf8(version))
    {
        std::error_code ec;
        fs::remove_all(staged_, ec);
    }
    ~RepairStaging()
    {
        std::error_code ec;
        fs::remove_all(staged_, ec);
        for (const fs::path& folder : {repairs_, staging_})
            fs::remove(folder, ec);
    }
    RepairStaging(const RepairStaging&) = delete;
    RepairStaging& operator=(const RepairStaging&) = delete;

    const fs::path& staged() const { return staged_; }

private:
    fs::path staging_;
    fs::path repairs_;
    fs::path staged_;
};

// The archive's size and validator as the server tells them, or nullopt
// when it does not answer the question (the download may still work).
std::optional<HttpResponse> ask_for_archive(const RepairRequest& request, const std::atomic<bool>& stop)
{
    try {
        HttpResponse head = request.session->head(request.url, HEAD_TIMEOUT, &stop);
        if (head.status >= 400 && head.status != 503)
            throw std::runtime_error(
                "Server returned " + std::to_string(head.status) + " for " + request.version + ".zip");
        if (head.status != 200)
            return std::nullopt;
        return head;
    } catch (const RequestError&) {
        if (stop.load())
            throw;
        return std::nullopt;
    }
}

// Downloads the whole archive to the scratch folder, as an install does, and
// extracts the files from it; false when it is not the archive installed from.
bool stage_from_whole_archive(const RepairRequest& request, const InstallManifest& manifest,
    const std::vector<fs::path>& files, const fs::path& target, JobEvents& events)
{
    const fs::path scratch = request.storage._scratch_dir();
    _safe_mkdir(scratch);
    const fs::path archive = scratch / path_from_utf8(download_file_name(ENGINE_NAME, request.version));
    DownloadOptions options;
    options.ceiling = request.download_ceiling;
    options.retry_log = [&events](const std::string& line) { events.log(line); };
    options.retry_status = [&events](const std::string& text) { events.status(text); };
    options.downloading_status = "Downloading " + request.version + "…";
    stream_download(
        *request.session, request.url, archive,
        [&events](std::uint64_t done, std::uint64_t total) { events.progress(done, total); }, events.stop_flag(),
        CANCEL_MESSAGE, options);
    if (fs::file_size(archive) != manifest.archive_size || !manifest_describes(manifest, listed_files(archive)))
        return false;
    extract_zip_files(archive, target, files, events.stop_flag(), CANCEL_MESSAGE);
    return true;
}

// For a signed install the CRC-32 that the extraction checked is not enough:
// only the recorded SHA-256 shows that the bytes are the signed ones.
void check_recorded_hashes(
    const InstallManifest& manifest, const std::vector<std::string>& files, const fs::path& staged, JobEvents& events)
{
    for (const ManifestFile& file : manifest.files) {
        if (!file.sha256 || !std::binary_search(files.begin(), files.end(), file.path))
            continue;
        const std::optional<FileDigest> digest
            = digest_file(staged / path_from_utf8(file.path), true, {}, events.stop_flag());
        if (!digest)
            throw std::runtime_error(CANCEL_MESSAGE);
        if (digest->sha256 != file.sha256)
            throw std::runtime_error("The server sent other bytes for " + file.path
                + " than this version was installed with, so nothing was repaired.");
    }
}

// Creates the folders of `relative`'s parent below `version_dir`, refusing
// to go through a link, as extraction refuses to.
void make_parent_folders(const fs::path& version_dir, const fs::path& relative)
{
    fs::path current = version_dir;
    for (const fs::path& component : relative.parent_path()) {
        current /= component;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(current, ec);
        if (status.type() == fs::file_type::not_found)
            fs::create_directory(current);
        else if (fs::is_symlink(status) || !fs::is_directory(status))
            throw std::runtime_error(
                "Could not repair " + path_to_utf8(relative) + ": " + path_to_utf8(current) + " is not a folder.");
    }
}

void move_into_place(const std::vector<std::string>& files, const fs::path& staged, const fs::path& version_dir)
{
    for (const std::string& file : files) {
        const fs::path relative = path_from_utf8(file);
        make_parent_folders(version_dir, relative);
        const fs::path destination = version_dir / relative;
        std::error_code ec;
        // The link itself goes, never what it leads to.
        if (fs::is_symlink(fs::symlink_status(destination, ec)))
            fs::remove(destination);
        fs::rename(staged / relative, destination, ec);
        if (ec)
            throw std::runtime_error("Could not put " + path_to_utf8(destination) + " in place: " + ec.message());
    }
}

// Stages the files by range where the server allows it, else from the whole
// archive; nullopt when the server's archive is not the one installed from.
std::optional<RepairWay> stage_files(const RepairRequest& request, const InstallManifest& manifest,
    const std::vector<std::string>& files, const fs::path& target, JobEvents& events)
{
    const std::atomic<bool>& stop = events.stop_flag();
    const std::optional<HttpResponse> head = ask_for_archive(request, stop);
    if (head && head->content_length && *head->content_length != manifest.archive_size)
        return std::nullopt;
    std::vector<fs::path> relative;
    for (const std::string& file : files)
        relative.push_back(path_from_utf8(file));

    events.status("Downloading the damaged files of " + request.version + "…");
    if (head && head->content_length && header_value(*head, "Accept-Ranges").value_or("") != "none") {
        const fs::path scratch = request.storage._scratch_dir();
        _safe_mkdir(scratch);
        const EntryRangesRequest ranges {request.session, request.url, manifest.archive_size,
            resume_validator(*head).value_or(""),
            scratch / path_from_utf8(download_file_name(ENGINE_NAME, request.version) + ".repair")};
        switch (stage_by_ranges(ranges, manifest, relative, target, events, CANCEL_MESSAGE)) {
        case RangeFetch::staged:
            return RepairWay::ranges;
        case RangeFetch::other_archive:
            return std::nullopt;
        case RangeFetch::not_served:
            events.log("The server does not serve parts of " + request.version
                + ".zip; downloading the whole archive to repair it.");
            break;
        }
    }
    events.status("Downloading " + request.version + "…");
    if (!stage_from_whole_archive(request, manifest, relative, target, events))
        return std::nullopt;
    return RepairWay::whole_archive;
}

RepairResult reinstall(const RepairRequest& request, JobEvents& events)
{
    RepairResult result;
    result.way = RepairWay::reinstalled;
    result.reinstalled = install_engine_archive(request, events);
    return result;
}

RepairResult repair(const RepairRequest& request, JobEvents& events)
{
    const std::string& version = request.version;
    events.status("Checking " + version + "…");
    const std::optional<InstallManifest> manifest = usable_manifest(request.storage, version, events);
    if (!manifest) {
        events.log("The installed files of " + version + " were not recorded; installing it again.");
        return reinstall(request, events);
    }
    const fs::path version_dir = request.storage._engines_dir() / path_from_utf8(version);
    const InstallCheck check = check_installed_files(*manifest, version_dir, events, CANCEL_MESSAGE);
    std::vector<std::string> files = check.changed;
    files.insert(files.end(), check.missing.begin(), check.missing.end());
    std::sort(files.begin(), files.end());
    if (files.empty())
        return {};

    RepairStaging staging(request.storage._engines_staging_dir(), version);
    const std::optional<RepairWay> way = stage_files(request, *manifest, files, staging.staged(), events);
    if (!way) {
        events.log(
            "The archive of " + version + " on the server is not the one it was installed from; installing it again.");
        return reinstall(request, events);
    }
    check_recorded_hashes(*manifest, files, staging.staged(), events);
    events.status("Repairing " + version + "…");
    // The last point at which a cancel leaves the version as it was.
    if (events.stop_flag().load())
        throw std::runtime_error(CANCEL_MESSAGE);
    move_into_place(files, staging.staged(), version_dir);
    for (const std::string& file : files)
        events.log("Repaired " + version + ": " + file);
    return {*way, files, std::nullopt};
}

}  // namespace

RepairResult repair_install(RepairRequest request, JobEvents& events)
{
    try {
        return repair(request, events);
    } catch (const std::exception&) {
        // A cancel ends the requests, the download, the extraction or the
        // reinstall, each with its own words; the repair says it its way.
        if (events.stop_flag().load())
            throw std::runtime_error(CANCEL_MESSAGE);
        throw;
    }
}

}  // namespace varnow

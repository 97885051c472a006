#include "engine/install_repair.h"

#include "archive/entry_ranges.h"
#include "archive/extract_room.h"
#include "archive/zip_extract.h"
#include "engine/file_digest.h"
#include "engine/files_into_place.h"
#include "engine/install_check.h"
#include "engine/install_record.h"
#include "engine/installed_versions.h"
#include "engine/server_archive_files.h"
#include "net/http_session.h"
#include "net/resume_fields.h"
#include "platform/path_text.h"
#include "platform/tree_removal.h"
#include "storage/product.h"
#include "transfer/streamed_download.h"
#include "versions/version_text.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds HEAD_TIMEOUT {6000};

const std::string CANCEL_MESSAGE(REPAIR_CANCELLED);
const std::string NOTHING_REPAIRED = "Nothing was repaired.";

// The repaired files wait beside the installs being staged, on the engines
// folder's volume, so that moving each into place is a rename; so do the
// files they replace, until all are in place. Whatever is left there goes
// with the object; only empty parents are removed, as another launcher may
// be installing beside this one.
class RepairStaging {
public:
    RepairStaging(const fs::path& staging, const std::string& version)
        : staging_(staging)
        , repairs_(staging / "repair")
        , root_(repairs_ / path_from_utf8(version))
        , staged_(root_ / "new")
        , replaced_(root_ / "old")
    {
        std::error_code ec;
        platform::remove_tree(root_, ec);
    }
    ~RepairStaging()
    {
        std::error_code ec;
        platform::remove_tree(root_, ec);
        for (const fs::path& folder : {repairs_, staging_})
            fs::remove(folder, ec);
    }
    RepairStaging(const RepairStaging&) = delete;
    RepairStaging& operator=(const RepairStaging&) = delete;

    const fs::path& folder() const { return staging_; }
    const fs::path& staged() const { return staged_; }
    const fs::path& replaced() const { return replaced_; }

private:
    fs::path staging_;
    fs::path repairs_;
    fs::path root_;
    fs::path staged_;
    fs::path replaced_;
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

bool serves_ranges(const std::optional<HttpResponse>& head)
{
    return head && head->content_length && header_value(*head, "Accept-Ranges").value_or("") != "none";
}

struct SignatureCheck {
    bool signed_catalogue = false;  // a signed catalogue vouched for the archive
};

// Downloads the whole archive to the scratch folder, as an install does, and
// holds it to the server's catalogue as an install does. A file that fails
// that check is removed by it.
fs::path download_whole_archive(const RepairRequest& request, JobEvents& events, SignatureCheck& check)
{
    const fs::path archive = request.download_path(ENGINE_NAME);
    const std::optional<ExpectedArchive> expected = expected_archive(
        *request.session, request.trust, request.storage, engine_archive_name(request.version),
        [&events](const std::string& line) { events.log(line); }, NOTHING_REPAIRED);
    const DownloadOptions options
        = job_download_options(events, request.download_ceiling, "Downloading " + request.version + "…");
    events.status(options.downloading_status);
    download_archive(request, archive, events, CANCEL_MESSAGE, options);
    if (expected)
        require_expected_archive(archive, *expected, events.stop_flag(), CANCEL_MESSAGE, NOTHING_REPAIRED);
    check.signed_catalogue = expected && !request.trust.signing_key.empty();
    return archive;
}

// Runs `step` on a downloaded archive, which goes when the step fails: a file
// that cannot be opened or is not the one wanted is no use to a later repair.
template <typename Step> auto with_archive(const fs::path& archive, Step&& step)
{
    try {
        return step();
    } catch (...) {
        std::error_code ec;
        fs::remove(archive, ec);
        throw;
    }
}

// Extracts the files from the whole archive; false when it is not the archive
// installed from.
bool stage_from_whole_archive(const RepairRequest& request, const InstallManifest& manifest,
    const std::vector<fs::path>& files, const fs::path& target, JobEvents& events)
{
    SignatureCheck check;
    const fs::path archive = download_whole_archive(request, events, check);
    return with_archive(archive, [&] {
        if (fs::file_size(archive) != manifest.archive_size || !manifest_describes(manifest, listed_files(archive)))
            return false;
        extract_zip_files(archive, target, files, events.stop_flag(), CANCEL_MESSAGE);
        return true;
    });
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

// Whether single entries may be taken from the server: without a signing key
// the manifest's sizes and checksums decide; with one, only SHA-256s that a
// signed catalogue vouched for can.
bool entries_may_be_taken_alone(
    const RepairRequest& request, const InstallManifest& manifest, const std::vector<std::string>& files)
{
    if (request.trust.signing_key.empty())
        return true;
    if (!manifest.signed_catalogue)
        return false;
    return std::all_of(files.begin(), files.end(), [&](const std::string& path) {
        const auto found = std::lower_bound(manifest.files.begin(), manifest.files.end(), path,
            [](const ManifestFile& file, const std::string& wanted) { return file.path < wanted; });
        return found != manifest.files.end() && found->path == path && found->sha256;
    });
}

// Stages the files by range where the server and the trust allow it, else
// from the whole archive; nullopt when the server's archive is not the one
// installed from.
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
    if (!entries_may_be_taken_alone(request, manifest, files)) {
        events.log("The record of " + request.version
            + " holds no signed checksums for the damaged files; downloading the whole archive to repair it.");
    } else if (serves_ranges(head)) {
        const EntryRangesRequest ranges {request.session, request.url, manifest.archive_size,
            resume_validator(*head).value_or(""), repair_download_path(request)};
        const DirectoryCheck installed_from
            = [&manifest](const std::vector<ListedFile>& listed) { return manifest_describes(manifest, listed); };
        switch (stage_by_ranges(ranges, installed_from, relative, target, events, CANCEL_MESSAGE)) {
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
    if (!stage_from_whole_archive(request, manifest, relative, target, events))
        return std::nullopt;
    return RepairWay::whole_archive;
}

// What the user is asked before the server's archive goes over the version:
// `why`, and the files of the version folder that the archive would replace.
RepairResult ask(const RepairRequest& request, const std::string& why, JobEvents& events)
{
    events.status("Checking " + request.version + " on the server…");
    const fs::path version_dir = request.storage._engines_dir() / path_from_utf8(request.version);
    RepairResult result;
    result.way = RepairWay::ask;
    result.question = why;
    for (const std::string& file : server_archive_files(request, events, CANCEL_MESSAGE)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(version_dir / path_from_utf8(file), ec)))
            result.to_replace.push_back(file);
    }
    return result;
}

// Puts every file of the server's archive over the version's, after the user
// agreed to it; the files the archive does not hold stay as they are.
RepairResult replace_from_server(const RepairRequest& request, JobEvents& events)
{
    const std::atomic<bool>& stop = events.stop_flag();
    SignatureCheck check;
    const fs::path archive = download_whole_archive(request, events, check);
    const InstallRecording recording {request.storage, request.version, request.url, archive,
        request.record_file_hashes || check.signed_catalogue, CANCEL_MESSAGE,
        [&events](const std::string& line) { events.log(line); }, check.signed_catalogue};
    const fs::path version_dir = request.storage._engines_dir() / path_from_utf8(request.version);
    RepairStaging staging(request.storage._engines_staging_dir(), request.version);
    const InstallManifest manifest = with_archive(archive, [&] {
        events.status("Extracting…");
        require_room_to_extract(archive, staging.folder());
        extract_zip(archive, staging.staged(), stop, CANCEL_MESSAGE);
        return manifest_of_archive(recording, staging.staged(), stop);
    });
    std::vector<std::string> files;
    for (const ManifestFile& file : manifest.files)
        files.push_back(file.path);
    events.status("Repairing " + request.version + "…");
    if (stop.load())
        throw std::runtime_error(CANCEL_MESSAGE);
    put_files_in_place(files, staging.staged(), version_dir, staging.replaced());
    record_installed_files(recording, manifest);
    events.log("Put the server's archive of " + request.version + " over its folder; files it does not hold stay.");
    RepairResult result;
    result.way = RepairWay::from_server;
    result.repaired = std::move(files);
    result.executable = _best_guess_exe(version_dir);
    return result;
}

RepairResult with_server_archive(const RepairRequest& request, const std::string& why, JobEvents& events)
{
    if (!request.replace_from_server)
        return ask(request, why, events);
    return replace_from_server(request, events);
}

RepairResult repair(const RepairRequest& request, JobEvents& events)
{
    const std::string& version = request.version;
    if (!is_folder_safe_version(version))
        throw std::runtime_error(folder_unsafe_message(version));
    events.status("Checking " + version + "…");
    const std::optional<InstallManifest> manifest = usable_manifest(request.storage, version, events);
    if (!manifest) {
        return with_server_archive(request,
            "The installed files of " + version
                + " were not recorded, so Repair cannot tell which of them came from its archive.",
            events);
    }
    const fs::path version_dir = request.storage._engines_dir() / path_from_utf8(version);
    const InstallCheck check = check_installed_files(*manifest, version_dir, events, CANCEL_MESSAGE);
    std::vector<std::string> files = check.changed;
    files.insert(files.end(), check.missing.begin(), check.missing.end());
    std::sort(files.begin(), files.end());
    if (files.empty())
        return {};

    std::optional<RepairStaging> staging;
    staging.emplace(request.storage._engines_staging_dir(), version);
    const std::optional<RepairWay> way = stage_files(request, *manifest, files, staging->staged(), events);
    if (!way) {
        staging.reset();
        return with_server_archive(
            request, "The archive of " + version + " on the server is not the one it was installed from.", events);
    }
    check_recorded_hashes(*manifest, files, staging->staged(), events);
    events.status("Repairing " + version + "…");
    // The last point at which a cancel leaves the version as it was.
    if (events.stop_flag().load())
        throw std::runtime_error(CANCEL_MESSAGE);
    put_files_in_place(files, staging->staged(), version_dir, staging->replaced());
    for (const std::string& file : files)
        events.log("Repaired " + version + ": " + file);
    RepairResult result;
    result.way = *way;
    result.repaired = std::move(files);
    return result;
}

}  // namespace

RepairResult repair_install(RepairRequest request, JobEvents& events)
{
    try {
        return repair(request, events);
    } catch (const std::exception&) {
        // A cancel ends the requests, the download or the extraction, each
        // with its own words; the repair says it its way.
        if (events.stop_flag().load())
            throw std::runtime_error(CANCEL_MESSAGE);
        throw;
    }
}

}  // namespace varnow

#include "engine/engine_install.h"

#include "archive/arriving_archive.h"
#include "archive/extract_room.h"
#include "archive/zip_end_fetch.h"
#include "archive/zip_extract.h"
#include "engine/install_record.h"
#include "engine/installed_versions.h"
#include "engine/version_folder_swap.h"
#include "net/http_session.h"
#include "net/resume_fields.h"
#include "platform/path_text.h"
#include "platform/tree_removal.h"
#include "storage/product.h"
#include "transfer/partial_download.h"
#include "trust/sha256.h"
#include "versions/version_text.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds PRE_CHECK_TIMEOUT {6000};

const std::string CANCEL_MESSAGE = "Install cancelled.";
const std::string NOTHING_INSTALLED = "Nothing was installed.";

// Throws when the downloaded archive is not the one the server's catalogue
// lists; does nothing when there is no catalogue to go by. `sha256`, when
// known, is the digest of its bytes as they arrived, and the file is then not
// read once more.
void require_listed(const fs::path& archive, const std::optional<ExpectedArchive>& expected,
    const std::optional<std::string>& sha256, const std::atomic<bool>& stop)
{
    if (!expected)
        return;
    if (sha256)
        require_expected_digest(archive, *expected, *sha256, NOTHING_INSTALLED);
    else
        require_expected_archive(archive, *expected, stop, CANCEL_MESSAGE, NOTHING_INSTALLED);
}

// The SHA-256 of the archive's bytes, taken as the download writes them; none
// when they did not all arrive in order.
std::optional<std::string> sha256_as_it_arrives(ArrivingArchive& arriving)
{
    try {
        Sha256 hash;
        if (arriving.read_in_order([&hash](std::string_view bytes) { hash.update(bytes); }))
            return hash.hex_digest();
    } catch (const std::exception&) {
        // Such as libcrypto missing: the check of the finished file says so.
    }
    return std::nullopt;
}

// A failure of the install itself, as opposed to one of the pre-check's request.
class InstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A damaged archive or a failure half-way must not cost the working install:
// the archive is extracted beside it and only a complete folder is swapped in.
// Both sit in the engines folder's staging folder, on the engines folder's own
// volume, so each move is a rename even when the engines folder links to
// another drive. Separate folders for the new and the replaced files keep one
// version's leftovers from ever standing in another's place.
class Staging {
public:
    Staging(
        const fs::path& staging, const std::string& version, InstallRecording recording, const std::atomic<bool>& stop)
        : recording_(std::move(recording))
        , stop_(stop)
        , staging_(staging)
        , extracting_(staging / "extract")
        , replaced_(staging / path_from_utf8(std::string(STAGING_REPLACED_NAME)) / path_from_utf8(version))
        , staged_(extracting_ / path_from_utf8(version))
    {
        discard();
    }
    ~Staging() { remove_empty_folders(); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const fs::path& folder() const { return staging_; }
    const fs::path& staged() const { return staged_; }

    void put_in_place(const fs::path& version_dir)
    {
        put_in_place_recorded(
            recording_, staged_, stop_, [&] { replace_version_folder(staged_, version_dir, replaced_); });
    }

    void discard()
    {
        std::error_code ec;
        platform::remove_tree(staged_, ec);
    }

private:
    // Only empty folders go: another launcher may be installing beside this one.
    void remove_empty_folders()
    {
        std::error_code ec;
        for (const fs::path& folder : {extracting_, replaced_.parent_path(), staging_})
            fs::remove(folder, ec);
    }

    InstallRecording recording_;
    const std::atomic<bool>& stop_;
    fs::path staging_;
    fs::path extracting_;
    fs::path replaced_;
    fs::path staged_;
};

void install_staged(
    const fs::path& archive, const fs::path& version_dir, Staging& staging, const std::atomic<bool>& stop)
{
    try {
        require_room_to_extract(archive, staging.folder());
        extract_zip(archive, staging.staged(), stop, CANCEL_MESSAGE);
        staging.put_in_place(version_dir);
    } catch (...) {
        staging.discard();
        throw;
    }
}

// The archive's end when it is worth extracting while it downloads: the
// server said how large it is, serves ranges of it, and names its version, so
// that the end and the body can be held to one version of the file.
std::optional<FetchedZipEnd> end_to_extract_ahead(const EngineInstallRequest& request,
    const std::optional<HttpResponse>& head, const std::string& validator, const std::atomic<bool>& stop)
{
    if (!head || head->status != 200 || !head->content_length
        || *head->content_length < request.extract_while_downloading_from
        || header_value(*head, "Accept-Ranges").value_or("") == "none" || validator.empty())
        return std::nullopt;
    try {
        return fetch_zip_end(*request.session, request.url, *head->content_length, validator, PRE_CHECK_TIMEOUT, stop);
    } catch (const RequestError&) {
        if (stop.load())
            throw InstallError(CANCEL_MESSAGE);
        return std::nullopt;  // the download will tell what is wrong, if anything
    }
}

// Extracts the archive on threads of its own while the download writes it,
// each entry once its bytes are there. The download stops at a cancel, passed
// on by the extraction's thread, and when the extraction fails for a fault of
// the archive; should what was read turn out not to be the archive that
// arrived, as when the server's file is not the version `validator` whose end
// was fetched, the finished file is extracted once more.
void install_while_downloading(const EngineInstallRequest& request, JobEvents& events, const fs::path& archive,
    const DownloadOptions& options, FetchedZipEnd end, const std::string& validator,
    const std::optional<ExpectedArchive>& expected, const fs::path& version_dir, Staging& staging)
{
    const std::atomic<bool>& stop = events.stop_flag();
    const std::uint64_t size = end.size;
    ArrivingArchive arriving(partial_download_path(archive), archive, size, end.offset, std::move(end.bytes), stop);
    const ArchiveSource source {archive, [&arriving](zip_error* error) { return arriving.open_source(error); },
        [&arriving] { arriving.stop_reading(); }};

    std::exception_ptr extract_failure;
    std::atomic<bool> extraction_failed {false};
    std::atomic<bool> stop_download {false};
    std::jthread extraction([&] {
        try {
            require_room_to_extract(source, staging.folder(), size);
            extract_zip(source, staging.staged(), stop, CANCEL_MESSAGE);
        } catch (...) {
            extract_failure = std::current_exception();
            // A reader that gave up because the download started over or
            // ended, or at a cancel, is no fault of the archive's.
            extraction_failed = !arriving.reading_stopped();
        }
        arriving.wait_until_ended_unless(extraction_failed);
        if (extraction_failed.load() || stop.load())
            stop_download = true;
    });
    // With a catalogue to hold the archive to, its bytes are hashed as they
    // arrive, beside the extraction, rather than read again once it is whole.
    std::optional<std::string> sha256_as_arrived;
    std::jthread hashing;
    if (expected)
        hashing = std::jthread([&] { sha256_as_arrived = sha256_as_it_arrives(arriving); });

    DownloadOptions download_options = options;
    download_options.on_body_start = [&arriving](std::uint64_t offset) { arriving.body_starts(offset); };
    download_options.expected_validator = validator;
    download_options.on_other_version = [&arriving] { arriving.other_archive(); };
    try {
        stream_download(
            *request.session, request.url, archive,
            [&](std::uint64_t done, std::uint64_t total) {
                events.progress(done, total);
                arriving.arrived(done);
            },
            stop_download, CANCEL_MESSAGE, download_options);
    } catch (...) {
        arriving.download_ended();
        extraction.join();
        staging.discard();
        if (extraction_failed.load())
            std::rethrow_exception(extract_failure);
        throw;
    }
    arriving.download_ended();
    events.status("Extracting…");
    extraction.join();
    if (hashing.joinable())
        hashing.join();

    try {
        if (stop.load())
            throw InstallError(CANCEL_MESSAGE);
        const bool read_as_arrived = arriving.read_as_arrived(archive);
        require_listed(archive, expected, read_as_arrived ? sha256_as_arrived : std::nullopt, stop);
        if (!read_as_arrived) {
            staging.discard();
            install_staged(archive, version_dir, staging, stop);
            return;
        }
        if (extract_failure)
            std::rethrow_exception(extract_failure);
        staging.put_in_place(version_dir);
    } catch (...) {
        staging.discard();
        throw;
    }
}

}  // namespace

EngineInstalled install_engine_archive(EngineInstallRequest request, JobEvents& events)
{
    const std::string& version = request.version;
    if (!is_folder_safe_version(version))
        throw InstallError(folder_unsafe_message(version));
    const std::atomic<bool>& stop = events.stop_flag();
    std::optional<HttpResponse> head;
    try {
        head = request.session->head(request.url, PRE_CHECK_TIMEOUT, &stop);
        // A busy server that says when to come back is asked again by the download.
        const bool busy = head->status == 503 && header_value(*head, "Retry-After").has_value();
        if (head->status >= 400 && !busy)
            throw InstallError("Server returned " + std::to_string(head->status) + " for " + version + ".zip");
    } catch (const RequestError&) {
        if (stop.load())
            throw InstallError(CANCEL_MESSAGE);
        // A server that does not answer the check may still serve the archive.
    }

    const std::optional<ExpectedArchive> expected = expected_archive(
        *request.session, request.trust, request.storage, engine_archive_name(version),
        [&events](const std::string& line) { events.log(line); }, NOTHING_INSTALLED);
    // A signed catalogue vouches for the archive's bytes; its manifest keeps
    // that for the files, so that a repair of single files can rely on it.
    const bool vouched_by_signature = expected && !request.trust.signing_key.empty();

    const std::string downloading = "Downloading " + version + "…";
    events.status(downloading);
    const fs::path archive = request.download_path(ENGINE_NAME);
    const fs::path version_dir = request.storage._engines_dir() / path_from_utf8(version);
    const DownloadOptions options = job_download_options(events, request.download_ceiling, downloading);

    try {
        Staging staging(request.storage._engines_staging_dir(), version,
            {request.storage, version, request.url, archive, request.record_file_hashes || vouched_by_signature,
                CANCEL_MESSAGE, [&events](const std::string& line) { events.log(line); }, vouched_by_signature},
            stop);
        const std::string validator = head ? resume_validator(*head).value_or("") : std::string();
        if (std::optional<FetchedZipEnd> end = end_to_extract_ahead(request, head, validator, stop)) {
            install_while_downloading(
                request, events, archive, options, std::move(*end), validator, expected, version_dir, staging);
        } else {
            download_archive(request, archive, events, CANCEL_MESSAGE, options);
            require_listed(archive, expected, std::nullopt, stop);
            events.status("Extracting…");
            install_staged(archive, version_dir, staging, stop);
        }
    } catch (...) {
        // Only an archive that installed is worth keeping: one that could not
        // be opened, extracted or matched with the catalogue would only take
        // room, and a cancelled install leaves nothing of itself. A part kept
        // to be continued has a name of its own and stays.
        std::error_code ec;
        fs::remove(archive, ec);
        throw;
    }
    return {version_dir, _best_guess_exe(version_dir)};
}

}  // namespace varnow

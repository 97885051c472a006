#include "engine/engine_install.h"

#include "engine/disk_space.h"
#include "engine/installed_versions.h"
#include "engine/version_folder_swap.h"
#include "engine/zip_extract.h"
#include "net/http_session.h"
#include "platform/path_text.h"
#include "storage/product.h"
#include "versions/version_text.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds PRE_CHECK_TIMEOUT {6000};

const std::string CANCEL_MESSAGE = "Install cancelled.";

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
void install_staged(const fs::path& archive, const fs::path& version_dir, const fs::path& staging,
    const std::string& version, const std::atomic<bool>& stop)
{
    const fs::path extracting = staging / "extract";
    const fs::path replaced = staging / path_from_utf8(std::string(STAGING_REPLACED_NAME));
    const fs::path staged = extracting / path_from_utf8(version);
    std::error_code ec;
    // Only empty folders go: another launcher may be installing beside this one.
    const auto remove_empty_staging = [&] {
        for (const fs::path& folder : {extracting, replaced, staging})
            fs::remove(folder, ec);
    };
    fs::remove_all(staged, ec);
    require_room_to_extract(archive, staging);
    try {
        extract_zip(archive, staged, stop, CANCEL_MESSAGE);
        replace_version_folder(staged, version_dir, replaced / path_from_utf8(version));
    } catch (...) {
        fs::remove_all(staged, ec);
        remove_empty_staging();
        throw;
    }
    remove_empty_staging();
}

}  // namespace

EngineInstalled install_engine_archive(EngineInstallRequest request, JobEvents& events)
{
    const std::string& version = request.version;
    if (!is_folder_safe_version(version))
        throw InstallError(folder_unsafe_message(version));
    try {
        const HttpResponse head = request.session->head(request.url, PRE_CHECK_TIMEOUT, &events.stop_flag());
        // A busy server that says when to come back is asked again by the download.
        const bool busy = head.status == 503 && header_value(head, "Retry-After").has_value();
        if (head.status >= 400 && !busy)
            throw InstallError("Server returned " + std::to_string(head.status) + " for " + version + ".zip");
    } catch (const RequestError&) {
        if (events.stop_flag().load())
            throw InstallError(CANCEL_MESSAGE);
        // A server that does not answer the check may still serve the archive.
    }

    const std::string downloading = "Downloading " + version + "…";
    events.status(downloading);
    const fs::path scratch = request.storage._scratch_dir();
    _safe_mkdir(scratch);
    const fs::path archive = scratch / path_from_utf8(download_file_name(ENGINE_NAME, version));
    DownloadOptions options;
    options.ceiling = request.download_ceiling;
    options.retry_log = [&events](const std::string& line) { events.log(line); };
    options.retry_status = [&events](const std::string& text) { events.status(text); };
    options.downloading_status = downloading;
    stream_download(
        *request.session, request.url, archive,
        [&events](std::uint64_t done, std::uint64_t total) { events.progress(done, total); }, events.stop_flag(),
        CANCEL_MESSAGE, options);

    events.status("Extracting…");
    const fs::path version_dir = request.storage._engines_dir() / path_from_utf8(version);
    try {
        install_staged(archive, version_dir, request.storage._engines_staging_dir(), version, events.stop_flag());
    } catch (...) {
        // A cancelled install leaves nothing of itself, its download included;
        // after other failures the archive stays, as after an install.
        if (events.stop_flag().load()) {
            std::error_code ec;
            fs::remove(archive, ec);
        }
        throw;
    }
    return {version_dir, _best_guess_exe(version_dir)};
}

}  // namespace varnow

#include "app/launcher_window.h"

#include "engine/disk_space.h"
#include "engine/installed_versions.h"
#include "engine/streamed_download.h"
#include "engine/version_folder_swap.h"
#include "engine/zip_extract.h"
#include "platform/path_text.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "versions/version_text.h"

#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <future>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds PRE_CHECK_TIMEOUT {6000};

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
void install_staged(
    const fs::path& archive, const fs::path& version_dir, const fs::path& staging, const std::string& version)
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
        extract_zip(archive, staged);
        replace_version_folder(staged, version_dir, replaced / path_from_utf8(version));
    } catch (...) {
        fs::remove_all(staged, ec);
        remove_empty_staging();
        throw;
    }
    remove_empty_staging();
}

}  // namespace

void VarnowLauncher::install_selected()
{
    const std::optional<std::string> version = _require_version();
    if (!version)
        return;
    if (run._is_online->load() != OnlineState::online) {
        _dialogs->warning(this,
            QStringLiteral("Offline detected. Connect to the internet (or when servers are back) and try again."));
        return;
    }
    if (run._download_thread && run._download_thread->is_alive()) {
        _dialogs->info(this, QStringLiteral("A download is already in progress."));
        return;
    }

    run._stop_flag->store(false);
    _set_engine_progress_visible(true);
    _set_engine_progress(0.0);
    _set_busy(true);
    _set_engine_status(QStringLiteral("Installing ") + qtext(*version) + QStringLiteral("…"));
    if (ui.install_btn != nullptr)
        ui.install_btn->setText(QStringLiteral("Installing..."));

    DownloadJob job {*version, _servers.engine_archive_url(*version), _storage, run.session, run._stop_flag, _poster,
        this, _download_ceiling};
    run._download_thread = start_background("The install", [job = std::move(job)] { _run_install(job); });
}

void VarnowLauncher::_run_install(const DownloadJob& job)
{
    VarnowLauncher* self = job.window;
    auto post = [&job](std::function<void()> fn) { job.poster->post(std::move(fn)); };
    auto post_status = [&](const std::string& text) { post([self, text] { self->_set_engine_status(qtext(text)); }); };

    try {
        if (!is_folder_safe_version(job.version))
            throw InstallError(folder_unsafe_message(job.version));
        try {
            const HttpResponse head = job.session->head(job.url, PRE_CHECK_TIMEOUT);
            if (head.status >= 400)
                throw InstallError("Server returned " + std::to_string(head.status) + " for " + job.version + ".zip");
        } catch (const RequestError&) {
            // A server that does not answer the check may still serve the archive.
        }

        post_status("Downloading " + job.version + "…");
        const fs::path scratch = job.storage._scratch_dir();
        _safe_mkdir(scratch);
        const fs::path archive = scratch / path_from_utf8(download_file_name(ENGINE_NAME, job.version));
        stream_download(
            *job.session, job.url, archive,
            [&](double fraction) { post([self, fraction] { self->_set_engine_progress(fraction); }); }, *job.stop_flag,
            "Install cancelled.", job.download_ceiling);

        post_status("Extracting…");
        const fs::path version_dir = job.storage._engines_dir() / path_from_utf8(job.version);
        install_staged(archive, version_dir, job.storage._engines_staging_dir(), job.version);

        const std::optional<fs::path> executable = _best_guess_exe(version_dir);
        if (executable) {
            // The configuration belongs to the UI thread: the update runs there
            // while this thread waits. A window that closes first drops the
            // call, which breaks the promise and fails the install.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            const std::string path = path_to_utf8(*executable);
            post([self, done, version = job.version, path] {
                try {
                    self->run.config_state.version_executables.set(version, path);
                    self->run.config_state.active_version = version;
                    self->_write_config();
                    done->set_value();
                } catch (...) {
                    done->set_exception(std::current_exception());
                }
            });
            try {
                finished.get();
            } catch (const std::future_error&) {
                throw InstallError("The launcher closed before the install was recorded.");
            }
            post_status("Installed");
        } else {
            post_status("Installed (exe not found)");
        }
        const bool found = executable.has_value();
        post([self, found] { self->_update_install_button_label(found); });
        post([self] { self->_refresh_versions(); });
    } catch (const std::exception& e) {
        post_status("Install failed");
        const std::string error = e.what();
        post([self, error] { self->_dialogs->error(self, QStringLiteral("Install failed.\n\n") + qtext(error)); });
    }

    post([self] { self->_set_engine_progress(0.0); });
    post([self] { self->_set_engine_progress_visible(false); });
    post([self] { self->_set_busy(false); });
    post([self] { self->_on_version_selected(); });
}

}  // namespace varnow

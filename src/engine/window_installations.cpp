/*
 * Lists the installed versions with their disk use, and removes a version from the disk. The names
 * are shown at once, while a background thread measures one folder after another and posts each
 * size as it becomes known. A removal moves the folder aside first, then drops the install record
 * and the remembered executable, refreshes the selector and the list, and leaves the deletion to
 * another thread.
 */
#include "app/launcher_window.h"

#include "engine/disk_use.h"
#include "engine/install_manifest.h"
#include "engine/installed_versions.h"
#include "engine/version_removal.h"
#include "platform/child_process.h"
#include "platform/path_text.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/installations_list.h"
#include "ui/qt_text.h"
#include "versions/sort_key.h"

namespace fs = std::filesystem;

namespace varnow {

void VarnowLauncher::_refresh_installations()
{
    // Out of view, nothing is walked: the list refreshes when it comes into view.
    if (ui.installations == nullptr || !ui.installations->isVisible())
        return;
    const fs::path engines = _storage._engines_dir();
    std::vector<std::string> versions;
    try {
        versions = sort_by_version_key_descending(_list_installed_versions(engines));
    } catch (const std::exception& e) {
        ui.installations->show_message(
            QStringLiteral("The installed versions cannot be listed.\n\n") + qtext(e.what()));
        return;
    }
    // The worker and the calls it posts share this flag. Once it is true, the rows these sizes
    // were meant for no longer stand, and what is still measured for them is dropped.
    InstallationsList::RowsGone rows_gone = ui.installations->show_versions(versions);
    if (versions.empty())
        return;
    start_background("The disk use of the installed versions",
        [engines, versions = std::move(versions), rows_gone, poster = _poster, self = this] {
            for (const std::string& version : versions) {
                const std::optional<std::uint64_t> bytes = disk_use(engines / path_from_utf8(version), *rows_gone);
                // The flag may have turned true during the walk. The size is then of no use, and
                // the versions left are not measured.
                if (rows_gone->load())
                    return;
                const QString text = bytes ? qtext(size_text(*bytes)) : QStringLiteral("Size unknown");
                // Tested once more when the call runs, as the rows can go between the post and
                // that moment.
                poster->post([self, rows_gone, version, text] {
                    if (!rows_gone->load())
                        self->ui.installations->show_disk_use(version, text);
                });
            }
        });
}

void VarnowLauncher::remove_installed(const std::string& version)
{
    const QString name = qtext(ENGINE_NAME) + QStringLiteral(" ") + qtext(version);
    if (_refused_while_running(version, QStringLiteral("removing it")))
        return;
    // Verify and repair keep their thread in this handle too, so either of them also holds off a
    // removal.
    if (run._download_thread && run._download_thread->is_alive()) {
        _dialogs->info(this, QStringLiteral("A download is in progress. Remove versions once it has ended."));
        return;
    }
    if (!_dialogs->ask_yes_no(this,
            QStringLiteral("Remove ") + name + QStringLiteral("? Its folder and everything in it will be deleted.")))
        return;

    // One rename on this thread takes the version out, so that the selection,
    // the configuration and the list below see it gone at once; the deletion
    // of what may be many gigabytes runs behind.
    const fs::path version_dir = _storage._engines_dir() / path_from_utf8(version);
    fs::path aside;
    try {
        // When this throws, the install record and the configuration have not been touched yet, so
        // the version stays usable. The list is read again to show what is on the disk.
        aside = set_version_folder_aside(version_dir, _storage._engines_staging_dir());
    } catch (const std::exception& e) {
        _dialogs->error(this, QStringLiteral("Could not remove ") + name + QStringLiteral(".\n\n") + qtext(e.what()));
        _refresh_installations();
        return;
    }
    _append_log("Removed " + path_to_utf8(version_dir));
    try {
        remove_install_manifest(_storage, version);
    } catch (const std::exception& e) {
        // A record without its folder describes nothing installed.
        _append_log(e.what());
    }
    // A remembered executable would keep Launch enabled for files that are gone.
    _with_one_config_save([this, &version] {
        run.config_state.version_executables.erase(version);
        _save_config();
        // The version may stay in the selector as a known one. Passing it here keeps it from being
        // chosen again, and the erase above has to come first because this call ends by looking up
        // the executable of the chosen version.
        _refresh_versions(version);
    });
    _refresh_installations();

    // The path is captured by value, since the thread outlives this call.
    start_background("The removal of " + version, [aside, poster = _poster, self = this] {
        try {
            delete_set_aside(aside);
        } catch (const std::exception& e) {
            poster->post([self, error = std::string(e.what())] {
                self->_append_log(error + " The next start of the launcher deletes it.");
            });
        }
    });
}

}  // namespace varnow

/*
 * Fills the version selector and applies its choice to the window. A refresh merges known and
 * installed versions, stores the merged list, picks an entry and then applies it. Applying looks
 * up the executable, remembers one it finds, and sets the path, the install button's label and the
 * launch button. It also saves the active version, which a later refresh falls back on when the
 * selector's own choice no longer serves.
 */
#include "app/launcher_window.h"

#include "engine/installed_versions.h"
#include "platform/child_process.h"
#include "platform/path_text.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "versions/sort_key.h"
#include "versions/utf8_text.h"
#include "versions/version_text.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace varnow {

namespace {
// _selected_version compares the selector's text with this same wording, so the two must change
// together.
const QString NO_VERSION = QStringLiteral("(none)");
const QString EMPTY_VALUE = QStringLiteral("—");

// Keeps the first of equal entries and their order: a, b, a becomes a, b.
std::vector<std::string> without_repeats(std::vector<std::string> versions)
{
    std::vector<std::string> kept;
    for (auto& version : versions) {
        if (std::find(kept.begin(), kept.end(), version) == kept.end())
            kept.push_back(std::move(version));
    }
    return kept;
}
}  // namespace

// Gives nullopt for an empty selector and for the placeholder entry, so that neither is ever taken
// for a version.
std::optional<std::string> VarnowLauncher::_selected_version() const
{
    if (ui.engine_version_combo == nullptr)
        return std::nullopt;
    const std::string text(trim_white_space(utf8(ui.engine_version_combo->currentText())));
    if (text.empty() || text == "(none)")
        return std::nullopt;
    return text;
}

std::optional<std::string> VarnowLauncher::_require_version()
{
    std::optional<std::string> version = _selected_version();
    if (!version)
        _dialogs->info(this, QStringLiteral("Select a version first."));
    return version;
}

// Known versions stay in the list whether or not they are installed. A version passed as gone is
// not taken out either; it is just passed over when an entry is chosen.
void VarnowLauncher::_refresh_versions(const std::optional<std::string>& gone)
{
    std::vector<std::string> merged = run.config_state.known_versions;
    for (auto& installed : _list_installed_versions(_storage._engines_dir()))
        merged.push_back(std::move(installed));
    std::vector<std::string> versions = sort_by_version_key_descending(without_repeats(std::move(merged)));
    run.config_state.known_versions = versions;
    _save_config();

    QStringList entries;
    for (const auto& version : versions)
        entries.push_back(qtext(version));
    if (entries.isEmpty())
        entries.push_back(NO_VERSION);
    // Read before the selector is cleared below, or the user's choice would be lost.
    const QString current = ui.engine_version_combo->currentText().trimmed();

    const std::optional<QString> removed = gone ? std::optional(qtext(*gone)) : std::nullopt;
    // Say the entries are 2.1 and 2.0, and 2.1 is both selected, active and gone. The selector's
    // text and the active version are then turned down, and the first choosable entry, 2.0, is
    // taken. If the gone version is the only entry, it stays chosen.
    const auto choosable = [&](const QString& entry) { return entries.contains(entry) && entry != removed; };
    QString chosen = entries.front();
    // The first refresh skips this and takes the front entry, the highest in the sort order,
    // whatever was active before.
    if (run._did_initial_version_select) {
        if (!current.isEmpty() && choosable(current))
            chosen = current;
        else if (run.config_state.active_version && choosable(qtext(*run.config_state.active_version)))
            chosen = qtext(*run.config_state.active_version);
        else if (const auto first = std::find_if(entries.begin(), entries.end(), choosable); first != entries.end())
            chosen = *first;
    }
    run._did_initial_version_select = true;
    {
        // Filling the selector is not the user picking a version.
        const QSignalBlocker quiet(ui.engine_version_combo);
        ui.engine_version_combo->clear();
        ui.engine_version_combo->addItems(entries);
        ui.engine_version_combo->setCurrentIndex(static_cast<int>(entries.indexOf(chosen)));
    }
    // The signals were blocked while the selector was filled, so the choice has to be applied by
    // hand.
    _on_version_selected();
}

void VarnowLauncher::_on_version_selected()
{
    const std::optional<std::string> version = _selected_version();
    ui.active_value->setText(version ? qtext(*version) : EMPTY_VALUE);

    std::optional<std::string> executable;
    if (version) {
        // A remembered path is shown without a look at the disk; launch_active tests that the file
        // exists before it starts it.
        const std::string* remembered = run.config_state.version_executables.find(*version);
        if (remembered != nullptr && !remembered->empty()) {
            executable = *remembered;
        } else if (is_folder_safe_version(*version)) {
            // Only a folder-safe name can be an installed version: anything else
            // would point the search outside the engines folder.
            if (auto found = _best_guess_exe(_storage._engines_dir() / path_from_utf8(*version))) {
                executable = path_to_utf8(*found);
                // Stored so that the next selection of this version needs no search.
                run.config_state.version_executables.set(*version, *executable);
                _save_config();
            }
        }
    }
    ui.path_value->setText(executable ? qtext(*executable) : EMPTY_VALUE);
    _update_install_button_label(executable.has_value());

    if (version) {
        // With nothing selected, the active version saved earlier is kept.
        run.config_state.active_version = *version;
        _save_config();
    }

    try {
        if (executable) {
            _set_launch_button_running(_engine_runs(*version));
            // Has to follow the call above, which disables the button for a running version.
            ui.launch_btn->setEnabled(true);
        } else {
            ui.launch_btn->setEnabled(false);
        }
    } catch (const std::exception&) {
        // The button's look must never stop a selection from being applied.
    }
}

void VarnowLauncher::_update_install_button_label(bool has_exe)
{
    if (ui.install_btn != nullptr)
        ui.install_btn->setText(has_exe ? QStringLiteral("Update") : QStringLiteral("Install"));
}

}  // namespace varnow

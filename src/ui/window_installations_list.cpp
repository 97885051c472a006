/*
 * Puts the list of installed versions into its settings tab and ties it to the launcher window.
 * The list receives its label and button makers, fonts and actions from here, and each action
 * passes the version it was given to the launcher's method for verifying, repairing or removing.
 */
#include "app/launcher_window.h"

#include "app/guarded.h"
#include "ui/grid_placement.h"
#include "ui/installations_list.h"

#include <QGridLayout>
#include <QPushButton>

namespace varnow {

void VarnowLauncher::_build_installations_list(QWidget* tab)
{
    ui.installations = new InstallationsList(tab,
        {
            .make_label = [this](QWidget* parent, const QString& text, QFont font,
                              const char* tone) { return _make_label(parent, text, std::move(font), tone); },
            .make_button =
                [this](QWidget* parent, const QString& text) {
                    QPushButton* button = _make_button(parent, text, "secondary");
                    // Replaces the size 13 font that _make_button has just set with a smaller one.
                    button->setFont(_font(12, Weight::bold));
                    return button;
                },
            .heading_font = _font(12, Weight::bold),
            .version_font = _font(14, Weight::bold),
            .detail_font = _font(12),
        });
    // The cast needs a tab whose layout is a grid, as _build_main_panel makes it. Row 1 is the
    // stretched row below that tab's button.
    place(static_cast<QGridLayout*>(tab->layout()), ui.installations, 1, 0, "nsew", 16, {6, 16});
    ui.installations->add_action(QStringLiteral("Verify"),
        QStringLiteral("Check the installed files against the record of the install"),
        [this](const std::string& version) {
            // `version` is captured by reference, so it may only be used until this callback
            // returns; work that goes on longer needs its own copy. The two actions below follow
            // the same rule.
            run_guarded("Verifying a version", [this, &version] { verify_installed(version); });
        });
    ui.installations->add_action(QStringLiteral("Repair"),
        QStringLiteral("Put back the files that changed or are missing"), [this](const std::string& version) {
            run_guarded("Repairing a version", [this, &version] { repair_installed(version); });
        });
    ui.installations->add_action(
        QStringLiteral("Remove"), QStringLiteral("Delete this installed version"), [this](const std::string& version) {
            run_guarded("Removing a version", [this, &version] { remove_installed(version); });
        });
    ui.installations->set_on_shown(guarded("Listing the installed versions", [this] { _refresh_installations(); }));
}

}  // namespace varnow

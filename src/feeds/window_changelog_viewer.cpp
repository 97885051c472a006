/*
 * Opens a whole changelog in a viewer window. Both entry points lead to one fetch, which refuses
 * with a warning unless the launcher is online. The download runs in the background and its text
 * is posted back to the window, which then builds the viewer. A failed fetch still opens the
 * viewer, with the placeholder text in it.
 */
#include "app/launcher_window.h"

#include "feeds/changelog_text.h"
#include "ui/dialogs.h"
#include "ui/grid_placement.h"
#include "ui/qt_text.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

namespace varnow {

void VarnowLauncher::_fetch_and_show_changelog(const std::string& version)
{
    _fetch_changelog_and_show(std::string(ENGINE_NAME), version);
}

void VarnowLauncher::_fetch_and_show_changelog_news(const std::string& app_name, const std::string& version)
{
    _fetch_changelog_and_show(app_name, version);
}

// The address is the engine's changelog whatever the app name: the name only
// titles the viewer.
void VarnowLauncher::_fetch_changelog_and_show(const std::string& app_name, const std::string& version)
{
    // Anything but a confirmed online state stops here, so no request is started.
    if (run._is_online->load() != OnlineState::online) {
        _dialogs->warning(this, QStringLiteral("Offline detected. Remote changelog may not be available."));
        return;
    }
    // The captures are taken before the work starts: the address is built here and the session is
    // copied, so the background part reads no window member. It only carries self along for the
    // posted function to use.
    start_background("The changelog fetch",
        [session = run.session, poster = _poster, url = _servers.changelog_url(version), app_name, version,
            self = this] {
            std::string text = fetch_changelog_text(*session, url);
            poster->post(
                [self, version, text = std::move(text), app_name] { self->_show_changelog(version, text, app_name); });
        });
}

void VarnowLauncher::_show_changelog(const std::string& version, const std::string& text, const std::string& app_name)
{
    // A window of its own above the launcher, destroyed when the user closes it.
    auto* viewer = new QDialog(this, Qt::Window);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setObjectName(QStringLiteral("changelog_viewer"));
    viewer->setWindowTitle(QStringLiteral("Changelog — ") + qtext(app_name) + QLatin1Char(' ') + qtext(version));
    viewer->resize(760, 520);
    viewer->setMinimumSize(640, 420);
    QGridLayout* grid = make_grid(viewer);
    grid->setColumnStretch(0, 1);
    // Row 1 holds the text box, so it takes all extra height while the header keeps its own.
    grid->setRowStretch(1, 1);

    QLabel* header = _make_label(viewer,
        qtext(app_name) + QLatin1Char(' ') + qtext(version) + QStringLiteral(" — Changelog"), _font(18, Weight::bold));
    place(grid, header, 0, 0, "w", 18, {18, 10});

    auto* box = new QPlainTextEdit(viewer);
    box->setObjectName(QStringLiteral("changelog_text"));
    box->setAccessibleName(QStringLiteral("Changelog text"));
    box->setAccessibleDescription(QStringLiteral("Escape closes the changelog"));
    box->setFont(_font(13));
    // Four spaces wide in the box's own font, so this has to follow setFont. With a space 8 pixels
    // wide, a tab stop is 32 pixels.
    box->setTabStopDistance(4 * box->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // Set as plain text, so markup in a changelog appears literally.
    box->setPlainText(qtext(text));
    box->setReadOnly(true);
    place(grid, box, 1, 0, "nsew", 18, {0, 18});

    // Modal for the whole application until it closes, as a dialog of the
    // launcher's own window.
    viewer->setWindowModality(Qt::ApplicationModal);
    // Modality must be set before this, as Qt does not apply a change to a window already visible.
    // Unlike exec(), show() returns at once.
    viewer->show();
}

}  // namespace varnow

/*
 * Asks the server's catalogue for the newest launcher version and offers to install it when it is
 * higher than the running one. The fetch and the comparison run on a background thread; log lines
 * and the offer go back to the window through the poster. A yes to the question leads straight
 * into install_launcher_update.
 */
#include "app/launcher_window.h"

#include "net/catalogue_fetch.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "versions/compare_versions.h"

namespace varnow {

namespace {

// The highest version that a catalogue offers, or "" when it lists none.
std::string latest_of(const std::vector<std::string>& ascending)
{
    return ascending.empty() ? std::string() : ascending.back();
}
}  // namespace

void VarnowLauncher::check_launcher_updates(bool silent)
{
    // A silent check ends here without a message or a log line; only one that is not silent warns
    // the user.
    if (run._is_online->load() != OnlineState::online) {
        if (!silent)
            _dialogs->warning(this, QStringLiteral("Offline detected. Cannot check for launcher updates."));
        return;
    }
    // The version and the server addresses are copied into the closure, because the thread
    // outlives this call.
    start_background("The launcher update check",
        [session = run.session, poster = _poster, servers = _servers, current = _launcher_version, silent,
            self = this] {
            auto log
                = [&](std::string line) { poster->post([self, line = std::move(line)] { self->_append_log(line); }); };
            std::string latest;
            try {
                // latest_of takes the last entry, so the result is the highest version only while
                // the catalogue's list is in ascending order.
                latest = latest_of(
                    fetch_catalogue(*session, servers.LAUNCHER_VERSIONS_TXT_URL, servers.LAUNCHER_DOWNLOADS_BASE + "/")
                        .versions);
            } catch (const std::exception& e) {
                log("Could not check launcher updates: " + std::string(e.what()));
                return;
            }
            if (latest.empty()) {
                log("No launcher updates found.");
                return;
            }
            // Two versions without an order end the check here, quietly.
            if (_compare_versions(latest, current) <= 0) {
                log("Launcher up-to-date (v" + current + ").");
                return;
            }
            poster->post([self, latest, silent] { self->_notify_launcher_update(latest, silent); });
        });
}

void VarnowLauncher::_notify_launcher_update(const std::string& latest, bool silent)
{
    const std::string& current = _launcher_version;
    _append_log("Launcher update available: v" + latest + " (current v" + current + ").");
    // Only the question is held back; the log line above is written each time. A question from a
    // check that was not silent counts as well, so later silent checks in this run stay quiet.
    if (silent && run._update_notified_this_run)
        return;
    run._update_notified_this_run = true;
    const QString question = QStringLiteral("An update is available for ") + qtext(APP_NAME)
        + QStringLiteral(".\n\nCurrent: v") + qtext(current) + QStringLiteral("\nLatest: v") + qtext(latest)
        + QStringLiteral("\n\nUpdate now?");
    if (_dialogs->ask_yes_no(this, question))
        install_launcher_update(latest);
}

}  // namespace varnow

// The refresh cycle: what the window does with the status probe's result, and
// the Check for Updates button, which runs every refresh again.

#include "app/launcher_window.h"

#include "ui/dialogs.h"

#include <QPushButton>

namespace varnow {

void VarnowLauncher::_apply_status()
{
    const bool online = run._is_online->load() == OnlineState::online;
    try {
        // A running install keeps its Cancel button, online or not.
        ui.install_btn->setEnabled(
            online || run._job == RunState::Job::engine_install || run._job == RunState::Job::install_check);
        ui.check_updates_btn->setEnabled(true);
    } catch (const std::exception&) {
        // The buttons' states must not stop the cycle.
    }
    if (online) {
        refresh_versions_online(true);
        check_launcher_updates(true);
        populate_engine_changelog_list(true);
        populate_news_list(true);
        return;
    }
    _render_engine_changelog_placeholders(QStringLiteral("Offline — changelog unavailable"));
    _render_news_placeholders(QStringLiteral("Offline — news unavailable"));
    if (!run._offline_notified_this_run) {
        run._offline_notified_this_run = true;
        _dialogs->warning(this,
            QStringLiteral("You appear to be offline (or Varnow servers are unreachable).\n"
                           "Downloads and changelogs may not work."));
    }
}

void VarnowLauncher::check_for_updates()
{
    refresh_status();
    // The probe just started has no result yet: this reads the previous one.
    if (run._is_online->load() != OnlineState::online)
        return;
    refresh_versions_online(false);
    check_launcher_updates(false);
    populate_engine_changelog_list(false);
    populate_news_list(false);
}

}  // namespace varnow

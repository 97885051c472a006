#include "app/launcher_window.h"

#include "net/status_text.h"
#include "ui/dialogs.h"
#include "versions/utf8_text.h"

#include <QPushButton>

#include <chrono>

namespace varnow {

namespace {
constexpr std::chrono::milliseconds STATUS_TIMEOUT {4000};
}  // namespace

void VarnowLauncher::refresh_status()
{
    // The worker holds the session, the flag and the poster, never the window;
    // the window pointer only travels inside the posted call, which runs only
    // while the window lives.
    start_background("The status probe",
        [session = session, online = _is_online, poster = _poster, url = _servers.STATUS_URL, self = this] {
            OnlineState result = OnlineState::offline;
            try {
                const HttpResponse response = require_success(session->get(url, STATUS_TIMEOUT), url);
                const std::string text = body_text(response);
                result = _is_offline_status(trim_white_space(text)) ? OnlineState::offline : OnlineState::online;
            } catch (const RequestError&) {
                result = OnlineState::offline;
            }
            online->store(result);
            poster->post([self] { self->_apply_status(); });
        });
}

void VarnowLauncher::_apply_status()
{
    const bool online = _is_online->load() == OnlineState::online;
    try {
        install_btn->setEnabled(online);
        check_updates_btn->setEnabled(true);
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
    if (!_offline_notified_this_run) {
        _offline_notified_this_run = true;
        _dialogs->warning(this,
            QStringLiteral("You appear to be offline (or Varnow servers are unreachable).\n"
                           "Downloads and changelogs may not work."));
    }
}

void VarnowLauncher::check_for_updates()
{
    refresh_status();
    // The probe just started has no result yet: this reads the previous one.
    if (_is_online->load() != OnlineState::online)
        return;
    refresh_versions_online(false);
    check_launcher_updates(false);
    populate_engine_changelog_list(false);
    populate_news_list(false);
}

}  // namespace varnow

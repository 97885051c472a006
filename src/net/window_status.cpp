#include "app/launcher_window.h"

#include "net/status_text.h"
#include "versions/utf8_text.h"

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
        [session = run.session, online = run._is_online, poster = _poster, url = _servers.STATUS_URL, self = this] {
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

}  // namespace varnow

#include "app/launcher_window.h"

#include "engine/installed_versions.h"
#include "net/catalogue_fetch.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <algorithm>

namespace varnow {

void VarnowLauncher::refresh_versions_online(bool silent)
{
    if (run._is_online->load() != OnlineState::online) {
        if (!silent)
            _dialogs->warning(this, QStringLiteral("Offline detected. Cannot fetch online versions."));
        return;
    }
    _set_engine_status(QStringLiteral("Checking updates…"));
    start_background("The online version refresh",
        [session = run.session, poster = _poster, servers = _servers, silent, self = this] {
            std::vector<std::string> remote;
            try {
                FetchedCatalogue catalogue
                    = fetch_catalogue(*session, servers.ENGINE_VERSIONS_TXT_URL, servers.DOWNLOADS_BASE + "/");
                remote = std::move(catalogue.versions);
                if (catalogue.from_listing)
                    poster->post(
                        [self] { self->_append_log("versions.txt unavailable; used directory parsing fallback."); });
            } catch (const std::exception& e) {
                poster->post([self, error = std::string(e.what())] {
                    self->_append_log("Could not load online versions: " + error);
                });
            }
            poster->post([self, remote = std::move(remote), silent] { self->_apply_online_versions(remote, silent); });
        });
}

void VarnowLauncher::_apply_online_versions(const std::vector<std::string>& remote, bool silent)
{
    std::vector<std::string> known;
    auto add = [&known](const std::string& version) {
        if (std::find(known.begin(), known.end(), version) == known.end())
            known.push_back(version);
    };
    for (const std::string& version : _list_installed_versions(_storage._engines_dir()))
        add(version);
    for (const std::string& version : remote)
        add(version);
    _with_one_config_save([this, &known] {
        run.config_state.known_versions = std::move(known);
        _save_config();
        _refresh_versions();
    });

    if (!remote.empty()) {
        _set_engine_status(QString::number(remote.size()) + QStringLiteral(" version(s) available"));
    } else {
        _set_engine_status(QStringLiteral("No versions found"));
        if (!silent)
            _dialogs->info(
                this, QStringLiteral("No online versions were found (versions.txt was empty or unavailable)."));
    }
    populate_engine_changelog_list(true);
    populate_news_list(true);
}

}  // namespace varnow

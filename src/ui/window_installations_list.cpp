#include "app/launcher_window.h"

#include "app/guarded.h"
#include "ui/grid_placement.h"
#include "ui/installations_list.h"

#include <QGridLayout>

namespace varnow {

void VarnowLauncher::_build_installations_list(QWidget* tab)
{
    ui.installations = new InstallationsList(tab,
        {
            .heading_font = _font(12, Weight::bold),
            .version_font = _font(14, Weight::bold),
            .detail_font = _font(12),
            .button_font = _font(12, Weight::bold),
        });
    place(static_cast<QGridLayout*>(tab->layout()), ui.installations, 1, 0, "nsew", 16, {6, 16});
    ui.installations->add_action(QStringLiteral("Remove"), [this](const std::string& version) {
        run_guarded("Removing a version", [this, &version] { remove_installed(version); });
    });
    ui.installations->set_on_shown(guarded("Listing the installed versions", [this] { _refresh_installations(); }));
}

}  // namespace varnow

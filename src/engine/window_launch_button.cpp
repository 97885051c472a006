#include "app/launcher_window.h"

#include <QPushButton>
#include <QStyle>

namespace varnow {

// The running look keeps the button's command: pressing it after a re-selection
// (which enables it) answers that the version is already running.
void VarnowLauncher::_set_launch_button_running(bool running, const std::optional<std::string>&)
{
    if (launch_btn == nullptr)
        return;
    launch_btn->setText(running ? QStringLiteral("Running") : QStringLiteral("Launch"));
    launch_btn->setProperty("role", running ? QStringLiteral("disabled") : QStringLiteral("success"));
    launch_btn->style()->unpolish(launch_btn);
    launch_btn->style()->polish(launch_btn);
    launch_btn->setEnabled(!running);
}

}  // namespace varnow

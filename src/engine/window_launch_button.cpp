#include "app/launcher_window.h"

#include <QPushButton>
#include <QStyle>

namespace varnow {

// The running look keeps the button's command: pressing it after a re-selection
// (which enables it) answers that the version is already running.
void VarnowLauncher::_set_launch_button_running(bool running, const std::optional<std::string>&)
{
    if (ui.launch_btn == nullptr)
        return;
    ui.launch_btn->setText(running ? QStringLiteral("Running") : QStringLiteral("Launch"));
    ui.launch_btn->setProperty("role", running ? QStringLiteral("disabled") : QStringLiteral("success"));
    ui.launch_btn->style()->unpolish(ui.launch_btn);
    ui.launch_btn->style()->polish(ui.launch_btn);
    ui.launch_btn->setEnabled(!running);
}

}  // namespace varnow

#include "app/launcher_main.h"

#include "app/launcher_window.h"
#include "platform/process_setup.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <QApplication>

#include <exception>

namespace varnow {

void run_launcher(int argc, char** argv, LauncherSetup setup, const std::function<void(VarnowLauncher&)>& on_shown)
{
    platform::prepare_process();
    QApplication app(argc, argv);
    // The window's destruction, not the hiding of the last window, ends the run.
    QApplication::setQuitOnLastWindowClosed(false);

    std::shared_ptr<Dialogs> dialogs = setup.dialogs;
    VarnowLauncher* window = nullptr;
    try {
        window = new VarnowLauncher(std::move(setup));
    } catch (const std::exception& e) {
        dialogs->error(nullptr, qtext(APP_NAME) + QStringLiteral(" could not start.\n\n") + qtext(e.what()));
        platform::exit_now(1);
    }
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    window->show();
    if (on_shown)
        on_shown(*window);
    platform::exit_now(QApplication::exec());
}

}  // namespace varnow

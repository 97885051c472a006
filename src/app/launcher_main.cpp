#include "app/launcher_main.h"

#include "app/background.h"
#include "app/launcher_window.h"
#include "platform/process_setup.h"
#include "storage/leftovers.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <optional>

namespace varnow {

namespace {

// Takes this launcher's presence on its data folder and removes what jobs of
// ended launchers left there. A thread of its own keeps a large removal, or
// another launcher's start, from delaying the window; a failure is a log line.
void remove_leftovers_in_background(VarnowLauncher& window, std::shared_ptr<std::optional<DataFolderLock>> presence)
{
    start_background("The removal of leftovers",
        [storage = window.storage(), poster = window.ui_poster(), window = &window, presence] {
            const auto log
                = [&](const std::string& line) { poster->post([window, line] { window->_append_log(line); }); };
            try {
                presence->emplace(remove_leftovers_at_start(storage, log));
            } catch (const std::exception& e) {
                log(std::string("Could not remove the leftovers of earlier runs: ") + e.what());
            }
        });
}

}  // namespace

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
    // Never released: the process's end lets go of the presence.
    auto presence = std::make_shared<std::optional<DataFolderLock>>();
    window->show();
    remove_leftovers_in_background(*window, presence);
    if (on_shown)
        on_shown(*window);
    platform::exit_now(QApplication::exec());
}

}  // namespace varnow

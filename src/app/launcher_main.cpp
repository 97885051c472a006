#include "app/launcher_main.h"

#include "app/background.h"
#include "app/instance_channel.h"
#include "app/launcher_window.h"
#include "app/single_instance.h"
#include "platform/process_setup.h"
#include "storage/leftovers.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <QApplication>
#include <QPointer>

#include <exception>
#include <filesystem>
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

[[noreturn]] void cannot_start(Dialogs& dialogs, const std::exception& e)
{
    dialogs.error(nullptr, qtext(APP_NAME) + QStringLiteral(" could not start.\n\n") + qtext(e.what()));
    platform::exit_now(1);
}

}  // namespace

void run_launcher(int argc, char** argv, LauncherSetup setup, const std::function<void(VarnowLauncher&)>& on_shown)
{
    platform::prepare_process();
    QApplication app(argc, argv);
    // The window's destruction, not the hiding of the last window, ends the run.
    QApplication::setQuitOnLastWindowClosed(false);

    std::shared_ptr<Dialogs> dialogs = setup.dialogs;
    // Taken before the window exists, which writes config.json at once: only
    // the launcher that holds the data folder writes there.
    std::optional<InstanceLock> instance;
    std::filesystem::path data_dir;
    try {
        data_dir = setup.storage._data_dir();
        instance.emplace(become_the_launcher(data_dir, *setup.platform, *dialogs));
    } catch (const std::exception& e) {
        cannot_start(*dialogs, e);
    }
    // Listening before the window is built lets a second start connect at
    // once and wait for the answer, which comes when the event loop runs.
    FrontRequests front_requests;
    const std::optional<std::string> channel_error = front_requests.listen(instance_channel_name(data_dir));

    VarnowLauncher* window = nullptr;
    try {
        window = new VarnowLauncher(std::move(setup));
    } catch (const std::exception& e) {
        cannot_start(*dialogs, e);
    }
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    if (channel_error)
        window->_append_log("Other starts of the launcher cannot reach this one: " + *channel_error);
    front_requests.on_request([window = QPointer<VarnowLauncher>(window)] {
        if (!window || !bring_to_front(*window))
            return false;
        window->_append_log("The launcher was started again; this window came to the front.");
        return true;
    });
    // Never released: the process's end lets go of the presence.
    auto presence = std::make_shared<std::optional<DataFolderLock>>();
    window->show();
    remove_leftovers_in_background(*window, presence);
    if (on_shown)
        on_shown(*window);
    const int status = QApplication::exec();
    // The configuration is written no more: a launcher started now, such as
    // the one an updater starts once this process has ended, may take over
    // without waiting for the system to release the slot at the process's end.
    front_requests.close();
    instance.reset();
    platform::exit_now(status);
}

}  // namespace varnow

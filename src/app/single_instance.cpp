/*
 * Keeps one launcher per data folder and has a second start bring the first one forward. A start
 * alternates between trying the lock and asking its holder to show itself, until it gets the lock,
 * gets a final answer or runs out of time; of these, only getting the lock returns to the caller.
 * bring_to_front raises a given window and reports whether it could.
 */
#include "app/single_instance.h"

#include "app/instance_channel.h"
#include "platform/process_setup.h"
#include "storage/product.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

#include <QString>
#include <QWidget>

#include <cstdio>
#include <optional>
#include <thread>

namespace varnow {

namespace {

// Between two tries while the other launcher is starting (not yet listening)
// or ending (no longer answering but still holding the slot).
constexpr std::chrono::milliseconds RETRY_PAUSE {50};

// The command, such as an install, may run for long: this start neither waits
// for it nor runs beside it.
[[noreturn]] void command_is_running(Dialogs& dialogs)
{
    std::fputs(
        "A command of the launcher is using this data folder; start the launcher again when it has ended.\n", stderr);
    dialogs.error(nullptr,
        qtext(APP_NAME)
            + QStringLiteral(" is running a command (such as an install from the command line) on its data "
                             "folder.\n\nStart it again when the command has ended."));
    platform::exit_now(1);
}

}  // namespace

InstanceLock become_the_launcher(const std::filesystem::path& data_dir, platform::Platform& platform, Dialogs& dialogs)
{
    const QString channel = instance_channel_name(data_dir);
    // One deadline covers every try and is passed to each request as well, so a slow answer uses
    // up the same 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_WAIT;
    for (;;) {
        // Tried again on every round, so this start takes over once a round finds the folder
        // released.
        if (std::optional<InstanceLock> lock = InstanceLock::try_take(data_dir))
            return std::move(*lock);
        const FrontAnswer answer = ask_to_come_to_front(channel, platform, deadline);
        if (answer == FrontAnswer::in_front) {
            std::puts("Another launcher is running; bringing it to the front.");
            platform::exit_now(0);
        }
        if (answer == FrontAnswer::busy)
            command_is_running(dialogs);
        // Checked after the tries, so the lock and the holder are each asked at least once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    std::fputs("Another launcher is running on this data folder but did not answer; this one ends without "
               "changing anything.\n",
        stderr);
    dialogs.error(nullptr,
        qtext(APP_NAME)
            + QStringLiteral(" is already running but does not respond.\n\nIf it stays that way, end it and start ")
            + qtext(APP_NAME) + QStringLiteral(" again."));
    platform::exit_now(1);
}

bool bring_to_front(QWidget& window)
{
    if (window.isHidden())
        return false;
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
    return true;
}

}  // namespace varnow

// One install through the real window, as bench/install/run.sh times it: the
// window starts against the given server, waits until it is online, installs
// version 9.9.9 and ends once the status reads "Installed". Meanwhile it
// measures the longest gap between ticks of a 5 ms timer on the UI thread (how
// long the event loop was ever blocked) and the process's peak resident
// memory against the idle window's, and prints both on one line:
//   stall_ms=N idle_rss_kib=N peak_rss_kib=N above_idle_kib=N
// Data lives under APPDATA, which the caller points at an empty folder, or at
// the folder of a launcher killed during an install, whose download the
// install then continues.
//
// With --cancel-at BYTES it presses the Install button (which reads "Cancel"
// meanwhile) once the partial download holds BYTES, ends when the status reads
// "Install cancelled." and adds to the line how long that took:
//   ... cancel_ms=N
#include "app/launcher_setup.h"
#include "app/launcher_window.h"
#include "platform/platform.h"
#include "support/window_probe.h"
#include "ui/printed_dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

using varnow::test::probe;

namespace {

constexpr const char* VERSION = "9.9.9";
constexpr int TICK_MS = 5;
constexpr int ONLINE_LIMIT_MS = 30000;
constexpr int INSTALL_LIMIT_MS = 600000;

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or -1 where there is none.
long status_kib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

[[noreturn]] void give_up(const char* what)
{
    std::fprintf(stderr, "install_probe: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool cancels = argc == 5 && std::string(argv[3]) == "--cancel-at";
    if (argc != 3 && !cancels) {
        std::fprintf(stderr, "usage: %s SERVER_BASE CA_BUNDLE [--cancel-at BYTES]\n", argv[0]);
        return 2;
    }
    const std::uintmax_t cancel_at = cancels ? std::strtoull(argv[4], nullptr, 10) : 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray appdata = qgetenv("APPDATA");
    if (appdata.isEmpty())
        give_up("APPDATA must name an empty folder for the launcher's data");
    QApplication app(argc, argv);

    const std::filesystem::path data_root(appdata.toStdString());
    varnow::LauncherSetup setup {varnow::StorageLocations({data_root / "no-package", data_root}), argv[1], argv[2],
        std::make_shared<varnow::PrintedDialogs>(stderr), varnow::platform::make_system_platform()};
    // On the heap as the program has it: the window may schedule its own deletion.
    auto* const owned = new varnow::VarnowLauncher(std::move(setup));
    varnow::VarnowLauncher& window = *owned;
    window.show();

    QElapsedTimer clock;
    clock.start();
    // The first version refresh must be over before a version is chosen, or its
    // result would replace the choice.
    while (!(probe(window).run._is_online->load() == varnow::OnlineState::online
        && (probe(window).ui.engine_status->text() == QStringLiteral("No versions found")
            || probe(window).ui.engine_status->text().endsWith(QStringLiteral("available"))))) {
        if (clock.elapsed() > ONLINE_LIMIT_MS)
            give_up("the server did not show as online");
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    probe(window).run.config_state.known_versions = {VERSION};
    probe(window)._refresh_versions();
    if (probe(window)._selected_version() != std::optional<std::string>(VERSION))
        give_up("version 9.9.9 could not be selected");
    QApplication::processEvents();

    const long idle_rss = status_kib("VmRSS");
    qint64 longest_gap = 0;
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    // Where the longest gap ended, to tell what the UI thread was busy with.
    qint64 longest_gap_end = 0;
    QString status_after_longest_gap;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (since_tick.elapsed() > longest_gap) {
            longest_gap = since_tick.elapsed();
            longest_gap_end = clock.elapsed();
            status_after_longest_gap = probe(window).ui.engine_status->text();
        }
        since_tick.restart();
    });

    const std::filesystem::path partial = data_root / "Varnow Launcher" / "tmp" / "VarnowEngine-9.9.9.zip.part";
    QElapsedTimer since_cancel;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString status = probe(window).ui.engine_status->text();
        std::error_code ec;
        if (cancels && !since_cancel.isValid() && std::filesystem::file_size(partial, ec) >= cancel_at && !ec) {
            since_cancel.start();
            probe(window).ui.install_btn->click();
        }
        if (cancels && status == QStringLiteral("Install cancelled."))
            app.quit();
        else if (cancels && status == QStringLiteral("Installed"))
            give_up("the install ended before the cancel");
        else if (status == QStringLiteral("Installed"))
            app.quit();
        else if (status.startsWith(QStringLiteral("Install failed"))
            || status == QStringLiteral("Installed (exe not found)"))
            give_up(qPrintable(QStringLiteral("the install ended with: ") + status));
        else if (clock.elapsed() > INSTALL_LIMIT_MS)
            give_up("the install did not end in time");
    });

    clock.restart();
    since_tick.start();
    ticker.start(TICK_MS);
    watch.start(20);
    QTimer::singleShot(0, &window, [&] { window.install_selected(); });
    app.exec();

    // The stall is the gap less the period the timer waits on purpose.
    const long stall_ms = static_cast<long>(std::max<qint64>(0, longest_gap - TICK_MS));
    const long peak_rss = status_kib("VmHWM");
    std::fprintf(stderr, "install_probe: the longest gap, %lld ms, ended %lld ms into the install, status \"%s\"\n",
        static_cast<long long>(longest_gap), static_cast<long long>(longest_gap_end),
        qPrintable(status_after_longest_gap));
    std::printf("stall_ms=%ld idle_rss_kib=%ld peak_rss_kib=%ld above_idle_kib=%ld", stall_ms, idle_rss, peak_rss,
        peak_rss - idle_rss);
    if (cancels)
        std::printf(" cancel_ms=%lld", static_cast<long long>(since_cancel.elapsed()));
    std::printf("\n");
    std::fflush(stdout);
    std::_Exit(0);
}

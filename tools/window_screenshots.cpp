// Writes a screenshot of each face of the launcher window (engine card, SDK card,
// news, settings) for people to look at, and of the changelog viewer when the
// server answers. The window is the real one, built offscreen with a
// throw-away data folder, and talks to the server it was built for: against
// the demo site of scripts/run the engine card and the news show their
// changelog cards.
//
//   window_screenshots OUTPUT_DIR [SCALE]
#include "app/launcher_window.h"
#include "support/window_probe.h"
#include "ui/printed_dialogs.h"

#include "versions/compare_versions.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

using varnow::test::probe;

namespace {

// Runs the event loop until `done` holds or ten seconds have passed.
void settle_until(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

// Awaits the first status probe and, when the server is online, the catalogue
// and every changelog excerpt. True when online.
bool settle(varnow::VarnowLauncher& window)
{
    settle_until([&] {
        switch (probe(window).run._is_online->load()) {
        case varnow::OnlineState::undetermined:
            return false;
        case varnow::OnlineState::offline:
            return true;
        case varnow::OnlineState::online:
            break;
        }
        if (probe(window).ui.engine_status->text().endsWith(QStringLiteral("…")))
            return false;
        // The lists say "Checking for updates…" until the first rebuild and
        // "Loading…" on each card until its excerpt arrives.
        const auto labels = window.findChildren<QLabel*>();
        return std::none_of(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->text() == QStringLiteral("Loading…")
                || label->text() == QStringLiteral("Checking for updates…");
        });
    });
    return probe(window).run._is_online->load() == varnow::OnlineState::online;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [SCALE]\n", argv[0]);
        return 2;
    }
    const QString scale = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", scale.toLatin1());
    QApplication app(argc, argv);

    QTemporaryDir appdata;
    if (!appdata.isValid() || !qputenv("APPDATA", QFile::encodeName(appdata.path()))) {
        std::fprintf(stderr, "cannot make a temporary data folder\n");
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // Message boxes (the offline warning, say) would block the tool: print them instead.
    varnow::LauncherSetup setup = varnow::LauncherSetup::production();
    setup.dialogs = std::make_shared<varnow::PrintedDialogs>(stderr);
    varnow::VarnowLauncher window(std::move(setup));
    window.show();
    const bool online = settle(window);

    const std::vector<std::pair<QString, std::function<void()>>> faces = {
        {QStringLiteral("engine"), [&] { probe(window)._select_app(QStringLiteral("engine")); }},
        {QStringLiteral("sdk"), [&] { probe(window)._select_app(QStringLiteral("sdk")); }},
        {QStringLiteral("news"), [&] { probe(window)._set_main_view(QStringLiteral("news")); }},
        {QStringLiteral("settings"), [&] { probe(window)._set_main_view(QStringLiteral("settings")); }},
    };
    const QString suffix = scale == QStringLiteral("1") ? QString() : QStringLiteral("@") + scale + QStringLiteral("x");
    for (const auto& [name, show_face] : faces) {
        show_face();
        QApplication::processEvents();
        const QString path = output.filePath(name + suffix + QStringLiteral(".png"));
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    if (online && !probe(window).run.config_state.known_versions.empty()) {
        probe(window)._fetch_and_show_changelog(
            varnow::sort_newest_first(probe(window).run.config_state.known_versions).front());
        QWidget* viewer = nullptr;
        settle_until([&] {
            viewer = window.findChild<QDialog*>(QStringLiteral("changelog_viewer"));
            return viewer != nullptr;
        });
        const QString path = output.filePath(QStringLiteral("changelog") + suffix + QStringLiteral(".png"));
        if (viewer == nullptr || !viewer->grab().save(path)) {
            std::fprintf(stderr, "cannot show the changelog viewer or write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    std::fflush(stdout);
    std::_Exit(0);
}

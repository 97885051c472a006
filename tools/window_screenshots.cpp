// Writes a screenshot of each face of the launcher window (engine card, SDK card,
// news, settings) for people to look at. The window is the real one, built
// offscreen with a throw-away data folder.
//
//   window_screenshots OUTPUT_DIR [SCALE]
#include "app/launcher_window.h"
#include "ui/printed_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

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
    QApplication::processEvents();

    const std::vector<std::pair<QString, std::function<void()>>> faces = {
        {QStringLiteral("engine"), [&] { window._select_app(QStringLiteral("engine")); }},
        {QStringLiteral("sdk"), [&] { window._select_app(QStringLiteral("sdk")); }},
        {QStringLiteral("news"), [&] { window._set_main_view(QStringLiteral("news")); }},
        {QStringLiteral("settings"), [&] { window._set_main_view(QStringLiteral("settings")); }},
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
    std::fflush(stdout);
    std::_Exit(0);
}

// A second reference for the launcher's start-up: the bare window with one
// line of text in the launcher's font, picked as the launcher picks it. The
// difference from the bare window is what showing any text at all costs: the
// font database, the font files and the first shaped and drawn glyphs.
#include "first_paint_exit.h"

#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    const varnow::bench::ProbeOptions options = varnow::bench::parse_probe_options(argc, argv);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(980, 560);
    QFont font(varnow::_pick_font_family(varnow::PREFERRED_FONT_FAMILIES));
    font.setPixelSize(16);
    font.setBold(true);
    auto* line = new QLabel(QStringLiteral("Varnow Launcher"), &window);
    line->setFont(font);
    line->setGeometry(36, 36, 300, 30);
    varnow::bench::exit_after_first_paint(window, options);
    window.show();
    return QApplication::exec();
}

// The reference for the launcher's start-up: the least a Qt Widgets program
// does to put a window of the launcher's size on screen.
#include "first_paint_exit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    const varnow::bench::ProbeOptions options = varnow::bench::parse_probe_options(argc, argv);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(980, 560);
    varnow::bench::exit_after_first_paint(window, options);
    window.show();
    return QApplication::exec();
}

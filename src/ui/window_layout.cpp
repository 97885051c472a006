#include "app/launcher_window.h"

#include "storage/product.h"
#include "ui/qt_text.h"

#include <QGridLayout>
#include <QLabel>
#include <QWidget>

namespace varnow {

void VarnowLauncher::_build_ui()
{
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    version_label = new QLabel(central);
    version_label->setTextFormat(Qt::PlainText);
    grid->addWidget(version_label, 1, 0, Qt::AlignRight);
    setCentralWidget(central);
}

void VarnowLauncher::_add_version_label()
{
    if (version_label != nullptr)
        version_label->setText(QStringLiteral("v") + qtext(LAUNCHER_VERSION));
}

}  // namespace varnow

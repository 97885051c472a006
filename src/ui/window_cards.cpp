#include "app/launcher_window.h"

#include "app/guarded.h"
#include "storage/product.h"
#include "ui/detail_row.h"
#include "ui/grid_placement.h"
#include "ui/icon_label.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"
#include "ui/selector_box.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace varnow {

namespace {
const QString NO_VERSION = QStringLiteral("(none)");
const QString EMPTY_VALUE = QStringLiteral("—");

QFrame* make_card(QWidget* parent, const char* name)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QLatin1String(name));
    card->setProperty("role", QStringLiteral("card"));
    return card;
}

QFrame* make_transparent_frame(QWidget* parent, int weighted_columns)
{
    auto* frame = new QFrame(parent);
    frame->setProperty("role", QStringLiteral("transparent"));
    QGridLayout* grid = make_grid(frame);
    for (int column = 0; column < weighted_columns; ++column)
        grid->setColumnStretch(column, 1);
    return frame;
}

QGridLayout* grid_of(QWidget* frame)
{
    return static_cast<QGridLayout*>(frame->layout());
}

// A card's version selector, Install and Launch buttons, side by side.
void place_controls_row(QFrame* row, QWidget* selector, QWidget* install, QWidget* launch)
{
    place(grid_of(row), selector, 0, 0, "we", {0, 10}, {0, 8});
    place(grid_of(row), install, 0, 1, "we", {0, 10}, {0, 8});
    place(grid_of(row), launch, 0, 2, "we", {0, 10}, {0, 8});
}
}  // namespace

SelectorBox* VarnowLauncher::_make_selector(QWidget* parent)
{
    auto* selector = new SelectorBox(parent);
    selector->setFont(_font(13, Weight::bold));
    selector->addItem(NO_VERSION);
    return selector;
}

void VarnowLauncher::_build_engine_card()
{
    engine_card = make_card(content->body(), "engine_card");
    place(content->grid(), engine_card, 0, 0, "we", 0, {0, 14});
    QGridLayout* grid = make_grid(engine_card);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(6, 1);

    engine_title = new IconLabel(_load_image("engine_logo", ENGINE_PICTURE, QSize(34, 34)),
        QStringLiteral("   ") + qtext(ENGINE_NAME), engine_card);
    engine_title->setFont(_font(20, Weight::bold));
    place(grid, engine_title, 0, 0, "w", 18, {18, 2});
    engine_sub = _make_label(engine_card, QStringLiteral("Install • Switch • Launch"), _font(13), "muted");
    place(grid, engine_sub, 1, 0, "w", 18, {0, 14});

    controls = make_transparent_frame(engine_card, 4);
    place(grid, controls, 2, 0, "we", 18, {0, 10});
    engine_version_combo = _make_selector(controls);
    install_btn = _make_button(controls, QStringLiteral("Install"), "primary");
    launch_btn = _make_button(controls, QStringLiteral("Launch"), "success");
    place_controls_row(controls, engine_version_combo, install_btn, launch_btn);
    connect(engine_version_combo, &QComboBox::activated, this,
        guarded("Selecting a version", [this] { _on_version_selected(); }));
    connect(install_btn, &QPushButton::clicked, this, guarded("Install", [this] { install_selected(); }));
    connect(launch_btn, &QPushButton::clicked, this, guarded("Launch", [this] { launch_active(); }));
    engine_status = _make_label(controls, QString(), _font(12), "muted");
    engine_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(grid_of(controls), engine_status, 0, 3, "we", 0, {0, 8});

    meta = make_transparent_frame(engine_card, 0);
    grid_of(meta)->setColumnStretch(1, 1);
    place(grid, meta, 3, 0, "we", 18, {0, 8});
    active_label = _make_label(meta, QStringLiteral("Active Version"), _font(13, Weight::bold));
    place(grid_of(meta), active_label, 0, 0, "w", 0, {0, 2});
    active_value = _make_label(meta, EMPTY_VALUE, _font(13), "muted");
    place(grid_of(meta), active_value, 0, 1, "w", {12, 0}, {0, 2});
    path_label = _make_label(meta, QStringLiteral("Executable"), _font(13, Weight::bold));
    place(grid_of(meta), path_label, 1, 0, "w");
    path_value = _make_label(meta, EMPTY_VALUE, _font(12), "muted");
    path_value->setWordWrap(true);
    path_value->setMaximumWidth(DETAIL_WRAP_WIDTH);
    place(grid_of(meta), path_value, 1, 1, "w");

    progress = new QProgressBar(engine_card);
    progress->setTextVisible(false);
    // Fractions of a download, in thousandths.
    progress->setRange(0, 1000);
    progress->setValue(0);
    place(grid, progress, 4, 0, "we", 18, {6, 12});
    progress->hide();

    ch_title = _make_label(engine_card, QStringLiteral("Changelog"), _font(13, Weight::bold));
    place(grid, ch_title, 5, 0, "w", 18, {0, 8});
    engine_changelog_list = new ScrollableFrame(engine_card);
    engine_changelog_list->setObjectName(QStringLiteral("engine_changelog_list"));
    engine_changelog_list->setFixedHeight(220);
    place(grid, engine_changelog_list, 6, 0, "nsew", 18, {0, 12});
    _render_engine_changelog_placeholders(QStringLiteral("Checking for updates…"));

    engine_os = new DetailRow(engine_card, QStringLiteral("Operating System"), _font(13, Weight::bold),
        QStringLiteral("Windows 10, Windows 11"), _font(12));
    place(grid, engine_os, 7, 0, "we", 18, {0, 8});
    engine_dev = new DetailRow(engine_card, QStringLiteral("Developer Details"), _font(13, Weight::bold),
        QStringLiteral("Developer: Varnow\nPublisher: Varnow"), _font(12));
    place(grid, engine_dev, 8, 0, "we", 18, {0, 18});
}

void VarnowLauncher::_build_sdk_card()
{
    sdk_card = make_card(content->body(), "sdk_card");
    place(content->grid(), sdk_card, 1, 0, "we", 0, 0);
    QGridLayout* grid = make_grid(sdk_card);
    grid->setColumnStretch(0, 1);

    sdk_title = new IconLabel(
        _load_image("sdk_logo", SDK_PICTURE, QSize(34, 34)), QStringLiteral("   Varnow SDK Editor"), sdk_card);
    sdk_title->setFont(_font(22, Weight::bold));
    place(grid, sdk_title, 0, 0, "w", 18, {18, 2});
    sdk_sub = _make_label(sdk_card, QStringLiteral("Coming Soon"), _font(13, Weight::bold), "muted");
    place(grid, sdk_sub, 1, 0, "w", 18, {0, 14});
    sdk_note
        = _make_label(sdk_card, QStringLiteral("This app will appear here once it is released."), _font(12), "muted");
    place(grid, sdk_note, 3, 0, "w", 18, {0, 10});
    sdk_ch_title = _make_label(sdk_card, QStringLiteral("Changelog"), _font(13, Weight::bold));
    place(grid, sdk_ch_title, 4, 0, "w", 18, {0, 8});

    sdk_ch = new QFrame(sdk_card);
    sdk_ch->setObjectName(QStringLiteral("sdk_ch"));
    QGridLayout* ch_grid = make_grid(sdk_ch);
    ch_grid->setColumnStretch(0, 1);
    place(grid, sdk_ch, 5, 0, "we", 18, {0, 12});
    sdk_ch_label = _make_label(sdk_ch, QStringLiteral("Coming Soon"), _font(12), "muted");
    sdk_ch_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(ch_grid, sdk_ch_label, 0, 0, "w", 12, 12);

    sdk_os = new DetailRow(sdk_card, QStringLiteral("Operating System"), _font(13, Weight::bold),
        QStringLiteral("Windows 7, Windows 8.1, Windows 10, Windows 11"), _font(12));
    place(grid, sdk_os, 6, 0, "we", 18, {0, 8});
    sdk_dev = new DetailRow(sdk_card, QStringLiteral("Developer Details"), _font(13, Weight::bold),
        QStringLiteral("Developer: Quenmark\nPublisher: Varnow"), _font(12));
    place(grid, sdk_dev, 7, 0, "we", 18, {0, 18});

    sdk_controls = make_transparent_frame(sdk_card, 4);
    place(grid, sdk_controls, 2, 0, "we", 18, {0, 10});
    sdk_version_combo = _make_selector(sdk_controls);
    sdk_install_btn = _make_button(sdk_controls, QStringLiteral("Install"), "disabled");
    sdk_launch_btn = _make_button(sdk_controls, QStringLiteral("Launch"), "disabled");
    place_controls_row(sdk_controls, sdk_version_combo, sdk_install_btn, sdk_launch_btn);
    // The editor is not out yet: nothing here ever reacts.
    for (QWidget* control : std::initializer_list<QWidget*> {sdk_version_combo, sdk_install_btn, sdk_launch_btn})
        control->setEnabled(false);
}

}  // namespace varnow

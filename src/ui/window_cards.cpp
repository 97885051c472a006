/*
 * Builds the two app cards in the scrolling content area: the engine's in row 0 and the SDK
 * editor's in row 1. Both use the same helpers for the card frame, the version selector and the
 * row of controls, and keep their widgets in `ui` for later updates. The engine card's signals
 * lead to the launcher's own methods, while the SDK card connects none and disables its controls.
 * ui.content must exist before either builder runs. Qt's parent tree owns the widgets, so the
 * pointers in `ui` do not.
 */
#include "app/launcher_window.h"

#include "app/guarded.h"
#include "storage/product.h"
#include "ui/detail_row.h"
#include "ui/grid_placement.h"
#include "ui/icon_label.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"
#include "ui/selector_box.h"
#include "ui/tab_order.h"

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

// `name` identifies the frame in code and style sheets, while `app` and `summary` are what a
// screen reader announces. The "role" property is something a style sheet can select on, so both
// cards can share one rule.
QFrame* make_card(QWidget* parent, const char* name, const QString& app, const QString& summary)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QLatin1String(name));
    card->setAccessibleName(app);
    card->setAccessibleDescription(summary);
    card->setProperty("role", QStringLiteral("card"));
    return card;
}

// The first `weighted_columns` columns get equal shares of the spare width: 4 gives columns 0 to 3
// a stretch of 1 each. With 0 no column is weighted, and the caller sets its own stretch.
QFrame* make_transparent_frame(QWidget* parent, int weighted_columns)
{
    auto* frame = new QFrame(parent);
    frame->setProperty("role", QStringLiteral("transparent"));
    QGridLayout* grid = make_grid(frame);
    for (int column = 0; column < weighted_columns; ++column)
        grid->setColumnStretch(column, 1);
    return frame;
}

// The cast is unchecked: `frame` must carry a QGridLayout, as the frames from
// make_transparent_frame do. Another kind of layout would be undefined behaviour once used.
QGridLayout* grid_of(QWidget* frame)
{
    return static_cast<QGridLayout*>(frame->layout());
}

// A card's version selector, Install and Launch buttons, side by side.
void place_controls_row(QFrame* row, QWidget* selector, QWidget* install, QWidget* launch)
{
    // Takes columns 0 to 2 only. The fourth column stays free, and the engine card puts its status
    // text there.
    place(grid_of(row), selector, 0, 0, "we", {0, 10}, {0, 8});
    place(grid_of(row), install, 0, 1, "we", {0, 10}, {0, 8});
    place(grid_of(row), launch, 0, 2, "we", {0, 10}, {0, 8});
}
}  // namespace

// The selector starts with one placeholder entry, so it has text to show before a version is
// known. Code that reads the current text has to expect that entry as well as real versions.
SelectorBox* VarnowLauncher::_make_selector(QWidget* parent, const QString& app)
{
    auto* selector = new SelectorBox(parent);
    selector->setAccessibleName(app + QStringLiteral(" version"));
    selector->setAccessibleDescription(QStringLiteral("The version that Install and Launch act on"));
    selector->setFont(_font(13, Weight::bold));
    selector->addItem(NO_VERSION);
    return selector;
}

// Each part has a fixed row in the card's grid, from the title in row 0 to the developer details
// in row 8. A new part needs a free row or a renumbering of those below it, the row stretch
// included.
void VarnowLauncher::_build_engine_card()
{
    const QString engine_summary = QStringLiteral("Install • Switch • Launch");
    ui.engine_card = make_card(ui.content->body(), "engine_card", qtext(ENGINE_NAME), engine_summary);
    place(ui.content->grid(), ui.engine_card, 0, 0, "we", 0, {0, 14});
    QGridLayout* grid = make_grid(ui.engine_card);
    grid->setColumnStretch(0, 1);
    // Row 6 holds the changelog list. As the only weighted row it receives the card's spare
    // height, and the others keep the height they need.
    grid->setRowStretch(6, 1);

    // The first argument is the key in the image cache, which does not look at the size. The
    // sidebar wants this picture at 24 by 24 and so uses another key; under a shared key,
    // whichever size was cached first would be returned for both.
    ui.engine_title = new IconLabel(_load_image("engine_logo", ENGINE_PICTURE, QSize(34, 34)),
        QStringLiteral("   ") + qtext(ENGINE_NAME), ui.engine_card);
    ui.engine_title->setFont(_font(20, Weight::bold));
    place(grid, ui.engine_title, 0, 0, "w", 18, {18, 2});
    ui.engine_sub = _make_label(ui.engine_card, engine_summary, _font(13), "muted");
    place(grid, ui.engine_sub, 1, 0, "w", 18, {0, 14});

    ui.controls = make_transparent_frame(ui.engine_card, 4);
    place(grid, ui.controls, 2, 0, "we", 18, {0, 10});
    ui.engine_version_combo = _make_selector(ui.controls, qtext(ENGINE_NAME));
    // The buttons' names are their texts, which follow what they do next;
    // Install turns into Cancel while a job runs, so it has no description.
    ui.install_btn = _make_button(ui.controls, QStringLiteral("Install"), "primary");
    ui.launch_btn = _make_button(ui.controls, QStringLiteral("Launch"), "success");
    ui.launch_btn->setAccessibleDescription(QStringLiteral("Start the selected version"));
    set_tab_order({ui.engine_version_combo, ui.install_btn, ui.launch_btn});
    place_controls_row(ui.controls, ui.engine_version_combo, ui.install_btn, ui.launch_btn);
    // activated is emitted when the user picks an entry, even the current one, but not when code
    // changes the index. Filling the list or restoring a selection therefore does not run this
    // handler.
    connect(ui.engine_version_combo, &QComboBox::activated, this,
        guarded("Selecting a version", [this] { _on_version_selected(); }));
    connect(ui.install_btn, &QPushButton::clicked, this, guarded("Install", [this] { _on_install_button(); }));
    connect(ui.launch_btn, &QPushButton::clicked, this, guarded("Launch", [this] { launch_active(); }));
    // Empty at first, but its column keeps its weight, so the three controls beside it do not
    // widen to fill the row.
    ui.engine_status = _make_label(ui.controls, QString(), _font(12), "muted");
    ui.engine_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(grid_of(ui.controls), ui.engine_status, 0, 3, "we", 0, {0, 8});

    // Asks for no weighted columns, then stretches column 1 alone: the captions in column 0 stay
    // as wide as their text and the values take the rest.
    ui.meta = make_transparent_frame(ui.engine_card, 0);
    grid_of(ui.meta)->setColumnStretch(1, 1);
    place(grid, ui.meta, 3, 0, "we", 18, {0, 8});
    ui.active_label = _make_label(ui.meta, QStringLiteral("Active Version"), _font(13, Weight::bold));
    place(grid_of(ui.meta), ui.active_label, 0, 0, "w", 0, {0, 2});
    ui.active_value = _make_label(ui.meta, EMPTY_VALUE, _font(13), "muted");
    place(grid_of(ui.meta), ui.active_value, 0, 1, "w", {12, 0}, {0, 2});
    ui.path_label = _make_label(ui.meta, QStringLiteral("Executable"), _font(13, Weight::bold));
    place(grid_of(ui.meta), ui.path_label, 1, 0, "w");
    ui.path_value = _make_label(ui.meta, EMPTY_VALUE, _font(12), "muted");
    // An executable path can be much longer than the other values. The width limit bounds the room
    // it can claim, and wrapping lets the text continue on further lines.
    ui.path_value->setWordWrap(true);
    ui.path_value->setMaximumWidth(DETAIL_WRAP_WIDTH);
    place(grid_of(ui.meta), ui.path_value, 1, 1, "w");

    ui.progress = new QProgressBar(ui.engine_card);
    ui.progress->setTextVisible(false);
    ui.progress->setAccessibleName(QStringLiteral("Progress"));
    // Fractions of a download, in thousandths.
    ui.progress->setRange(0, 1000);
    // With that range, half of a download is the value 500 and a finished one is 1000.
    ui.progress->setValue(0);
    place(grid, ui.progress, 4, 0, "we", 18, {6, 12});
    // Hidden while no job runs. _show_job_on_taskbar relies on this: for a hidden bar it reports
    // the state none, whatever state it was passed.
    ui.progress->hide();

    ui.ch_title = _make_label(ui.engine_card, QStringLiteral("Changelog"), _font(13, Weight::bold));
    place(grid, ui.ch_title, 5, 0, "w", 18, {0, 8});
    ui.engine_changelog_list = new ScrollableFrame(ui.engine_card);
    ui.engine_changelog_list->setObjectName(QStringLiteral("engine_changelog_list"));
    ui.engine_changelog_list->setFixedHeight(220);
    ui.engine_changelog_list->setAccessibleName(QStringLiteral("Changelog"));
    place(grid, ui.engine_changelog_list, 6, 0, "nsew", 18, {0, 12});
    _render_engine_changelog_placeholders(QStringLiteral("Checking for updates…"));

    ui.engine_os = new DetailRow(ui.engine_card, QStringLiteral("Operating System"), _font(13, Weight::bold),
        QStringLiteral("Windows 10, Windows 11"), _font(12));
    place(grid, ui.engine_os, 7, 0, "we", 18, {0, 8});
    ui.engine_dev = new DetailRow(ui.engine_card, QStringLiteral("Developer Details"), _font(13, Weight::bold),
        QStringLiteral("Developer: Varnow\nPublisher: Varnow"), _font(12));
    place(grid, ui.engine_dev, 8, 0, "we", 18, {0, 18});
}

// Mirrors the engine card with fixed texts, and has neither a progress bar nor a row for the
// active version. The parts are not created in the order they appear; the row number passed to
// place decides where each one goes.
void VarnowLauncher::_build_sdk_card()
{
    const QString sdk_name = QStringLiteral("Varnow SDK Editor");
    const QString sdk_summary = QStringLiteral("Coming Soon");
    ui.sdk_card = make_card(ui.content->body(), "sdk_card", sdk_name, sdk_summary);
    place(ui.content->grid(), ui.sdk_card, 1, 0, "we", 0, 0);
    QGridLayout* grid = make_grid(ui.sdk_card);
    grid->setColumnStretch(0, 1);

    ui.sdk_title = new IconLabel(
        _load_image("sdk_logo", SDK_PICTURE, QSize(34, 34)), QStringLiteral("   ") + sdk_name, ui.sdk_card);
    ui.sdk_title->setFont(_font(22, Weight::bold));
    place(grid, ui.sdk_title, 0, 0, "w", 18, {18, 2});
    ui.sdk_sub = _make_label(ui.sdk_card, sdk_summary, _font(13, Weight::bold), "muted");
    place(grid, ui.sdk_sub, 1, 0, "w", 18, {0, 14});
    ui.sdk_note = _make_label(
        ui.sdk_card, QStringLiteral("This app will appear here once it is released."), _font(12), "muted");
    place(grid, ui.sdk_note, 3, 0, "w", 18, {0, 10});
    ui.sdk_ch_title = _make_label(ui.sdk_card, QStringLiteral("Changelog"), _font(13, Weight::bold));
    place(grid, ui.sdk_ch_title, 4, 0, "w", 18, {0, 8});

    // A plain frame is enough for the single line of text inside it, where the engine card needs a
    // scrolling list.
    ui.sdk_ch = new QFrame(ui.sdk_card);
    ui.sdk_ch->setObjectName(QStringLiteral("sdk_ch"));
    ui.sdk_ch->setAccessibleName(QStringLiteral("Changelog"));
    QGridLayout* ch_grid = make_grid(ui.sdk_ch);
    ch_grid->setColumnStretch(0, 1);
    place(grid, ui.sdk_ch, 5, 0, "we", 18, {0, 12});
    ui.sdk_ch_label = _make_label(ui.sdk_ch, QStringLiteral("Coming Soon"), _font(12), "muted");
    ui.sdk_ch_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(ch_grid, ui.sdk_ch_label, 0, 0, "w", 12, 12);

    ui.sdk_os = new DetailRow(ui.sdk_card, QStringLiteral("Operating System"), _font(13, Weight::bold),
        QStringLiteral("Windows 7, Windows 8.1, Windows 10, Windows 11"), _font(12));
    place(grid, ui.sdk_os, 6, 0, "we", 18, {0, 8});
    ui.sdk_dev = new DetailRow(ui.sdk_card, QStringLiteral("Developer Details"), _font(13, Weight::bold),
        QStringLiteral("Developer: Quenmark\nPublisher: Varnow"), _font(12));
    place(grid, ui.sdk_dev, 7, 0, "we", 18, {0, 18});

    // Created last but shown in row 2, between the subtitle in row 1 and the note in row 3.
    ui.sdk_controls = make_transparent_frame(ui.sdk_card, 4);
    place(grid, ui.sdk_controls, 2, 0, "we", 18, {0, 10});
    ui.sdk_version_combo = _make_selector(ui.sdk_controls, sdk_name);
    // The "disabled" role is only a property for styling. The setEnabled(false) loop at the end is
    // what keeps the buttons from taking clicks and keyboard focus.
    ui.sdk_install_btn = _make_button(ui.sdk_controls, QStringLiteral("Install"), "disabled");
    ui.sdk_launch_btn = _make_button(ui.sdk_controls, QStringLiteral("Launch"), "disabled");
    place_controls_row(ui.sdk_controls, ui.sdk_version_combo, ui.sdk_install_btn, ui.sdk_launch_btn);
    // The editor is not out yet: nothing here ever reacts.
    for (QWidget* control :
        std::initializer_list<QWidget*> {ui.sdk_version_combo, ui.sdk_install_btn, ui.sdk_launch_btn})
        control->setEnabled(false);
}

}  // namespace varnow

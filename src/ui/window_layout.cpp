/*
 * Builds the launcher window's fixed structure: a sidebar in column 0 and a main panel in column 1
 * of the central widget's grid. _build_ui runs the steps in order, since the app cards go into the
 * scrolling area that the main panel creates. The sidebar buttons switch what the main panel shows
 * through _select_app and _set_main_view. Labels and buttons come from two shared makers, which
 * give them the properties and fonts the window's look depends on. Widgets are stored in `ui`, but
 * their Qt parents own them.
 */
#include "app/launcher_window.h"

#include "app/guarded.h"
#include "storage/product.h"
#include "ui/grid_placement.h"
#include "ui/icon_label.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"
#include "ui/style_sheet.h"
#include "ui/tab_order.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

namespace varnow {

namespace {
const QString CHECKING_FOR_UPDATES = QStringLiteral("Checking for updates…");

// A null `name` or `role` leaves that attribute unset. Both are read as Latin-1, so they should
// stay plain ASCII identifiers.
QFrame* make_frame(QWidget* parent, const char* name, const char* role = nullptr)
{
    auto* frame = new QFrame(parent);
    if (name != nullptr)
        frame->setObjectName(QLatin1String(name));
    // Set before the widget is first shown, so the style sheet sees it when it is first applied.
    // Changing such a property later does not restyle the widget until its style is polished
    // again.
    if (role != nullptr)
        frame->setProperty("role", QLatin1String(role));
    return frame;
}
}  // namespace

// `tone` is optional and ends up as a property that a style sheet can match; without it the label
// has no tone of its own.
QLabel* VarnowLauncher::_make_label(QWidget* parent, const QString& text, QFont font, const char* tone)
{
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses whether its text is rich text. Fixing the format shows markup
    // characters literally, which matters for labels whose text is set at run time.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (tone != nullptr)
        label->setProperty("tone", QLatin1String(tone));
    return label;
}

// The font is a default that a caller may replace afterwards, as the installations list does.
// `role` must not be null here, unlike in make_frame.
QPushButton* VarnowLauncher::_make_button(QWidget* parent, const QString& text, const char* role)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(_font(13, Weight::bold));
    button->setProperty("role", QLatin1String(role));
    button->setCursor(Qt::PointingHandCursor);
    // Outside a dialog Qt presses a button with Space alone; keyboard users
    // expect Enter to work as well.
    button->setAutoDefault(true);
    return button;
}

void VarnowLauncher::_build_ui()
{
    setStyleSheet(launcher_style_sheet());
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    QGridLayout* window_grid = make_grid(central);
    // Only column 1 is weighted, so widening the window enlarges the main panel and leaves the
    // sidebar at its own width.
    window_grid->setColumnStretch(1, 1);
    window_grid->setRowStretch(0, 1);
    setCentralWidget(central);

    _build_sidebar(window_grid);
    _build_main_panel(window_grid);
    // Both cards are placed in ui.content, which _build_main_panel creates; calling them earlier
    // would use a pointer that is not set yet.
    _build_engine_card();
    _build_sdk_card();
}

// Widgets are created in a different order from the one they appear in, so go by the row numbers:
// brand 0, subtitle 1, progress 4, apps 5 and 6, News 9, Settings 10, footer 11. Rows 2, 3, 7 and
// 8 receive nothing here.
void VarnowLauncher::_build_sidebar(QGridLayout* window_grid)
{
    // The grid's parent widget is the central widget it was made for, so the sidebar becomes a
    // child of that and not of the window itself.
    ui.sidebar = make_frame(window_grid->parentWidget(), "sidebar");
    place(window_grid, ui.sidebar, 0, 0, "nsw", 18, 18);
    QGridLayout* grid = make_grid(ui.sidebar);
    // The apps list in row 6 takes the spare height, which keeps News, Settings and the footer at
    // the bottom edge.
    grid->setRowStretch(6, 1);

    std::optional<Logo> launcher_logo = _load_image("launcher_logo", LAUNCHER_PICTURE, QSize(34, 34));
    ui.brand = new IconLabel(launcher_logo, QStringLiteral("   ") + qtext(APP_NAME), ui.sidebar);
    ui.brand->setFont(_font(16, Weight::bold));
    place(grid, ui.brand, 0, 0, "w", 16, {18, 6});
    ui.subtitle = _make_label(ui.sidebar, QStringLiteral("Manage your Varnow apps"), _font(13), "muted");
    place(grid, ui.subtitle, 1, 0, "w", 16, {0, 14});

    ui.launcher_progress = new QProgressBar(ui.sidebar);
    ui.launcher_progress->setTextVisible(false);
    ui.launcher_progress->setAccessibleName(QStringLiteral("Launcher update progress"));
    place(grid, ui.launcher_progress, 4, 0, "we", 16, {0, 12});
    // No range is set here, so the bar starts with Qt's default of 0 to 100, unlike the engine
    // card's 0 to 1000.
    ui.launcher_progress->hide();

    ui.footer_row = make_frame(ui.sidebar, "footer_row", "transparent");
    place(grid, ui.footer_row, 11, 0, "we", 16, {0, 18});
    QGridLayout* footer_grid = make_grid(ui.footer_row);
    footer_grid->setColumnStretch(0, 1);
    // Keeps the host and the version apart when the host name is long.
    footer_grid->setHorizontalSpacing(12);
    // Shows the host alone, without scheme, port or path. An address that QUrl cannot parse gives
    // an empty text.
    ui.footer = _make_label(ui.footer_row, QUrl(qtext(_server_base)).host(), _font(12), "subtle");
    place(footer_grid, ui.footer, 0, 0, "w");
    ui.version_label = _make_label(ui.footer_row, QString(), _font(11), "subtle");
    place(footer_grid, ui.version_label, 0, 1, "e");

    ui.apps_label = _make_label(ui.sidebar, QStringLiteral("Apps"), _font(12, Weight::bold), "muted");
    place(grid, ui.apps_label, 5, 0, "w", 16, {6, 6});
    ui.apps_list = new ScrollableFrame(ui.sidebar);
    ui.apps_list->setObjectName(QStringLiteral("apps_list"));
    ui.apps_list->setMinimumHeight(260);
    ui.apps_list->setAccessibleName(QStringLiteral("Apps"));
    place(grid, ui.apps_list, 6, 0, "nsew", 12, {0, 12});

    // The shown text is indented to clear the logo; a screen reader gets the
    // name alone.
    auto make_entry = [this](const QString& name, const std::optional<Logo>& logo) {
        QPushButton* entry = _make_button(ui.apps_list->body(), QStringLiteral("  ") + name, "app");
        entry->setAccessibleName(name);
        entry->setAccessibleDescription(QStringLiteral("Show this app"));
        if (logo) {
            // The size travels with the logo because a button otherwise draws its icon at the
            // style's default size. For the plain fallback it is the file's own pixel size, which
            // may differ from the 24 by 24 asked for.
            entry->setIcon(logo->icon);
            entry->setIconSize(logo->size);
        }
        return entry;
    };
    ui.engine_entry = make_entry(qtext(ENGINE_NAME), _load_image("engine_logo_small", ENGINE_PICTURE, QSize(24, 24)));
    place(ui.apps_list->grid(), ui.engine_entry, 0, 0, "we", 6, {6, 4});
    ui.sdk_entry
        = make_entry(QStringLiteral("Varnow SDK Editor"), _load_image("sdk_logo_small", SDK_PICTURE, QSize(24, 24)));
    place(ui.apps_list->grid(), ui.sdk_entry, 1, 0, "we", 6, {0, 6});
    connect(ui.engine_entry, &QPushButton::clicked, this,
        guarded("Selecting the engine", [this] { _select_app(QStringLiteral("engine")); }));
    connect(ui.sdk_entry, &QPushButton::clicked, this,
        guarded("Selecting the SDK editor", [this] { _select_app(QStringLiteral("sdk")); }));

    ui.news_btn = _make_button(ui.sidebar, QStringLiteral("News"), "secondary");
    place(grid, ui.news_btn, 9, 0, "we", 16, {0, 6});
    ui.news_btn->setAccessibleDescription(QStringLiteral("Show the news"));
    ui.settings_btn = _make_button(ui.sidebar, QStringLiteral("Settings"), "secondary");
    ui.settings_btn->setAccessibleDescription(QStringLiteral("Show the settings"));
    place(grid, ui.settings_btn, 10, 0, "we", 16, {0, 6});
    // Follows the order on screen: the entries in the apps list, then rows 9 and 10.
    set_tab_order({ui.engine_entry, ui.sdk_entry, ui.news_btn, ui.settings_btn});
    connect(ui.news_btn, &QPushButton::clicked, this,
        guarded("Showing the news", [this] { _set_main_view(QStringLiteral("news")); }));
    connect(ui.settings_btn, &QPushButton::clicked, this,
        guarded("Showing the settings", [this] { _set_main_view(QStringLiteral("settings")); }));
}

// The apps, news and settings views all occupy cell 0, 0 and would overlap if shown together.
// Switching views is therefore a matter of visibility, not of moving widgets, and a further view
// belongs in the same cell.
void VarnowLauncher::_build_main_panel(QGridLayout* window_grid)
{
    ui.main = make_frame(window_grid->parentWidget(), "main");
    place(window_grid, ui.main, 0, 1, "nsew", {0, 18}, 18);
    QGridLayout* grid = make_grid(ui.main);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    ui.content = new ScrollableFrame(ui.main);
    ui.content->setObjectName(QStringLiteral("content"));
    ui.content->setAccessibleName(QStringLiteral("Apps"));
    place(grid, ui.content, 0, 0, "nsew", 22, {12, 18});
    ui.news = new ScrollableFrame(ui.main);
    ui.news->setObjectName(QStringLiteral("news"));
    ui.news->setAccessibleName(QStringLiteral("News"));
    place(grid, ui.news, 0, 0, "nsew", 22, {12, 18});
    _render_news_placeholders(CHECKING_FOR_UPDATES);

    ui.settings = make_frame(ui.main, "settings");
    ui.settings->setAccessibleName(QStringLiteral("Settings"));
    place(grid, ui.settings, 0, 0, "nsew", 22, {12, 18});
    QGridLayout* settings_grid = make_grid(ui.settings);
    settings_grid->setColumnStretch(0, 1);
    settings_grid->setRowStretch(0, 1);
    ui.settings_tabs = new QTabWidget(ui.settings);
    ui.settings_tabs->setObjectName(QStringLiteral("settings_tabs"));
    ui.settings_tabs->setFont(_font(13));
    ui.settings_tabs->setAccessibleName(QStringLiteral("Settings"));
    place(settings_grid, ui.settings_tabs, 0, 0, "nsew");

    // Adds a page with one button across the top and returns that button, not the page; a caller
    // reaches the page through the button's parentWidget().
    auto add_tab = [this](const QString& title, const QString& button_text) {
        // Created without a parent because addTab takes the page over and reparents it.
        auto* tab = new QWidget;
        tab->setAccessibleName(title);
        QGridLayout* tab_grid = make_grid(tab);
        tab_grid->setColumnStretch(0, 1);
        // Row 1 absorbs the spare height and so holds the button at the top. On the Updates page
        // it stays empty; on the Installations page the list fills it.
        tab_grid->setRowStretch(1, 1);
        ui.settings_tabs->addTab(tab, title);
        QPushButton* button = _make_button(tab, button_text, "secondary");
        place(tab_grid, button, 0, 0, "we", 16, {16, 10});
        return button;
    };
    ui.check_updates_btn = add_tab(QStringLiteral("Updates"), QStringLiteral("Check for Updates"));
    // No description: the button turns into the update's Cancel, and its
    // text, its name, says so.
    connect(ui.check_updates_btn, &QPushButton::clicked, this,
        guarded("Check for Updates", [this] { _on_check_updates_button(); }));
    ui.open_installs_btn = add_tab(QStringLiteral("Installations"), QStringLiteral("Open Installs Folder"));
    ui.open_installs_btn->setAccessibleDescription(QStringLiteral("Show the folder of installed versions"));
    connect(ui.open_installs_btn, &QPushButton::clicked, this,
        guarded("Opening the installs folder", [this] { open_installs_folder(); }));
    // The button's parent is the tab page, since add_tab passed it to _make_button. Wrapping the
    // button in another frame would hand the list the wrong widget.
    _build_installations_list(ui.open_installs_btn->parentWidget());

    // Comes last, when the three views exist, and picks the one the window starts with.
    _set_main_view(QStringLiteral("apps"));
}

}  // namespace varnow

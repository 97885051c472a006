#include "app/launcher_window.h"

#include "app/guarded.h"
#include "storage/product.h"
#include "ui/grid_placement.h"
#include "ui/icon_label.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"
#include "ui/style_sheet.h"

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

QFrame* make_frame(QWidget* parent, const char* name, const char* role = nullptr)
{
    auto* frame = new QFrame(parent);
    if (name != nullptr)
        frame->setObjectName(QLatin1String(name));
    if (role != nullptr)
        frame->setProperty("role", QLatin1String(role));
    return frame;
}
}  // namespace

QLabel* VarnowLauncher::_make_label(QWidget* parent, const QString& text, QFont font, const char* tone)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (tone != nullptr)
        label->setProperty("tone", QLatin1String(tone));
    return label;
}

QPushButton* VarnowLauncher::_make_button(QWidget* parent, const QString& text, const char* role)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(_font(13, Weight::bold));
    button->setProperty("role", QLatin1String(role));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void VarnowLauncher::_build_ui()
{
    setStyleSheet(launcher_style_sheet());
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    QGridLayout* window_grid = make_grid(central);
    window_grid->setColumnStretch(1, 1);
    window_grid->setRowStretch(0, 1);
    setCentralWidget(central);

    _build_sidebar(window_grid);
    _build_main_panel(window_grid);
    _build_engine_card();
    _build_sdk_card();
}

void VarnowLauncher::_build_sidebar(QGridLayout* window_grid)
{
    sidebar = make_frame(window_grid->parentWidget(), "sidebar");
    place(window_grid, sidebar, 0, 0, "nsw", 18, 18);
    QGridLayout* grid = make_grid(sidebar);
    grid->setRowStretch(6, 1);

    std::optional<Logo> launcher_logo = _load_image("launcher_logo", LAUNCHER_PICTURE, QSize(34, 34));
    brand = new IconLabel(launcher_logo, QStringLiteral("   ") + qtext(APP_NAME), sidebar);
    brand->setFont(_font(16, Weight::bold));
    place(grid, brand, 0, 0, "w", 16, {18, 6});
    subtitle = _make_label(sidebar, QStringLiteral("Manage your Varnow apps"), _font(13), "muted");
    place(grid, subtitle, 1, 0, "w", 16, {0, 14});

    launcher_progress = new QProgressBar(sidebar);
    launcher_progress->setTextVisible(false);
    place(grid, launcher_progress, 4, 0, "we", 16, {0, 12});
    launcher_progress->hide();

    footer_row = make_frame(sidebar, "footer_row", "transparent");
    place(grid, footer_row, 11, 0, "we", 16, {0, 18});
    QGridLayout* footer_grid = make_grid(footer_row);
    footer_grid->setColumnStretch(0, 1);
    // Keeps the host and the version apart when the host name is long.
    footer_grid->setHorizontalSpacing(12);
    footer = _make_label(footer_row, QUrl(qtext(_server_base)).host(), _font(12), "subtle");
    place(footer_grid, footer, 0, 0, "w");
    version_label = _make_label(footer_row, QString(), _font(11), "subtle");
    place(footer_grid, version_label, 0, 1, "e");

    apps_label = _make_label(sidebar, QStringLiteral("Apps"), _font(12, Weight::bold), "muted");
    place(grid, apps_label, 5, 0, "w", 16, {6, 6});
    apps_list = new ScrollableFrame(sidebar);
    apps_list->setObjectName(QStringLiteral("apps_list"));
    apps_list->setMinimumHeight(260);
    place(grid, apps_list, 6, 0, "nsew", 12, {0, 12});

    auto make_entry = [this](const QString& text, const std::optional<Logo>& logo) {
        QPushButton* entry = _make_button(apps_list->body(), text, "app");
        if (logo) {
            entry->setIcon(logo->icon);
            entry->setIconSize(logo->size);
        }
        return entry;
    };
    engine_entry = make_entry(
        QStringLiteral("  ") + qtext(ENGINE_NAME), _load_image("engine_logo_small", ENGINE_PICTURE, QSize(24, 24)));
    place(apps_list->grid(), engine_entry, 0, 0, "we", 6, {6, 4});
    sdk_entry
        = make_entry(QStringLiteral("  Varnow SDK Editor"), _load_image("sdk_logo_small", SDK_PICTURE, QSize(24, 24)));
    place(apps_list->grid(), sdk_entry, 1, 0, "we", 6, {0, 6});
    connect(engine_entry, &QPushButton::clicked, this,
        guarded("Selecting the engine", [this] { _select_app(QStringLiteral("engine")); }));
    connect(sdk_entry, &QPushButton::clicked, this,
        guarded("Selecting the SDK editor", [this] { _select_app(QStringLiteral("sdk")); }));

    news_btn = _make_button(sidebar, QStringLiteral("News"), "secondary");
    place(grid, news_btn, 9, 0, "we", 16, {0, 6});
    settings_btn = _make_button(sidebar, QStringLiteral("Settings"), "secondary");
    place(grid, settings_btn, 10, 0, "we", 16, {0, 6});
    connect(news_btn, &QPushButton::clicked, this,
        guarded("Showing the news", [this] { _set_main_view(QStringLiteral("news")); }));
    connect(settings_btn, &QPushButton::clicked, this,
        guarded("Showing the settings", [this] { _set_main_view(QStringLiteral("settings")); }));
}

void VarnowLauncher::_build_main_panel(QGridLayout* window_grid)
{
    main = make_frame(window_grid->parentWidget(), "main");
    place(window_grid, main, 0, 1, "nsew", {0, 18}, 18);
    QGridLayout* grid = make_grid(main);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    content = new ScrollableFrame(main);
    content->setObjectName(QStringLiteral("content"));
    place(grid, content, 0, 0, "nsew", 22, {12, 18});
    news = new ScrollableFrame(main);
    news->setObjectName(QStringLiteral("news"));
    place(grid, news, 0, 0, "nsew", 22, {12, 18});
    _render_news_placeholders(CHECKING_FOR_UPDATES);

    settings = make_frame(main, "settings");
    place(grid, settings, 0, 0, "nsew", 22, {12, 18});
    QGridLayout* settings_grid = make_grid(settings);
    settings_grid->setColumnStretch(0, 1);
    settings_grid->setRowStretch(0, 1);
    settings_tabs = new QTabWidget(settings);
    settings_tabs->setObjectName(QStringLiteral("settings_tabs"));
    settings_tabs->setFont(_font(13));
    place(settings_grid, settings_tabs, 0, 0, "nsew");

    auto add_tab = [this](const QString& title, const QString& button_text) {
        auto* tab = new QWidget;
        QGridLayout* tab_grid = make_grid(tab);
        tab_grid->setColumnStretch(0, 1);
        tab_grid->setRowStretch(1, 1);
        settings_tabs->addTab(tab, title);
        QPushButton* button = _make_button(tab, button_text, "secondary");
        place(tab_grid, button, 0, 0, "we", 16, {16, 10});
        return button;
    };
    check_updates_btn = add_tab(QStringLiteral("Updates"), QStringLiteral("Check for Updates"));
    connect(
        check_updates_btn, &QPushButton::clicked, this, guarded("Check for Updates", [this] { check_for_updates(); }));
    open_installs_btn = add_tab(QStringLiteral("Installations"), QStringLiteral("Open Installs Folder"));
    connect(open_installs_btn, &QPushButton::clicked, this,
        guarded("Opening the installs folder", [this] { open_installs_folder(); }));

    _set_main_view(QStringLiteral("apps"));
}

}  // namespace varnow

#include "support/window_fixture.h"

#include "ui/detail_row.h"
#include "ui/grid_placement.h"
#include "ui/icon_label.h"
#include "ui/scrollable_frame.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using varnow::VarnowLauncher;

namespace {

class WindowViewsTest : public varnow::test::WindowTest {
protected:
    std::unique_ptr<VarnowLauncher> window = make_window();

    void SetUp() override
    {
        window->show();
        QCoreApplication::processEvents();
    }

    // What the user sees: which view and which cards are on screen.
    std::string face() const
    {
        std::string shown;
        if (window->content->isVisible())
            shown += std::string("apps") + (window->engine_card->isVisible() ? "+engine" : "")
                + (window->sdk_card->isVisible() ? "+sdk" : "");
        if (window->news->isVisible())
            shown += shown.empty() ? "news" : "|news";
        if (window->settings->isVisible())
            shown += shown.empty() ? "settings" : "|settings";
        return shown;
    }

    static std::vector<QLabel*> labels_in(varnow::ScrollableFrame* list)
    {
        std::vector<QLabel*> labels;
        for (QWidget* child : list->body()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            auto* label = qobject_cast<QLabel*>(child);
            EXPECT_NE(label, nullptr) << "only the placeholder line may remain";
            labels.push_back(label);
        }
        return labels;
    }
};

TEST_F(WindowViewsTest, AfterTheBuildTheAppsViewShowsBothCardsWithTheirStartingValues)
{
    EXPECT_EQ(face(), "apps+engine+sdk");
    EXPECT_LT(
        window->engine_card->mapTo(window.get(), QPoint()).y(), window->sdk_card->mapTo(window.get(), QPoint()).y());
    EXPECT_FALSE(window->progress->isVisible());
    EXPECT_FALSE(window->launcher_progress->isVisible());
    EXPECT_EQ(window->progress->value(), 0);
    ASSERT_EQ(window->engine_version_combo->count(), 1);
    EXPECT_EQ(window->engine_version_combo->currentText(), QStringLiteral("(none)"));
    EXPECT_EQ(window->engine_status->text(), QString());
    EXPECT_EQ(window->active_value->text(), QStringLiteral("—"));
    EXPECT_EQ(window->path_value->text(), QStringLiteral("—"));
    for (auto* list : {window->news, window->engine_changelog_list}) {
        auto labels = labels_in(list);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("Checking for updates…"));
    }
    EXPECT_EQ(window->footer->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(window->version_label->text(), QStringLiteral("v0.0.12"));
    ASSERT_EQ(window->settings_tabs->count(), 2);
    EXPECT_EQ(window->settings_tabs->tabText(0), QStringLiteral("Updates"));
    EXPECT_EQ(window->settings_tabs->tabText(1), QStringLiteral("Installations"));
}

TEST_F(WindowViewsTest, TextsAndFontsFollowTheLayoutTables)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
        QFont font;
        int size;
        bool bold;
    };
    const std::vector<Case> cases = {
        {"brand", window->brand->text(), QStringLiteral("   Varnow Launcher"), window->brand->text_label()->font(), 16,
            true},
        {"subtitle", window->subtitle->text(), QStringLiteral("Manage your Varnow apps"), window->subtitle->font(), 13,
            false},
        {"apps label", window->apps_label->text(), QStringLiteral("Apps"), window->apps_label->font(), 12, true},
        {"engine entry", window->engine_entry->text(), QStringLiteral("  Varnow Engine"), window->engine_entry->font(),
            13, true},
        {"sdk entry", window->sdk_entry->text(), QStringLiteral("  Varnow SDK Editor"), window->sdk_entry->font(), 13,
            true},
        {"news", window->news_btn->text(), QStringLiteral("News"), window->news_btn->font(), 13, true},
        {"settings", window->settings_btn->text(), QStringLiteral("Settings"), window->settings_btn->font(), 13, true},
        {"footer", window->footer->text(), QStringLiteral("127.0.0.1"), window->footer->font(), 12, false},
        {"version", window->version_label->text(), QStringLiteral("v0.0.12"), window->version_label->font(), 11, false},
        {"check", window->check_updates_btn->text(), QStringLiteral("Check for Updates"),
            window->check_updates_btn->font(), 13, true},
        {"open", window->open_installs_btn->text(), QStringLiteral("Open Installs Folder"),
            window->open_installs_btn->font(), 13, true},
        {"engine title", window->engine_title->text(), QStringLiteral("   Varnow Engine"),
            window->engine_title->text_label()->font(), 20, true},
        {"engine sub", window->engine_sub->text(), QStringLiteral("Install • Switch • Launch"),
            window->engine_sub->font(), 13, false},
        {"install", window->install_btn->text(), QStringLiteral("Install"), window->install_btn->font(), 13, true},
        {"launch", window->launch_btn->text(), QStringLiteral("Launch"), window->launch_btn->font(), 13, true},
        {"status", window->engine_status->text(), QString(), window->engine_status->font(), 12, false},
        {"active label", window->active_label->text(), QStringLiteral("Active Version"), window->active_label->font(),
            13, true},
        {"active value", window->active_value->text(), QStringLiteral("—"), window->active_value->font(), 13, false},
        {"path label", window->path_label->text(), QStringLiteral("Executable"), window->path_label->font(), 13, true},
        {"path value", window->path_value->text(), QStringLiteral("—"), window->path_value->font(), 12, false},
        {"changelog", window->ch_title->text(), QStringLiteral("Changelog"), window->ch_title->font(), 13, true},
        {"engine os", window->engine_os->value()->text(), QStringLiteral("Windows 10, Windows 11"),
            window->engine_os->value()->font(), 12, false},
        {"engine dev", window->engine_dev->value()->text(), QStringLiteral("Developer: Varnow\nPublisher: Varnow"),
            window->engine_dev->value()->font(), 12, false},
        {"os label", window->engine_os->label()->text(), QStringLiteral("Operating System"),
            window->engine_os->label()->font(), 13, true},
        {"dev label", window->engine_dev->label()->text(), QStringLiteral("Developer Details"),
            window->engine_dev->label()->font(), 13, true},
        {"sdk title", window->sdk_title->text(), QStringLiteral("   Varnow SDK Editor"),
            window->sdk_title->text_label()->font(), 22, true},
        {"sdk sub", window->sdk_sub->text(), QStringLiteral("Coming Soon"), window->sdk_sub->font(), 13, true},
        {"sdk note", window->sdk_note->text(), QStringLiteral("This app will appear here once it is released."),
            window->sdk_note->font(), 12, false},
        {"sdk changelog", window->sdk_ch_label->text(), QStringLiteral("Coming Soon"), window->sdk_ch_label->font(), 12,
            false},
        {"sdk os", window->sdk_os->value()->text(), QStringLiteral("Windows 7, Windows 8.1, Windows 10, Windows 11"),
            window->sdk_os->value()->font(), 12, false},
        {"sdk dev", window->sdk_dev->value()->text(), QStringLiteral("Developer: Quenmark\nPublisher: Varnow"),
            window->sdk_dev->value()->font(), 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
        EXPECT_EQ(c.font.family(), window->_font_family);
        EXPECT_EQ(c.font.pixelSize(), c.size);
        EXPECT_EQ(c.font.bold(), c.bold);
    }
}

TEST_F(WindowViewsTest, MainViewNamesAreTrimmedAndLowerCasedAndAnythingElseMeansApps)
{
    const std::vector<std::pair<QString, std::string>> cases = {
        {QStringLiteral("  News  "), "news"},
        {QStringLiteral("NEWS"), "news"},
        {QStringLiteral("settings"), "settings"},
        {QStringLiteral("\tSettings\n"), "settings"},
        {QStringLiteral("apps"), "apps+engine+sdk"},
        {QString(), "apps+engine+sdk"},
        {QStringLiteral(""), "apps+engine+sdk"},
        {QStringLiteral("downloads"), "apps+engine+sdk"},
        {QStringLiteral("new s"), "apps+engine+sdk"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        window->_set_main_view(
            QStringLiteral("settings") == name ? QStringLiteral("news") : QStringLiteral("settings"));
        window->_set_main_view(name);
        EXPECT_EQ(face(), expected);
    }
}

TEST_F(WindowViewsTest, SelectingAnAppShowsItsCardAloneAndOtherKeysChangeNothing)
{
    window->_select_app(QStringLiteral("sdk"));
    EXPECT_EQ(face(), "apps+sdk");
    window->_select_app(QStringLiteral("engine"));
    EXPECT_EQ(face(), "apps+engine");

    window->_set_main_view(QStringLiteral("news"));
    for (const QString& key :
        {QStringLiteral("Engine"), QStringLiteral(" sdk"), QStringLiteral("news"), QString(), QStringLiteral("apps")}) {
        SCOPED_TRACE(key.toStdString());
        window->_select_app(key);
        EXPECT_EQ(face(), "news");
    }
    window->_select_app(QStringLiteral("sdk"));
    EXPECT_EQ(face(), "apps+sdk");
}

TEST_F(WindowViewsTest, SidebarButtonsSwitchViewsAndApps)
{
    QTest::mouseClick(window->news_btn, Qt::LeftButton);
    EXPECT_EQ(face(), "news");
    QTest::mouseClick(window->settings_btn, Qt::LeftButton);
    EXPECT_EQ(face(), "settings");
    QTest::mouseClick(window->sdk_entry, Qt::LeftButton);
    EXPECT_EQ(face(), "apps+sdk");
    QTest::mouseClick(window->news_btn, Qt::LeftButton);
    QTest::mouseClick(window->engine_entry, Qt::LeftButton);
    EXPECT_EQ(face(), "apps+engine");
}

TEST_F(WindowViewsTest, BusyDisablesTheFiveControlsAndNeverTouchesTheSdkCard)
{
    const std::vector<QWidget*> controlled = {window->check_updates_btn, window->open_installs_btn, window->launch_btn,
        window->install_btn, window->engine_version_combo};
    const std::vector<QWidget*> sdk = {window->sdk_version_combo, window->sdk_install_btn, window->sdk_launch_btn};
    window->launch_btn->setEnabled(false);

    window->_set_busy(true);
    for (QWidget* w : controlled)
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    window->_set_busy(false);
    for (QWidget* w : controlled)
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    for (QWidget* w : sdk)
        EXPECT_FALSE(w->isEnabled());
}

TEST_F(WindowViewsTest, PlaceholdersReplaceEverythingWithOnePlainTextLine)
{
    auto* stray = new QPushButton(QStringLiteral("old card"), window->news->body());
    QPointer<QPushButton> watch(stray);
    window->_render_news_placeholders(QStringLiteral("<b>No news available</b>"));
    window->_render_engine_changelog_placeholders(QStringLiteral("Offline"));
    EXPECT_TRUE(watch.isNull());
    auto news = labels_in(window->news);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]->text(), QStringLiteral("<b>No news available</b>"));
    EXPECT_EQ(news[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(news[0]->font().pixelSize(), 12);
    auto changelog = labels_in(window->engine_changelog_list);
    ASSERT_EQ(changelog.size(), 1u);
    EXPECT_EQ(changelog[0]->text(), QStringLiteral("Offline"));
}

TEST_F(WindowViewsTest, HiddenWidgetsReturnToTheirCells)
{
    window->_set_engine_progress_visible(true);
    window->_set_launcher_progress_visible(true);
    QCoreApplication::processEvents();
    auto y = [&](QWidget* w) { return w->mapTo(window->engine_card, QPoint()).y(); };
    EXPECT_TRUE(window->progress->isVisible());
    EXPECT_LT(y(window->meta), y(window->progress));
    EXPECT_LT(y(window->progress), y(window->ch_title));
    EXPECT_GT(window->launcher_progress->mapTo(window->sidebar, QPoint()).y(),
        window->subtitle->mapTo(window->sidebar, QPoint()).y());
    EXPECT_LT(window->launcher_progress->mapTo(window->sidebar, QPoint()).y(),
        window->apps_label->mapTo(window->sidebar, QPoint()).y());

    window->_set_engine_progress_visible(false);
    window->_set_engine_status(QStringLiteral("Installed 1.2"));
    EXPECT_FALSE(window->progress->isVisible());
    EXPECT_EQ(window->engine_status->text(), QStringLiteral("Installed 1.2"));
}

class SizedWidget : public QWidget {
public:
    explicit SizedWidget(QSize size)
        : size_(size)
    {
    }
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

// A widget anchored to sides of a padded cell keeps its own size there and
// sits against those sides, inside the padding.
TEST(GridPlacementTest, AnchoredWidgetsKeepTheirSizeInsideThePadding)
{
    struct Case {
        const char* sticky;
        QRect expected;  // in a 200x100 cell, padding 12 left and right, 10 above and 4 below
    };
    const QSize own(50, 20);
    const std::vector<Case> cases = {
        {"e", QRect(138, 43, 50, 20)},
        {"w", QRect(12, 43, 50, 20)},
        {"nw", QRect(12, 10, 50, 20)},
        {"se", QRect(138, 76, 50, 20)},
        {"", QRect(75, 43, 50, 20)},
        {"we", QRect(12, 43, 176, 20)},
        {"nsew", QRect(12, 10, 176, 86)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sticky);
        QWidget owner;
        QGridLayout* grid = varnow::make_grid(&owner);
        auto* widget = new SizedWidget(own);
        varnow::place(grid, widget, 0, 0, c.sticky, 12, {10, 4});
        grid->setGeometry(QRect(0, 0, 200, 100));
        EXPECT_EQ(widget->geometry(), c.expected);
    }
}

TEST(ThemeTest, FontFamilyIsTheFirstInstalledPreferenceElseTheLast)
{
    const QStringList preferred = varnow::PREFERRED_FONT_FAMILIES;
    struct Case {
        QStringList installed;
        QStringList preferred;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("Arial"), QStringLiteral("Segoe UI")}, preferred, QStringLiteral("Segoe UI")},
        {{QStringLiteral("Inter"), QStringLiteral("Segoe UI Variable")}, preferred,
            QStringLiteral("Segoe UI Variable")},
        {{QStringLiteral("DejaVu Sans")}, preferred, QStringLiteral("Arial")},
        {{QStringLiteral("segoe ui"), QStringLiteral("inter")}, preferred, QStringLiteral("Arial")},
        {{}, preferred, QStringLiteral("Arial")},
        {{QStringLiteral("Inter")}, {}, QStringLiteral("Segoe UI")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(varnow::choose_font_family(c.preferred, c.installed), c.expected)
            << c.installed.join(u',').toStdString();
}

class WindowWithoutArtTest : public varnow::test::WindowTest { };

TEST_F(WindowWithoutArtTest, LabelsShowTheirTextAloneWhenNoLogoLoads)
{
    auto window = make_window();
    EXPECT_FALSE(window->brand->has_image());
    EXPECT_EQ(window->brand->text(), QStringLiteral("   Varnow Launcher"));
    EXPECT_FALSE(window->engine_title->has_image());
    EXPECT_FALSE(window->sdk_title->has_image());
    EXPECT_TRUE(window->engine_entry->icon().isNull());
    EXPECT_EQ(window->engine_entry->text(), QStringLiteral("  Varnow Engine"));
    EXPECT_EQ(window->_font(14).weight(), QFont::Normal);
}

}  // namespace

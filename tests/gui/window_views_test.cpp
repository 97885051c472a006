#include "support/window_fixture.h"

#include "support/window_probe.h"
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
using varnow::test::probe;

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
        if (probe(*window).ui.content->isVisible())
            shown += std::string("apps") + (probe(*window).ui.engine_card->isVisible() ? "+engine" : "")
                + (probe(*window).ui.sdk_card->isVisible() ? "+sdk" : "");
        if (probe(*window).ui.news->isVisible())
            shown += shown.empty() ? "news" : "|news";
        if (probe(*window).ui.settings->isVisible())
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
    EXPECT_LT(probe(*window).ui.engine_card->mapTo(window.get(), QPoint()).y(),
        probe(*window).ui.sdk_card->mapTo(window.get(), QPoint()).y());
    EXPECT_FALSE(probe(*window).ui.progress->isVisible());
    EXPECT_FALSE(probe(*window).ui.launcher_progress->isVisible());
    EXPECT_EQ(probe(*window).ui.progress->value(), 0);
    ASSERT_EQ(probe(*window).ui.engine_version_combo->count(), 1);
    EXPECT_EQ(probe(*window).ui.engine_version_combo->currentText(), QStringLiteral("(none)"));
    EXPECT_EQ(probe(*window).ui.engine_status->text(), QString());
    EXPECT_EQ(probe(*window).ui.active_value->text(), QStringLiteral("—"));
    EXPECT_EQ(probe(*window).ui.path_value->text(), QStringLiteral("—"));
    for (auto* list : {probe(*window).ui.news, probe(*window).ui.engine_changelog_list}) {
        auto labels = labels_in(list);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("Checking for updates…"));
    }
    EXPECT_EQ(probe(*window).ui.footer->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(probe(*window).ui.version_label->text(), QStringLiteral("v0.0.12"));
    ASSERT_EQ(probe(*window).ui.settings_tabs->count(), 2);
    EXPECT_EQ(probe(*window).ui.settings_tabs->tabText(0), QStringLiteral("Updates"));
    EXPECT_EQ(probe(*window).ui.settings_tabs->tabText(1), QStringLiteral("Installations"));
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
        {"brand", probe(*window).ui.brand->text(), QStringLiteral("   Varnow Launcher"),
            probe(*window).ui.brand->text_label()->font(), 16, true},
        {"subtitle", probe(*window).ui.subtitle->text(), QStringLiteral("Manage your Varnow apps"),
            probe(*window).ui.subtitle->font(), 13, false},
        {"apps label", probe(*window).ui.apps_label->text(), QStringLiteral("Apps"),
            probe(*window).ui.apps_label->font(), 12, true},
        {"engine entry", probe(*window).ui.engine_entry->text(), QStringLiteral("  Varnow Engine"),
            probe(*window).ui.engine_entry->font(), 13, true},
        {"sdk entry", probe(*window).ui.sdk_entry->text(), QStringLiteral("  Varnow SDK Editor"),
            probe(*window).ui.sdk_entry->font(), 13, true},
        {"news", probe(*window).ui.news_btn->text(), QStringLiteral("News"), probe(*window).ui.news_btn->font(), 13,
            true},
        {"settings", probe(*window).ui.settings_btn->text(), QStringLiteral("Settings"),
            probe(*window).ui.settings_btn->font(), 13, true},
        {"footer", probe(*window).ui.footer->text(), QStringLiteral("127.0.0.1"), probe(*window).ui.footer->font(), 12,
            false},
        {"version", probe(*window).ui.version_label->text(), QStringLiteral("v0.0.12"),
            probe(*window).ui.version_label->font(), 11, false},
        {"check", probe(*window).ui.check_updates_btn->text(), QStringLiteral("Check for Updates"),
            probe(*window).ui.check_updates_btn->font(), 13, true},
        {"open", probe(*window).ui.open_installs_btn->text(), QStringLiteral("Open Installs Folder"),
            probe(*window).ui.open_installs_btn->font(), 13, true},
        {"engine title", probe(*window).ui.engine_title->text(), QStringLiteral("   Varnow Engine"),
            probe(*window).ui.engine_title->text_label()->font(), 20, true},
        {"engine sub", probe(*window).ui.engine_sub->text(), QStringLiteral("Install • Switch • Launch"),
            probe(*window).ui.engine_sub->font(), 13, false},
        {"install", probe(*window).ui.install_btn->text(), QStringLiteral("Install"),
            probe(*window).ui.install_btn->font(), 13, true},
        {"launch", probe(*window).ui.launch_btn->text(), QStringLiteral("Launch"), probe(*window).ui.launch_btn->font(),
            13, true},
        {"status", probe(*window).ui.engine_status->text(), QString(), probe(*window).ui.engine_status->font(), 12,
            false},
        {"active label", probe(*window).ui.active_label->text(), QStringLiteral("Active Version"),
            probe(*window).ui.active_label->font(), 13, true},
        {"active value", probe(*window).ui.active_value->text(), QStringLiteral("—"),
            probe(*window).ui.active_value->font(), 13, false},
        {"path label", probe(*window).ui.path_label->text(), QStringLiteral("Executable"),
            probe(*window).ui.path_label->font(), 13, true},
        {"path value", probe(*window).ui.path_value->text(), QStringLiteral("—"), probe(*window).ui.path_value->font(),
            12, false},
        {"changelog", probe(*window).ui.ch_title->text(), QStringLiteral("Changelog"),
            probe(*window).ui.ch_title->font(), 13, true},
        {"engine os", probe(*window).ui.engine_os->value()->text(), QStringLiteral("Windows 10, Windows 11"),
            probe(*window).ui.engine_os->value()->font(), 12, false},
        {"engine dev", probe(*window).ui.engine_dev->value()->text(),
            QStringLiteral("Developer: Varnow\nPublisher: Varnow"), probe(*window).ui.engine_dev->value()->font(), 12,
            false},
        {"os label", probe(*window).ui.engine_os->label()->text(), QStringLiteral("Operating System"),
            probe(*window).ui.engine_os->label()->font(), 13, true},
        {"dev label", probe(*window).ui.engine_dev->label()->text(), QStringLiteral("Developer Details"),
            probe(*window).ui.engine_dev->label()->font(), 13, true},
        {"sdk title", probe(*window).ui.sdk_title->text(), QStringLiteral("   Varnow SDK Editor"),
            probe(*window).ui.sdk_title->text_label()->font(), 22, true},
        {"sdk sub", probe(*window).ui.sdk_sub->text(), QStringLiteral("Coming Soon"), probe(*window).ui.sdk_sub->font(),
            13, true},
        {"sdk note", probe(*window).ui.sdk_note->text(),
            QStringLiteral("This app will appear here once it is released."), probe(*window).ui.sdk_note->font(), 12,
            false},
        {"sdk changelog", probe(*window).ui.sdk_ch_label->text(), QStringLiteral("Coming Soon"),
            probe(*window).ui.sdk_ch_label->font(), 12, false},
        {"sdk os", probe(*window).ui.sdk_os->value()->text(),
            QStringLiteral("Windows 7, Windows 8.1, Windows 10, Windows 11"), probe(*window).ui.sdk_os->value()->font(),
            12, false},
        {"sdk dev", probe(*window).ui.sdk_dev->value()->text(),
            QStringLiteral("Developer: Quenmark\nPublisher: Varnow"), probe(*window).ui.sdk_dev->value()->font(), 12,
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
        EXPECT_EQ(c.font.family(), probe(*window).run._font_family);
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
        probe(*window)._set_main_view(
            QStringLiteral("settings") == name ? QStringLiteral("news") : QStringLiteral("settings"));
        probe(*window)._set_main_view(name);
        EXPECT_EQ(face(), expected);
    }
}

TEST_F(WindowViewsTest, SelectingAnAppShowsItsCardAloneAndOtherKeysChangeNothing)
{
    probe(*window)._select_app(QStringLiteral("sdk"));
    EXPECT_EQ(face(), "apps+sdk");
    probe(*window)._select_app(QStringLiteral("engine"));
    EXPECT_EQ(face(), "apps+engine");

    probe(*window)._set_main_view(QStringLiteral("news"));
    for (const QString& key :
        {QStringLiteral("Engine"), QStringLiteral(" sdk"), QStringLiteral("news"), QString(), QStringLiteral("apps")}) {
        SCOPED_TRACE(key.toStdString());
        probe(*window)._select_app(key);
        EXPECT_EQ(face(), "news");
    }
    probe(*window)._select_app(QStringLiteral("sdk"));
    EXPECT_EQ(face(), "apps+sdk");
}

TEST_F(WindowViewsTest, SidebarButtonsSwitchViewsAndApps)
{
    QTest::mouseClick(probe(*window).ui.news_btn, Qt::LeftButton);
    EXPECT_EQ(face(), "news");
    QTest::mouseClick(probe(*window).ui.settings_btn, Qt::LeftButton);
    EXPECT_EQ(face(), "settings");
    QTest::mouseClick(probe(*window).ui.sdk_entry, Qt::LeftButton);
    EXPECT_EQ(face(), "apps+sdk");
    QTest::mouseClick(probe(*window).ui.news_btn, Qt::LeftButton);
    QTest::mouseClick(probe(*window).ui.engine_entry, Qt::LeftButton);
    EXPECT_EQ(face(), "apps+engine");
}

TEST_F(WindowViewsTest, BusyDisablesTheFiveControlsAndNeverTouchesTheSdkCard)
{
    const std::vector<QWidget*> controlled = {probe(*window).ui.check_updates_btn, probe(*window).ui.open_installs_btn,
        probe(*window).ui.launch_btn, probe(*window).ui.install_btn, probe(*window).ui.engine_version_combo};
    const std::vector<QWidget*> sdk
        = {probe(*window).ui.sdk_version_combo, probe(*window).ui.sdk_install_btn, probe(*window).ui.sdk_launch_btn};
    probe(*window).ui.launch_btn->setEnabled(false);

    probe(*window)._set_busy(true);
    for (QWidget* w : controlled)
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    probe(*window)._set_busy(false);
    for (QWidget* w : controlled)
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    for (QWidget* w : sdk)
        EXPECT_FALSE(w->isEnabled());
}

TEST_F(WindowViewsTest, PlaceholdersReplaceEverythingWithOnePlainTextLine)
{
    auto* stray = new QPushButton(QStringLiteral("old card"), probe(*window).ui.news->body());
    QPointer<QPushButton> watch(stray);
    probe(*window)._render_news_placeholders(QStringLiteral("<b>No news available</b>"));
    probe(*window)._render_engine_changelog_placeholders(QStringLiteral("Offline"));
    EXPECT_TRUE(watch.isNull());
    auto news = labels_in(probe(*window).ui.news);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]->text(), QStringLiteral("<b>No news available</b>"));
    EXPECT_EQ(news[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(news[0]->font().pixelSize(), 12);
    auto changelog = labels_in(probe(*window).ui.engine_changelog_list);
    ASSERT_EQ(changelog.size(), 1u);
    EXPECT_EQ(changelog[0]->text(), QStringLiteral("Offline"));
}

TEST_F(WindowViewsTest, HiddenWidgetsReturnToTheirCells)
{
    probe(*window)._set_engine_progress_visible(true);
    probe(*window)._set_launcher_progress_visible(true);
    QCoreApplication::processEvents();
    auto y = [&](QWidget* w) { return w->mapTo(probe(*window).ui.engine_card, QPoint()).y(); };
    EXPECT_TRUE(probe(*window).ui.progress->isVisible());
    EXPECT_LT(y(probe(*window).ui.meta), y(probe(*window).ui.progress));
    EXPECT_LT(y(probe(*window).ui.progress), y(probe(*window).ui.ch_title));
    EXPECT_GT(probe(*window).ui.launcher_progress->mapTo(probe(*window).ui.sidebar, QPoint()).y(),
        probe(*window).ui.subtitle->mapTo(probe(*window).ui.sidebar, QPoint()).y());
    EXPECT_LT(probe(*window).ui.launcher_progress->mapTo(probe(*window).ui.sidebar, QPoint()).y(),
        probe(*window).ui.apps_label->mapTo(probe(*window).ui.sidebar, QPoint()).y());

    probe(*window)._set_engine_progress_visible(false);
    probe(*window)._set_engine_status(QStringLiteral("Installed 1.2"));
    EXPECT_FALSE(probe(*window).ui.progress->isVisible());
    EXPECT_EQ(probe(*window).ui.engine_status->text(), QStringLiteral("Installed 1.2"));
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
    EXPECT_FALSE(probe(*window).ui.brand->has_image());
    EXPECT_EQ(probe(*window).ui.brand->text(), QStringLiteral("   Varnow Launcher"));
    EXPECT_FALSE(probe(*window).ui.engine_title->has_image());
    EXPECT_FALSE(probe(*window).ui.sdk_title->has_image());
    EXPECT_TRUE(probe(*window).ui.engine_entry->icon().isNull());
    EXPECT_EQ(probe(*window).ui.engine_entry->text(), QStringLiteral("  Varnow Engine"));
    EXPECT_EQ(probe(*window)._font(14).weight(), QFont::Normal);
}

}  // namespace

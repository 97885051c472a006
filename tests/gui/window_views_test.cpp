/*
 * Checks the launcher window as its user meets it, plus grid placement and font family choice,
 * which need no window. The fixture opens the window; tests then read widgets through ui() and
 * drive the window through steps() or simulated sidebar clicks. Tests about views compare face(),
 * a short string built from what is visible, and tests about placeholder lists go through
 * labels_in(). Google Test creates a new fixture object for each test, so a view selected in one
 * test is not the starting point of the next. Table-driven tests loop over rows of input and
 * expected result.
 */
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

namespace {

class WindowViewsTest : public varnow::test::WindowTest {
protected:
    void SetUp() override
    {
        open_window();
        // The window must be shown before any visibility check: isVisible() is false for a widget
        // while any of its ancestors is hidden, so without this call face() would return an empty
        // string. Processing events afterwards lets pending layout work run, which the position
        // comparisons rely on.
        window->show();
        QCoreApplication::processEvents();
    }

    // What the user sees: which view and which cards are on screen.
    std::string face() const
    {
        // Each visible view adds its name, with "|" between two, so a match with plain "news" also
        // proves that apps and settings are hidden. News and settings showing together would give
        // "news|settings". Card suffixes are added under visible content alone, and no visible
        // view at all leaves the string empty.
        std::string shown;
        if (ui().content->isVisible())
            shown += std::string("apps") + (ui().engine_card->isVisible() ? "+engine" : "")
                + (ui().sdk_card->isVisible() ? "+sdk" : "");
        if (ui().news->isVisible())
            shown += shown.empty() ? "news" : "|news";
        if (ui().settings->isVisible())
            shown += shown.empty() ? "settings" : "|settings";
        return shown;
    }

    // Collects the direct children of the list's body, so widgets nested inside a child are not
    // counted. A child that is not a QLabel fails the test but does not stop the loop, because a
    // fatal ASSERT cannot be used in a function that returns a value.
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
    // Both positions are mapped to the window, because y() alone is relative to each widget's own
    // parent. A smaller y means higher up, so the engine card has to sit above the SDK card.
    EXPECT_LT(ui().engine_card->mapTo(window.data(), QPoint()).y(), ui().sdk_card->mapTo(window.data(), QPoint()).y());
    EXPECT_FALSE(ui().progress->isVisible());
    EXPECT_FALSE(ui().launcher_progress->isVisible());
    EXPECT_EQ(ui().progress->value(), 0);
    // A fatal check, as the tests below read the entry itself: "(none)" must be the sole choice,
    // not just the current one.
    ASSERT_EQ(ui().engine_version_combo->count(), 1);
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("(none)"));
    EXPECT_EQ(ui().engine_status->text(), QString());
    EXPECT_EQ(ui().active_value->text(), QStringLiteral("—"));
    EXPECT_EQ(ui().path_value->text(), QStringLiteral("—"));
    // News and the engine changelog start with the same single line. The size is asserted first so
    // that labels[0] is not read from an empty vector.
    for (auto* list : {ui().news, ui().engine_changelog_list}) {
        auto labels = labels_in(list);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("Checking for updates…"));
    }
    EXPECT_EQ(ui().footer->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ui().version_label->text(), QStringLiteral("v0.0.12"));
    ASSERT_EQ(ui().settings_tabs->count(), 2);
    EXPECT_EQ(ui().settings_tabs->tabText(0), QStringLiteral("Updates"));
    EXPECT_EQ(ui().settings_tabs->tabText(1), QStringLiteral("Installations"));
}

TEST_F(WindowViewsTest, TextsAndFontsFollowTheLayoutTables)
{
    // One row per widget. Text and font are copied out of the window while the table is built, so
    // the loop further down compares values and no longer touches the widgets.
    struct Case {
        const char* name;
        QString text;
        QString expected;
        QFont font;
        int size;
        bool bold;
    };
    // Leading spaces belong to the expected texts. For brand and the two card titles the font is
    // taken from text_label(), the inner label that draws the words, and not from the composite
    // widget around it.
    const std::vector<Case> cases = {
        {"brand", ui().brand->text(), QStringLiteral("   Varnow Launcher"), ui().brand->text_label()->font(), 16, true},
        {"subtitle", ui().subtitle->text(), QStringLiteral("Manage your Varnow apps"), ui().subtitle->font(), 13,
            false},
        {"apps label", ui().apps_label->text(), QStringLiteral("Apps"), ui().apps_label->font(), 12, true},
        {"engine entry", ui().engine_entry->text(), QStringLiteral("  Varnow Engine"), ui().engine_entry->font(), 13,
            true},
        {"sdk entry", ui().sdk_entry->text(), QStringLiteral("  Varnow SDK Editor"), ui().sdk_entry->font(), 13, true},
        {"news", ui().news_btn->text(), QStringLiteral("News"), ui().news_btn->font(), 13, true},
        {"settings", ui().settings_btn->text(), QStringLiteral("Settings"), ui().settings_btn->font(), 13, true},
        {"footer", ui().footer->text(), QStringLiteral("127.0.0.1"), ui().footer->font(), 12, false},
        {"version", ui().version_label->text(), QStringLiteral("v0.0.12"), ui().version_label->font(), 11, false},
        {"check", ui().check_updates_btn->text(), QStringLiteral("Check for Updates"), ui().check_updates_btn->font(),
            13, true},
        {"open", ui().open_installs_btn->text(), QStringLiteral("Open Installs Folder"), ui().open_installs_btn->font(),
            13, true},
        {"engine title", ui().engine_title->text(), QStringLiteral("   Varnow Engine"),
            ui().engine_title->text_label()->font(), 20, true},
        {"engine sub", ui().engine_sub->text(), QStringLiteral("Install • Switch • Launch"), ui().engine_sub->font(),
            13, false},
        {"install", ui().install_btn->text(), QStringLiteral("Install"), ui().install_btn->font(), 13, true},
        {"launch", ui().launch_btn->text(), QStringLiteral("Launch"), ui().launch_btn->font(), 13, true},
        {"status", ui().engine_status->text(), QString(), ui().engine_status->font(), 12, false},
        {"active label", ui().active_label->text(), QStringLiteral("Active Version"), ui().active_label->font(), 13,
            true},
        {"active value", ui().active_value->text(), QStringLiteral("—"), ui().active_value->font(), 13, false},
        {"path label", ui().path_label->text(), QStringLiteral("Executable"), ui().path_label->font(), 13, true},
        {"path value", ui().path_value->text(), QStringLiteral("—"), ui().path_value->font(), 12, false},
        {"changelog", ui().ch_title->text(), QStringLiteral("Changelog"), ui().ch_title->font(), 13, true},
        {"engine os", ui().engine_os->value()->text(), QStringLiteral("Windows 10, Windows 11"),
            ui().engine_os->value()->font(), 12, false},
        {"engine dev", ui().engine_dev->value()->text(), QStringLiteral("Developer: Varnow\nPublisher: Varnow"),
            ui().engine_dev->value()->font(), 12, false},
        {"os label", ui().engine_os->label()->text(), QStringLiteral("Operating System"),
            ui().engine_os->label()->font(), 13, true},
        {"dev label", ui().engine_dev->label()->text(), QStringLiteral("Developer Details"),
            ui().engine_dev->label()->font(), 13, true},
        {"sdk title", ui().sdk_title->text(), QStringLiteral("   Varnow SDK Editor"),
            ui().sdk_title->text_label()->font(), 22, true},
        {"sdk sub", ui().sdk_sub->text(), QStringLiteral("Coming Soon"), ui().sdk_sub->font(), 13, true},
        {"sdk note", ui().sdk_note->text(), QStringLiteral("This app will appear here once it is released."),
            ui().sdk_note->font(), 12, false},
        {"sdk changelog", ui().sdk_ch_label->text(), QStringLiteral("Coming Soon"), ui().sdk_ch_label->font(), 12,
            false},
        {"sdk os", ui().sdk_os->value()->text(), QStringLiteral("Windows 7, Windows 8.1, Windows 10, Windows 11"),
            ui().sdk_os->value()->font(), 12, false},
        {"sdk dev", ui().sdk_dev->value()->text(), QStringLiteral("Developer: Quenmark\nPublisher: Varnow"),
            ui().sdk_dev->value()->font(), 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
        // The family is compared with the one this run chose, not with a literal, since the choice
        // depends on which fonts the machine has installed.
        EXPECT_EQ(c.font.family(), run()._font_family);
        // QFont::pixelSize() returns -1 for a font sized in points, so this also requires that
        // sizes are set in pixels.
        EXPECT_EQ(c.font.pixelSize(), c.size);
        EXPECT_EQ(c.font.bold(), c.bold);
    }
}

TEST_F(WindowViewsTest, MainViewNamesAreTrimmedAndLowerCasedAndAnythingElseMeansApps)
{
    // Spaces, tabs and newlines are dropped at the ends only: "\tSettings\n" is accepted, while
    // "new s" keeps its inner space and falls back to apps. Null and empty strings take the same
    // fallback.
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
        // Moves to a known view before the name under test is applied. Rows start from settings,
        // apart from the exact name "settings", which starts from news so that the second call has
        // to change something. For "downloads" the path is settings, then apps with both cards.
        steps()._set_main_view(
            QStringLiteral("settings") == name ? QStringLiteral("news") : QStringLiteral("settings"));
        steps()._set_main_view(name);
        EXPECT_EQ(face(), expected);
    }
}

TEST_F(WindowViewsTest, SelectingAnAppShowsItsCardAloneAndOtherKeysChangeNothing)
{
    steps()._select_app(QStringLiteral("sdk"));
    EXPECT_EQ(face(), "apps+sdk");
    steps()._select_app(QStringLiteral("engine"));
    EXPECT_EQ(face(), "apps+engine");

    // Starting from news makes an ignored key visible: if an unknown key fell back to apps, as
    // unknown view names do, face() would change. Keys are matched exactly, so "Engine" and " sdk"
    // fail on case and on the space, and view names such as "apps" are not app keys.
    steps()._set_main_view(QStringLiteral("news"));
    for (const QString& key :
        {QStringLiteral("Engine"), QStringLiteral(" sdk"), QStringLiteral("news"), QString(), QStringLiteral("apps")}) {
        SCOPED_TRACE(key.toStdString());
        steps()._select_app(key);
        EXPECT_EQ(face(), "news");
    }
    // A valid key does two things from here: it leaves news for the apps view and narrows the
    // cards to the selected one.
    steps()._select_app(QStringLiteral("sdk"));
    EXPECT_EQ(face(), "apps+sdk");
}

TEST_F(WindowViewsTest, SidebarButtonsSwitchViewsAndApps)
{
    QTest::mouseClick(ui().news_btn, Qt::LeftButton);
    EXPECT_EQ(face(), "news");
    QTest::mouseClick(ui().settings_btn, Qt::LeftButton);
    EXPECT_EQ(face(), "settings");
    QTest::mouseClick(ui().sdk_entry, Qt::LeftButton);
    EXPECT_EQ(face(), "apps+sdk");
    // Going through news first means the engine entry must switch the view as well as the card.
    QTest::mouseClick(ui().news_btn, Qt::LeftButton);
    QTest::mouseClick(ui().engine_entry, Qt::LeftButton);
    EXPECT_EQ(face(), "apps+engine");
}

TEST_F(WindowViewsTest, BusyDisablesTheFiveControlsAndNeverTouchesTheSdkCard)
{
    const std::vector<QWidget*> controlled = {
        ui().check_updates_btn, ui().open_installs_btn, ui().launch_btn, ui().install_btn, ui().engine_version_combo};
    const std::vector<QWidget*> sdk = {ui().sdk_version_combo, ui().sdk_install_btn, ui().sdk_launch_btn};
    // Launch is disabled beforehand to pin down what the end of busy does: it enables all five
    // controls and does not restore the state each had before. Code that wants one of them
    // disabled has to do so after _set_busy(false).
    ui().launch_btn->setEnabled(false);

    steps()._set_busy(true);
    for (QWidget* w : controlled)
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    steps()._set_busy(false);
    for (QWidget* w : controlled)
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    // Checked after the release, because that is the call that could wrongly enable the SDK
    // controls.
    for (QWidget* w : sdk)
        EXPECT_FALSE(w->isEnabled());
}

TEST_F(WindowViewsTest, PlaceholdersReplaceEverythingWithOnePlainTextLine)
{
    // Parented to the list's body without being added to a layout, so clearing the list has to
    // cover child widgets and not just layout items.
    auto* stray = new QPushButton(QStringLiteral("old card"), ui().news->body());
    QPointer<QPushButton> watch(stray);
    steps()._render_news_placeholders(QStringLiteral("<b>No news available</b>"));
    steps()._render_engine_changelog_placeholders(QStringLiteral("Offline"));
    // QPointer turns null when its object is destroyed. The test runs no event loop after
    // rendering, so a deletion merely queued with deleteLater() would normally still be pending
    // here.
    EXPECT_TRUE(watch.isNull());
    auto news = labels_in(ui().news);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]->text(), QStringLiteral("<b>No news available</b>"));
    // text() returns the raw string under any format, so the tags surviving above is not enough.
    // With QLabel's default automatic detection, this message would be drawn in bold instead of
    // showing its tags.
    EXPECT_EQ(news[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(news[0]->font().pixelSize(), 12);
    auto changelog = labels_in(ui().engine_changelog_list);
    ASSERT_EQ(changelog.size(), 1u);
    EXPECT_EQ(changelog[0]->text(), QStringLiteral("Offline"));
}

TEST_F(WindowViewsTest, HiddenWidgetsReturnToTheirCells)
{
    steps()._set_engine_progress_visible(true);
    steps()._set_launcher_progress_visible(true);
    // Newly shown widgets get their place when the layout runs, so events are processed before any
    // coordinates are read.
    QCoreApplication::processEvents();
    // Maps to the engine card, giving widgets with different parents a common origin.
    auto y = [&](QWidget* w) { return w->mapTo(ui().engine_card, QPoint()).y(); };
    EXPECT_TRUE(ui().progress->isVisible());
    // The bar must reappear between the meta block and the changelog title, not at the end of the
    // card. The launcher bar is held the same way between the subtitle and the apps label.
    EXPECT_LT(y(ui().meta), y(ui().progress));
    EXPECT_LT(y(ui().progress), y(ui().ch_title));
    EXPECT_GT(
        ui().launcher_progress->mapTo(ui().sidebar, QPoint()).y(), ui().subtitle->mapTo(ui().sidebar, QPoint()).y());
    EXPECT_LT(
        ui().launcher_progress->mapTo(ui().sidebar, QPoint()).y(), ui().apps_label->mapTo(ui().sidebar, QPoint()).y());

    steps()._set_engine_progress_visible(false);
    // The status text is set while the bar is hidden, and neither change may undo the other.
    steps()._set_engine_status(QStringLiteral("Installed 1.2"));
    EXPECT_FALSE(ui().progress->isVisible());
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed 1.2"));
}

// Reports a fixed preferred size, so the expected rectangles follow from arithmetic and not from
// fonts or the platform style.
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
    // Padding leaves 200 - 12 - 12 = 176 by 100 - 10 - 4 = 86. For "e", x is 200 - 12 - 50 = 138
    // and y is centred at 10 + (86 - 20) / 2 = 43. For "se", y is 100 - 4 - 20 = 76. An empty
    // string centres both ways, giving x = 12 + (176 - 50) / 2 = 75. Naming opposite sides
    // stretches the widget between them, so "we" is 176 wide.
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
        // Laying out the grid directly gives the cell its exact size without showing the owner.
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
    // Preference order decides, not installed order: Segoe UI beats Arial although Arial is listed
    // first. Matching is case-sensitive, so "segoe ui" counts as absent. With no match the last
    // preference, Arial, is returned even though it is not installed, and an empty preference list
    // gives "Segoe UI".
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
    // The window is opened but not shown, so the checks below read stored state such as
    // has_image() and text(), which does not depend on visibility.
    open_window();
    EXPECT_FALSE(ui().brand->has_image());
    EXPECT_EQ(ui().brand->text(), QStringLiteral("   Varnow Launcher"));
    EXPECT_FALSE(ui().engine_title->has_image());
    EXPECT_FALSE(ui().sdk_title->has_image());
    EXPECT_TRUE(ui().engine_entry->icon().isNull());
    EXPECT_EQ(ui().engine_entry->text(), QStringLiteral("  Varnow Engine"));
    // Asking for a font by size alone must give normal weight.
    EXPECT_EQ(steps()._font(14).weight(), QFont::Normal);
}

}  // namespace

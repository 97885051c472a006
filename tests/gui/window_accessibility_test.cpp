/*
 * Drives a real, shown window with synthetic key presses and Qt's accessibility interface, and
 * checks what a keyboard or screen reader user meets: names, descriptions, tab order, key
 * activation and the focus ring. The fixture puts two installed versions on disk, opens and
 * activates the window, waits for its first cycle, then sets the online state and known versions
 * by hand and fills both changelog lists. The tests start from that state, and the view tests walk
 * a table that pairs a way to bring up a view with the names expected there. Activation matters
 * throughout, because Qt gives keyboard focus to a widget of the active window.
 */
#include "support/window_fixture.h"

#include "feeds/changelog_text.h"
#include "support/wait_until.h"
#include "support/window_probe.h"
#include "ui/detail_row.h"
#include "ui/icon_label.h"
#include "ui/installations_list.h"
#include "ui/scrollable_frame.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::test::wait_until;
using varnow::test::write_file;

// Failures print the texts rather than their bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Only a pointer is passed to fromUtf8, so the text has to end in a NUL for the conversion to stop
// in the right place.
const QString NO_CHANGELOG = QString::fromUtf8(varnow::NO_CHANGELOG_TEXT.data());
// Has to match the cards' placeholder letter for letter: excerpts_loaded waits for this text to go
// away, and with a different spelling it would report loaded excerpts too early.
const QString LOADING = QStringLiteral("Loading…");

// Gives an empty string both for an object without an accessibility interface and for one whose
// text is empty, so an expected empty description does not tell the two apart.
QString accessible(QObject* object, QAccessible::Text kind)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face == nullptr ? QString() : face->text(kind);
}

// The name a screen reader on Windows gives the widget. Qt on Linux names a
// selector by its current text and leaves its label to a relation, so the
// selectors' own names are read from the widget there.
QString name_of(QWidget* widget)
{
#ifndef Q_OS_WIN
    if (auto* selector = qobject_cast<QComboBox*>(widget))
        return selector->accessibleName();
#endif
    return accessible(widget, QAccessible::Name);
}

// Keeps the order and any repeats of the widgets, so comparing the result with a list checks the
// order of the stops as well as their names.
QStringList names_of(const std::vector<QWidget*>& widgets)
{
    QStringList names;
    for (QWidget* widget : widgets)
        names.append(name_of(widget));
    return names;
}

// Takes the direct children of the list's body whose "role" property marks them as cards, so
// frames nested inside a card are left out. The result follows child order, which the tests rely
// on: v2.0 comes first, then v1.0.
std::vector<QFrame*> changelog_cards(varnow::ScrollableFrame* list)
{
    std::vector<QFrame*> cards;
    for (QFrame* frame : list->body()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        if (frame->property("role") == QStringLiteral("changelog_card"))
            cards.push_back(frame);
    }
    return cards;
}

// A shown, active window whose engine card and news hold two changelog cards
// (the unreachable server gives each the text for a missing changelog) and
// whose Installations tab lists two installed versions.
class AccessibilityTest : public varnow::test::WindowTest {
public:
    // The views below press their buttons through the fixture they are
    // handed, so its widgets are reachable from outside.
    using WindowTest::ui;

    // In tab order, beginning with the entry that tab_stops starts from. The view tests put these
    // four names in front of the names of each view's own controls.
    const QStringList sidebar = {QStringLiteral("Varnow Engine"), QStringLiteral("Varnow SDK Editor"),
        QStringLiteral("News"), QStringLiteral("Settings")};

    void SetUp() override
    {
        // The two bytes of "MZ" are the "2 bytes" of disk use that the installation rows are
        // expected to show. The manifests lie in a separate folder and do not add to that figure.
        for (const char* version : {"1.0", "2.0"}) {
            write_file(data_dir / "engines" / version / "VarnowEngine.exe", "MZ");
            write_file(data_dir / "manifests" / (std::string(version) + ".json"), "{}");
        }
        open_window();
        window->show();
        window->activateWindow();
        // Without an active window QApplication::focusWidget() is null, and the tests would have
        // no widget to send their keys to.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
        // This wait comes before the values below are set by hand, because a first cycle applied
        // later could write over them.
        ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));

        // Two known versions make two cards in each list, the number excerpts_loaded waits for.
        // They have to be in place before the lists are filled.
        run()._is_online->store(OnlineState::online);
        run().config_state.known_versions = {"1.0", "2.0"};
        // As the refresh cycle does once the server answers.
        ui().install_btn->setEnabled(true);
        window->populate_engine_changelog_list();
        window->populate_news_list();
        ASSERT_TRUE(wait_until([&] { return excerpts_loaded(); }));
    }

    // False while either list has a number of cards other than two, or while a card still shows
    // the placeholder. A list that is still empty therefore counts as not loaded instead of
    // passing because it has no card to object to.
    bool excerpts_loaded() const
    {
        for (auto* list : {ui().engine_changelog_list, ui().news}) {
            const auto cards = changelog_cards(list);
            if (cards.size() != 2)
                return false;
            // A card's labels come in the order title, excerpt, so index 1 is the excerpt.
            for (QFrame* card : cards) {
                if (card->findChildren<QLabel*>().at(1)->text() == LOADING)
                    return false;
            }
        }
        return true;
    }

    // Index 0 is the Updates tab and 1 the Installations tab. The settings view is brought up
    // first so that the chosen tab's controls are visible, which focusable() and
    // show_installations() look for.
    void show_settings_tab(int index) const
    {
        steps()._set_main_view(QStringLiteral("settings"));
        ui().settings_tabs->setCurrentIndex(index);
    }

    // Returns once the row buttons are on screen, without waiting for the disk use figures. A
    // failed wait ends this helper alone; the calling test carries on and fails at its own checks.
    void show_installations()
    {
        show_settings_tab(1);
        // The rows come with the tab; their disk use follows from a walk.
        ASSERT_TRUE(wait_until([&] {
            // Two versions with Verify, Repair and Remove make 2 x 3 = 6 buttons. The "Open
            // Installs Folder" button is not among the children of this list, so it does not
            // change the count.
            const auto buttons = ui().installations->findChildren<QPushButton*>();
            return std::count_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->isVisible(); }) == 6;
        }));
    }

    // What Tab would stop at, as Qt's own walk sees it.
    std::vector<QWidget*> focusable() const
    {
        // The widgets come in the order of the object tree, not in tab order, so the result serves
        // for counting and for checking names, while tab_stops() checks the order.
        std::vector<QWidget*> found;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // isVisible() is false when a parent is hidden, which drops the controls of views that
            // are not on show. A widget with a focus proxy hands its focus on, as QTabWidget does
            // to its tab bar, so counting both would count one stop twice.
            if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
                && widget->focusProxy() == nullptr)
                found.push_back(widget);
        }
        return found;
    }

    // Presses Tab (or Shift+Tab) from the first sidebar entry until focus
    // comes back to it, recording each stop.
    std::vector<QWidget*> tab_stops(Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // The starting entry is the first stop and is not added again on return. With six
        // controls, the first five presses add five stops and the sixth lands on the start, giving
        // a list of six.
        QWidget* first = ui().engine_entry;
        first->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops {QApplication::focusWidget()};
        // The limit ends the walk when focus gets stuck or circles without reaching the start. It
        // has to stay above the number of stops in the largest view, which is 12 for the
        // installations.
        for (int presses = 0; presses < 40; ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            if (QApplication::focusWidget() == first)
                return stops;
            stops.push_back(QApplication::focusWidget());
        }
        ADD_FAILURE() << "Tab never came back to the first sidebar entry";
        return stops;
    }

    // Finds the viewers by object name at any depth below the window. A deleted viewer leaves the
    // object tree, so an empty result means that it is gone, not merely hidden.
    std::vector<QDialog*> viewers() const
    {
        std::vector<QDialog*> found;
        for (auto* dialog : window->findChildren<QDialog*>(QStringLiteral("changelog_viewer")))
            found.push_back(dialog);
        return found;
    }
};

// The views a user can bring up, each with its controls in reading order.
struct View {
    // Shown by SCOPED_TRACE when a check fails, to tell which view it was.
    const char* name;
    // Gets the running test as an argument, so an entry holds no pointer to a fixture and can use
    // its public helpers.
    std::function<void(AccessibilityTest&)> show;
    // The accessible names expected after the sidebar, in tab order. Empty for a view that has
    // nothing to focus.
    QStringList main_panel;
};

// Adds the table of views to the common fixture. A control added to a view needs its name in that
// table, at its place in the tab order, or both view tests fail.
class AccessibilityViewsTest : public AccessibilityTest {
protected:
    std::vector<View> views() const
    {
        // The table is built after SetUp, and the Install button's text is read at that moment, so
        // the expected name is whatever the button says then.
        return {
            {"engine", [](AccessibilityTest& test) { test.ui().engine_entry->click(); },
                {QStringLiteral("Varnow Engine version"), ui().install_btn->text(), QStringLiteral("Launch"),
                    QStringLiteral("Read v2.0 changelog"), QStringLiteral("Read v1.0 changelog")}},
            // The editor is not out: its card has nothing to press.
            {"sdk", [](AccessibilityTest& test) { test.ui().sdk_entry->click(); }, {}},
            {"news", [](AccessibilityTest& test) { test.ui().news_btn->click(); },
                {QStringLiteral("Read Varnow Engine — v2.0 changelog"),
                    QStringLiteral("Read Varnow Engine — v1.0 changelog")}},
            // The tab bar reads as its current tab.
            {"settings, updates", [](AccessibilityTest& test) { test.show_settings_tab(0); },
                {QStringLiteral("Updates"), QStringLiteral("Check for Updates")}},
            {"settings, installations", [](AccessibilityTest& test) { test.show_installations(); },
                {QStringLiteral("Installations"), QStringLiteral("Open Installs Folder"), QStringLiteral("Verify 2.0"),
                    QStringLiteral("Repair 2.0"), QStringLiteral("Remove 2.0"), QStringLiteral("Verify 1.0"),
                    QStringLiteral("Repair 1.0"), QStringLiteral("Remove 1.0")}},
        };
    }
};

// Checks the number of controls as well as their names, so a control missing from the table is
// noticed even when it has a name.
TEST_F(AccessibilityViewsTest, EveryFocusableControlOfEveryViewHasAName)
{
    for (const View& view : views()) {
        SCOPED_TRACE(view.name);
        view.show(*this);
        const std::vector<QWidget*> controls = focusable();
        // The engine view, for example, has 4 sidebar entries and 5 controls of its own, 9 in all;
        // the SDK view has just the 4.
        EXPECT_EQ(controls.size(), static_cast<std::size_t>(sidebar.size() + view.main_panel.size()));
        for (QWidget* control : controls)
            EXPECT_FALSE(name_of(control).trimmed().isEmpty())
                << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
}

// Walks each view once in either direction, both times from the first sidebar entry, which is
// therefore the first name in both expected lists.
TEST_F(AccessibilityViewsTest, TabVisitsTheSidebarThenTheViewInReadingOrderAndShiftTabGoesBack)
{
    for (const View& view : views()) {
        SCOPED_TRACE(view.name);
        view.show(*this);
        QStringList expected = sidebar + view.main_panel;
        EXPECT_EQ(names_of(tab_stops()), expected);

        // Keeps the first name in place and reverses the rest: A, B, C, D, X, Y forwards becomes
        // A, Y, X, D, C, B backwards.
        QStringList backwards = expected.mid(1);
        std::reverse(backwards.begin(), backwards.end());
        backwards.prepend(expected.front());
        EXPECT_EQ(names_of(tab_stops(Qt::ShiftModifier)), backwards);
    }
}

// Checks that a card can be understood as a whole, from its own name and description, and also
// piece by piece through its children.
TEST_F(AccessibilityTest, ChangelogCardsReadAsVersionExcerptAndRead)
{
    struct Case {
        varnow::ScrollableFrame* list;
        QStringList titles;
    };
    // The news prefixes the app's name to the version, while the engine's own list shows the bare
    // version. The button names expected below are built from these titles.
    const std::vector<Case> cases = {
        {ui().engine_changelog_list, {QStringLiteral("v2.0"), QStringLiteral("v1.0")}},
        {ui().news, {QStringLiteral("Varnow Engine — v2.0"), QStringLiteral("Varnow Engine — v1.0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list->objectName().toStdString());
        const auto cards = changelog_cards(c.list);
        ASSERT_EQ(cards.size(), 2u);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            QAccessibleInterface* card = QAccessible::queryAccessibleInterface(cards[i]);
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->text(QAccessible::Name), c.titles[static_cast<int>(i)]);
            EXPECT_EQ(card->text(QAccessible::Description), NO_CHANGELOG);
            // What a screen reader walks through inside the card: title,
            // excerpt, then the button.
            QStringList inside;
            for (int child = 0; child < card->childCount(); ++child)
                inside.append(card->child(child)->text(QAccessible::Name));
            const QString read_name
                = QStringLiteral("Read ") + c.titles[static_cast<int>(i)] + QStringLiteral(" changelog");
            // The button shows just "Read", but its accessible name carries the card's title, so
            // that several such buttons can be told apart when heard out of context.
            EXPECT_EQ(inside, (QStringList {c.titles[static_cast<int>(i)], NO_CHANGELOG, read_name}));
            auto* read = cards[i]->findChild<QPushButton*>();
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->text(), QStringLiteral("Read"));
            EXPECT_EQ(QAccessible::queryAccessibleInterface(read)->role(), QAccessible::Button);
        }
    }
    EXPECT_EQ(accessible(ui().engine_changelog_list, QAccessible::Name), QStringLiteral("Changelog"));
    EXPECT_EQ(accessible(ui().news, QAccessible::Name), QStringLiteral("News"));
}

// No view is brought up first, so the texts have to be right whether or not the widget is on show
// at the moment.
TEST_F(AccessibilityTest, CardsAndListsCarryNamesAndDescriptions)
{
    struct Case {
        QWidget* widget;
        QString name;
        QString description;
    };
    // An empty description is an expectation too: such a widget must not have one.
    const std::vector<Case> cases = {
        {ui().engine_card, QStringLiteral("Varnow Engine"), QStringLiteral("Install • Switch • Launch")},
        {ui().sdk_card, QStringLiteral("Varnow SDK Editor"), QStringLiteral("Coming Soon")},
        {ui().apps_list, QStringLiteral("Apps"), QString()},
        {ui().engine_os, QStringLiteral("Operating System"), QStringLiteral("Windows 10, Windows 11")},
        {ui().sdk_dev, QStringLiteral("Developer Details"), QStringLiteral("Developer: Quenmark\nPublisher: Varnow")},
        {ui().brand, QStringLiteral("Varnow Launcher"), QString()},
        {ui().engine_version_combo, QStringLiteral("Varnow Engine version"),
            QStringLiteral("The version that Install and Launch act on")},
        {ui().sdk_version_combo, QStringLiteral("Varnow SDK Editor version"),
            QStringLiteral("The version that Install and Launch act on")},
        {ui().engine_entry, QStringLiteral("Varnow Engine"), QStringLiteral("Show this app")},
        {ui().progress, QStringLiteral("Progress"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(name_of(c.widget), c.name);
        EXPECT_EQ(accessible(c.widget, QAccessible::Description), c.description);
    }
    // A button's name follows its text, which says what it does next.
    ui().install_btn->setText(QStringLiteral("Cancel"));
    EXPECT_EQ(name_of(ui().install_btn), QStringLiteral("Cancel"));
}

// The row shows bare texts such as "2 bytes" and "Verify", while the accessible names add what the
// layout tells a sighted user: "Disk use: 2 bytes" and "Verify 2.0".
TEST_F(AccessibilityTest, InstalledVersionRowsReadWithTheirDiskUseAndWhatEachButtonDoes)
{
    show_installations();
    // Looks the rows up afresh on each call, so a poll does not hold pointers to rows that were
    // replaced in between.
    auto rows = [&] {
        std::vector<QFrame*> found;
        for (QFrame* frame : ui().installations->findChildren<QFrame*>()) {
            if (frame->property("role") == QStringLiteral("list_card") && frame->isVisible())
                found.push_back(frame);
        }
        return found;
    };
    // The buttons appear before the disk use is known, so this second wait is needed before the
    // descriptions can be checked. Asking for exactly two rows also keeps all_of from passing on
    // an empty list.
    ASSERT_TRUE(wait_until([&] {
        const auto found = rows();
        return found.size() == 2 && std::all_of(found.begin(), found.end(), [](QFrame* row) {
            return row->accessibleDescription() == QStringLiteral("Disk use: 2 bytes");
        });
    })) << "the rows never read their disk use";

    // Keyed by the text on the button. A button with another text makes at() throw, which fails
    // the test.
    const std::map<QString, QString> does = {
        {QStringLiteral("Verify"), QStringLiteral("Check the installed files against the record of the install")},
        {QStringLiteral("Repair"), QStringLiteral("Put back the files that changed or are missing")},
        {QStringLiteral("Remove"), QStringLiteral("Delete this installed version")},
    };
    // The order of the rows from top to bottom, the newer version first.
    const QStringList versions = {QStringLiteral("2.0"), QStringLiteral("1.0")};
    for (std::size_t i = 0; i < rows().size(); ++i) {
        QFrame* row = rows()[i];
        const QString version = versions[static_cast<int>(i)];
        SCOPED_TRACE(version.toStdString());
        EXPECT_EQ(name_of(row), QStringLiteral("Version ") + version);
        EXPECT_EQ(accessible(row, QAccessible::Description), QStringLiteral("Disk use: 2 bytes"));
        const auto labels = row->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[1]->text(), QStringLiteral("2 bytes")) << "the row shows the bare figure";
        EXPECT_EQ(name_of(labels[1]), QStringLiteral("Disk use: 2 bytes"));
        const auto buttons = row->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 3);
        for (QPushButton* button : buttons) {
            EXPECT_EQ(name_of(button), button->text() + QStringLiteral(" ") + version);
            EXPECT_EQ(accessible(button, QAccessible::Description), does.at(button->text()));
        }
    }
}

// Space and both Enter keys press the focused button, the way a click does.
TEST_F(AccessibilityTest, SpaceAndEnterPressTheFocusedButton)
{
    // Each round ends on the engine view, so the next one starts with the news and the SDK card
    // hidden again and cannot pass on what the previous key left behind.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(static_cast<int>(key));
        ui().news_btn->setFocus(Qt::TabFocusReason);
        // keyClick sends the press and the release; Qt clicks a button for Space when the key goes
        // up, so a press alone would not do.
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(ui().news->isVisible());
        ui().sdk_entry->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(ui().sdk_card->isVisible());
        EXPECT_FALSE(ui().engine_card->isVisible());
        ui().engine_entry->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(ui().engine_card->isVisible());
    }
}

// Follows one viewer from opening to deletion for each key. The next round expects exactly one
// viewer, so the previous one has to be gone, not just closed.
TEST_F(AccessibilityTest, AKeyOnReadOpensTheViewerAndEscapeClosesIt)
{
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(static_cast<int>(key));
        // The offscreen platform has no window manager to hand activation back
        // once a viewer has closed.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
        QPushButton* read = changelog_cards(ui().engine_changelog_list).at(0)->findChild<QPushButton*>();
        read->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), key);
        ASSERT_TRUE(wait_until([&] { return viewers().size() == 1; }));
        // QPointer turns null when the dialog is deleted, so the wait below can look at it without
        // touching freed memory.
        QPointer<QDialog> viewer = viewers().front();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
        QWidget* text = QApplication::focusWidget();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->window(), viewer.data()) << "focus stays behind the viewer";
        EXPECT_EQ(name_of(text), QStringLiteral("Changelog text"));

        QTest::keyClick(text, Qt::Key_Escape);
        ASSERT_TRUE(wait_until([&] {
            // Processing events without a running event loop leaves deletions requested through
            // deleteLater() pending, so they are delivered explicitly; otherwise the pointer might
            // stay set until the wait runs out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return viewer.isNull();
        }));
        EXPECT_TRUE(viewers().empty());
    }
}

// Focus draws a ring in the theme's colours and moves nothing; the
// screenshots show it on the engine card's Install button and on the
// settings' tabs.
TEST_F(AccessibilityTest, FocusDrawsARingInTheThemeAndMovesNothing)
{
    struct Case {
        const char* name;
        QWidget* widget;
        const char* ring;
    };
    const std::vector<Case> cases = {
        {"news", ui().news_btn, varnow::THEME_ACCENT},
        {"app entry", ui().engine_entry, varnow::THEME_ACCENT},
        {"install", ui().install_btn, varnow::COLOR_TEXT},
        {"launch", ui().launch_btn, varnow::COLOR_TEXT},
        {"selector", ui().engine_version_combo, varnow::THEME_ACCENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parks the focus on a widget outside the tab order, so that the picture taken next shows
        // the control without its ring, whichever control the previous case focused.
        ui().brand->setFocus();
        QCoreApplication::processEvents();
        const QRect before = c.widget->geometry();
        // The middle of the left edge, clear of the rounded corners.
        const QPoint edge(1, c.widget->height() / 2);
        const QColor unfocused = c.widget->grab().toImage().pixelColor(edge);

        c.widget->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.widget->hasFocus());
        EXPECT_EQ(c.widget->geometry(), before);
        const QColor focused = c.widget->grab().toImage().pixelColor(edge);
        // name() gives #rrggbb, so the colours are compared without their alpha.
        EXPECT_EQ(focused.name(), QColor(QString::fromLatin1(c.ring)).name());
        // Guards against a border that has the ring's colour even without focus, which would
        // satisfy the check above while showing the user no change.
        EXPECT_NE(unfocused.name(), focused.name());
    }

    // mkpath(".") creates the folder itself together with its missing parents, and succeeds if it
    // is already there.
    const QDir screenshots(QStringLiteral(VARNOW_SCREENSHOT_DIR));
    ASSERT_TRUE(screenshots.mkpath(QStringLiteral(".")));
    ui().install_btn->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(screenshots.filePath(QStringLiteral("focus_ring.png"))));

    show_settings_tab(0);
    // The focus is set on the tab bar itself, the widget that takes the tab widget's keyboard
    // focus.
    ui().settings_tabs->tabBar()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(screenshots.filePath(QStringLiteral("focus_ring_settings.png"))));
}

}  // namespace

/*
 * Drives the launcher's window against a site of the test's own and checks the engine card's
 * changelog list, the news list and the viewer that shows a whole changelog. A test writes the
 * files to serve, opens the window through start or start_quiet, and then waits on a condition,
 * because cards appear at once and their excerpts arrive later. On the gated site, replies are
 * held until a release file is written and requests are recorded in order, which lets a test
 * decide which reply comes first. Results are read back from the widgets themselves through
 * cards_in and viewers.
 */
#include "support/test_servers.h"
#include "support/wait_until.h"
#include "support/window_fixture.h"

#include "feeds/changelog_text.h"
#include "support/window_probe.h"
#include "ui/scrollable_frame.h"
#include "versions/unordered_versions_error.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::VarnowLauncher;
using varnow::test::wait_until;
using varnow::test::write_file;

namespace {

const QString LOADING = QStringLiteral("Loading…");
const QString NO_CHANGELOG = QStringLiteral("No changelog available for this version.");
// Five lines are not blank, one more than the longest excerpt of four, so that the cut shows in
// both lists.
const std::string EXAMPLE_CHANGELOG = "\n\n  Fixed crash  \n\nAdded maps\nA\nB\nC";

// Equality leaves out the button, so that an expected card can be written from its two texts
// alone.
struct Card {
    QString title;
    QString excerpt;
    QPushButton* read = nullptr;
    bool operator==(const Card& other) const { return title == other.title && excerpt == other.excerpt; }
};

// Relies on a card holding exactly two labels as direct children, title first and excerpt second.
// A card built otherwise empties the whole result, so a comparison fails instead of reading a
// label that is not there.
std::vector<Card> cards_in(varnow::ScrollableFrame* list)
{
    std::vector<Card> cards;
    for (auto* frame : list->body()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        if (frame->property("role") != QStringLiteral("changelog_card"))
            continue;
        const auto labels = frame->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        if (labels.size() != 2)
            return {};
        cards.push_back({labels[0]->text(), labels[1]->text(), frame->findChild<QPushButton*>()});
    }
    return cards;
}

// The count matters: no card of an empty list is loading either. An excerpt saying that there is
// no changelog counts as loaded.
bool all_loaded(varnow::ScrollableFrame* list, std::size_t count)
{
    const auto cards = cards_in(list);
    return cards.size() == count
        && std::none_of(cards.begin(), cards.end(), [](const Card& card) { return card.excerpt == LOADING; });
}

// Finds a viewer for as long as it exists under the window, shown or hidden, so the result is
// empty only once a closed one has been destroyed.
std::vector<QDialog*> viewers(VarnowLauncher& window)
{
    std::vector<QDialog*> found;
    for (auto* dialog : window.findChildren<QDialog*>(QStringLiteral("changelog_viewer")))
        found.push_back(dialog);
    return found;
}

// The window against a site of its own. Tests that drive the lists by hand
// start it offline, so that only their own calls fetch anything.
class ChangelogTest : public varnow::test::WindowTest {
protected:
    varnow::test::SiteDir site;

    void serve(const std::string& relative, const std::string& body) { write_file(site.path() / relative, body); }
    void serve_changelog(const std::string& version, const std::string& body)
    {
        serve("changelogs/varnow-engine/" + version + ".txt", body);
    }

    // Starts the window against `base` and awaits the first refresh cycle.
    void start(const std::string& base, double timeout_scale = 1.0)
    {
        varnow::LauncherSetup s = setup();
        s.server_base = base;
        s.ca_bundle = varnow::test::ca_bundle();
        s.timeout_scale = timeout_scale;
        open_window(s);
        ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
    }

    // Offline at start, then online with `known` by hand: nothing is fetched
    // unless the test asks for it.
    void start_quiet(const std::string& base, const std::vector<std::string>& known, double timeout_scale = 1.0)
    {
        // The first cycle must have been applied before the state is set by hand below, or its
        // offline verdict could still come after it and undo it.
        serve("status.txt", "offline for now");
        start(base, timeout_scale);
        run()._is_online->store(OnlineState::online);
        run().config_state.known_versions = known;
    }

    // Lines the gated site recorded, one per changelog request that arrived.
    std::vector<std::string> arrivals() const
    {
        // Before the first request there is no such file; the stream then fails to open and the
        // result is empty.
        std::vector<std::string> lines;
        std::ifstream in(site.path() / "arrivals");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(ChangelogTest, OfflineShowsPlaceholdersAndFetchesNothing)
{
    // The gated site is used for its record: a fetch that should not happen would leave a line in
    // it.
    serve("gated", "");
    start_quiet(site.gated_base(), {"1.0", "2.0"});
    // A state not yet determined must behave as offline does. Two fetch calls in each of the two
    // states make the four warnings counted below.
    for (const OnlineState state : {OnlineState::offline, OnlineState::undetermined}) {
        run()._is_online->store(state);
        window->populate_engine_changelog_list();
        window->populate_news_list(true);
        EXPECT_EQ(varnow::test::label_texts(ui().engine_changelog_list),
            std::vector<QString> {QStringLiteral("Offline — changelog unavailable")});
        EXPECT_EQ(
            varnow::test::label_texts(ui().news), std::vector<QString> {QStringLiteral("Offline — news unavailable")});

        steps()._fetch_and_show_changelog("1.0");
        steps()._fetch_and_show_changelog_news("Varnow Engine", "2.0");
    }
    // That nothing arrives cannot be awaited, so a fetch started by mistake is given 300 ms to
    // show itself.
    QTest::qWait(300);
    const auto warnings = dialogs->of_kind("warning");
    ASSERT_EQ(warnings.size(), 5u);  // the start-up's offline notice, then four
    for (std::size_t i = 1; i < warnings.size(); ++i)
        EXPECT_EQ(warnings[i].text, QStringLiteral("Offline detected. Remote changelog may not be available."));
    EXPECT_TRUE(viewers(*window).empty());
    EXPECT_TRUE(arrivals().empty());
}

TEST_F(ChangelogTest, OnlineWithoutKnownVersionsSaysSo)
{
    // No versions.txt is served here, so the window is online while its list of known versions
    // stays empty.
    serve("status.txt", "online");
    start(site.base());
    for (bool silent : {true, false}) {
        window->populate_engine_changelog_list(silent);
        window->populate_news_list(silent);
        EXPECT_EQ(varnow::test::label_texts(ui().engine_changelog_list),
            std::vector<QString> {QStringLiteral("No versions available")});
        EXPECT_EQ(varnow::test::label_texts(ui().news), std::vector<QString> {QStringLiteral("No news available")});
    }
}

// The refresh cycle fills both lists from the catalogue: newest first, six on
// the engine card and all eight in the news, each with its excerpt.
TEST_F(ChangelogTest, RefreshCycleFillsBothListsNewestFirstWithExcerpts)
{
    serve("status.txt", "online");
    // Listed out of order on purpose. Sorting as text would put 1.10 below 1.9, and eight versions
    // are two more than the engine card shows.
    serve("downloads/varnow-engine/versions.txt", "1.0\n1.9.1\n0.9\n2.0\n1.2\n1.10\n1.0.1\n1.9\n");
    serve_changelog("2.0", EXAMPLE_CHANGELOG);
    serve_changelog("1.10", "  \n \t\n");  // blank
    // 1.9.1 has none: 404
    for (const char* version : {"1.9", "1.2", "1.0.1", "1.0", "0.9"})
        serve_changelog(version, std::string("Notes for ") + version + "\nsecond line\n");
    start(site.base());
    ASSERT_TRUE(wait_until([&] { return all_loaded(ui().engine_changelog_list, 6) && all_loaded(ui().news, 8); }));

    const std::vector<std::string> newest = {"2.0", "1.10", "1.9.1", "1.9", "1.2", "1.0.1", "1.0", "0.9"};
    auto notes = [](const std::string& version, int lines) {
        return lines == 1 ? QStringLiteral("Notes for %1").arg(QString::fromStdString(version))
                          : QStringLiteral("Notes for %1\nsecond line").arg(QString::fromStdString(version));
    };
    // For 2.0 the blank lines are dropped and the rest trimmed; the news keeps three lines and the
    // engine card four. A blank changelog and a missing one end in the same text.
    auto expected_excerpt = [&](const std::string& version, bool news) {
        if (version == "2.0")
            return news ? QStringLiteral("Fixed crash\nAdded maps\nA")
                        : QStringLiteral("Fixed crash\nAdded maps\nA\nB");
        if (version == "1.10" || version == "1.9.1")
            return NO_CHANGELOG;
        return notes(version, 2);
    };
    std::vector<Card> engine;
    std::vector<Card> news;
    for (std::size_t i = 0; i < newest.size(); ++i) {
        const QString version = QString::fromStdString(newest[i]);
        if (i < 6)
            engine.push_back({QStringLiteral("v") + version, expected_excerpt(newest[i], false)});
        news.push_back({QStringLiteral("Varnow Engine — v") + version, expected_excerpt(newest[i], true)});
    }
    EXPECT_EQ(cards_in(ui().engine_changelog_list), engine);
    EXPECT_EQ(cards_in(ui().news), news);
    for (const Card& card : cards_in(ui().news))
        EXPECT_EQ(card.read->text(), QStringLiteral("Read"));
    // A screen reader reads each card as its title, then its excerpt.
    for (varnow::ScrollableFrame* list : {ui().engine_changelog_list, ui().news}) {
        for (const Card& card : cards_in(list)) {
            SCOPED_TRACE(card.title.toStdString());
            // The names read out belong to the card's frame, which is reached here as the button's
            // parent.
            EXPECT_EQ(card.read->parentWidget()->accessibleName(), card.title);
            EXPECT_EQ(card.read->parentWidget()->accessibleDescription(), card.excerpt);
            EXPECT_EQ(card.read->accessibleName(), QStringLiteral("Read ") + card.title + QStringLiteral(" changelog"));
        }
    }
}

TEST_F(ChangelogTest, VersionsWithoutAnOrderLeaveBothListsAsTheyWere)
{
    serve("status.txt", "online");
    start(site.base());
    // Set by hand after the first cycle, which found no versions. Only the news is filled here, so
    // the engine list still shows its placeholder at the end.
    run().config_state.known_versions = {"1.0", "2.0"};
    window->populate_news_list();
    ASSERT_TRUE(wait_until([&] { return all_loaded(ui().news, 2); }));
    const auto before = cards_in(ui().news);

    run().config_state.known_versions = {"1.a", "1.1", "1.0"};  // "a" meets "1"
    // The order has to be worked out before any old card is taken away; otherwise the exception
    // would leave a list half emptied.
    EXPECT_THROW(window->populate_engine_changelog_list(), varnow::UnorderedVersionsError);
    EXPECT_THROW(window->populate_news_list(), varnow::UnorderedVersionsError);
    EXPECT_EQ(cards_in(ui().news), before);
    EXPECT_EQ(varnow::test::label_texts(ui().engine_changelog_list),
        std::vector<QString> {QStringLiteral("No versions available")});
}

// The first rebuild's fetch is answered while the second rebuild's cards are
// still loading: its excerpt must not land in them.
TEST_F(ChangelogTest, ExcerptsOfAnEarlierRebuildNeverReachTheNewCards)
{
    serve("gated", "");
    serve_changelog("2.0", "old two");
    serve_changelog("1.0", "old one");
    start_quiet(site.gated_base(), {"1.0", "2.0"});

    window->populate_news_list();
    // Waiting for each rebuild's request before going on ties arrival 1 to the first rebuild and
    // arrival 2 to the second, so that release-1 frees the older one.
    ASSERT_TRUE(wait_until([&] { return arrivals().size() == 1; }));
    serve_changelog("2.0", "new two");
    serve_changelog("1.0", "new one");
    window->populate_news_list();
    ASSERT_TRUE(wait_until([&] { return arrivals().size() == 2; }));

    // The first thread gets its answer, posts it and asks for the next version.
    serve("release-1", "");
    // The third arrival proves that the older answer was posted, and draining delivers it. Cards
    // that still read as loading have therefore turned it away; it is not merely late.
    ASSERT_TRUE(wait_until([&] { return arrivals().size() == 3; }));
    drain_events();
    const std::vector<Card> loading = {
        {QStringLiteral("Varnow Engine — v2.0"), LOADING},
        {QStringLiteral("Varnow Engine — v1.0"), LOADING},
    };
    EXPECT_EQ(cards_in(ui().news), loading);

    // Frees the second rebuild's requests together with the older thread's request for 1.0, whose
    // excerpt may not land in the new cards either.
    serve("release-all", "");
    ASSERT_TRUE(wait_until([&] { return all_loaded(ui().news, 2); }));
    const std::vector<Card> loaded = {
        {QStringLiteral("Varnow Engine — v2.0"), QStringLiteral("new two")},
        {QStringLiteral("Varnow Engine — v1.0"), QStringLiteral("new one")},
    };
    EXPECT_EQ(cards_in(ui().news), loaded);
}

TEST_F(ChangelogTest, ReadOpensAModalViewerWithTheWholeText)
{
    serve_changelog("2.0", "  \n Line 1\n\n  Line 2  \n");
    start_quiet(site.base(), {"2.0"});
    window->populate_engine_changelog_list();
    window->populate_news_list();
    ASSERT_TRUE(wait_until([&] { return all_loaded(ui().engine_changelog_list, 1) && all_loaded(ui().news, 1); }));

    for (varnow::ScrollableFrame* list : {ui().engine_changelog_list, ui().news}) {
        SCOPED_TRACE(list->objectName().toStdString());
        QTest::mouseClick(cards_in(list).at(0).read, Qt::LeftButton);
        // The click only sets the fetch going, so the dialog is awaited rather than expected at
        // once.
        ASSERT_TRUE(wait_until([&] { return viewers(*window).size() == 1; }));
        QDialog* viewer = viewers(*window)[0];
        EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Changelog — Varnow Engine 2.0"));
        EXPECT_EQ(viewer->size(), QSize(760, 520));
        EXPECT_EQ(viewer->minimumSize(), QSize(640, 420));
        EXPECT_EQ(QApplication::activeModalWidget(), viewer);
        EXPECT_EQ(viewer->findChild<QLabel*>()->text(), QStringLiteral("Varnow Engine 2.0 — Changelog"));

        auto* box = viewer->findChild<QPlainTextEdit*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->toPlainText(), QStringLiteral("Line 1\n\n  Line 2"));
        // In an editable box these keys would leave "type" and a line break behind, so they cannot
        // cancel each other out and hide a change.
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("typed"));
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(box->toPlainText(), QStringLiteral("Line 1\n\n  Line 2"));

        // The viewer is modal, so it has to be gone before the next pass clicks a button in the
        // window under it.
        viewer->close();
        drain_events();
        EXPECT_TRUE(viewers(*window).empty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(ChangelogTest, ViewerFallsBackWhenTheChangelogCannotBeHad)
{
    serve("gated", "");
    serve_changelog("1.0", "held until the client gives up");
    serve_changelog("1.1", "  \n\t ");
    // 1.2 has none: 404. Time-outs at a twentieth: 400 ms.
    start_quiet(site.gated_base(), {}, 0.05);
    // Written before any request is made, so only arrival 1 is held. Arrivals are numbered in
    // order of coming, which is why each viewer is awaited before the next fetch starts.
    serve("release-2", "");
    serve("release-3", "");

    steps()._fetch_and_show_changelog("1.0");  // arrival 1, never released
    ASSERT_TRUE(wait_until([&] { return viewers(*window).size() == 1; }));
    // The name given here goes into the title only; the request still asks for the engine's
    // folder, as the recorded arrivals show.
    steps()._fetch_and_show_changelog_news("Another App", "1.1");  // arrival 2, blank
    ASSERT_TRUE(wait_until([&] { return viewers(*window).size() == 2; }));
    steps()._fetch_and_show_changelog("1.2");  // a 404 arrives nowhere
    ASSERT_TRUE(wait_until([&] { return viewers(*window).size() == 3; }));

    // Keyed by title so that the order in which the dialogs are found does not matter. Two viewers
    // with the same title would fall together and fail the comparison.
    std::map<QString, QString> texts;
    for (QDialog* viewer : viewers(*window))
        texts[viewer->windowTitle()] = viewer->findChild<QPlainTextEdit*>()->toPlainText();
    const std::map<QString, QString> expected = {
        {QStringLiteral("Changelog — Varnow Engine 1.0"), NO_CHANGELOG},
        {QStringLiteral("Changelog — Another App 1.1"), NO_CHANGELOG},
        {QStringLiteral("Changelog — Varnow Engine 1.2"), NO_CHANGELOG},
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(arrivals(),
        (std::vector<std::string> {"1 changelogs/varnow-engine/1.0.txt", "2 changelogs/varnow-engine/1.1.txt"}));
}

}  // namespace

/*
 * Fills the engine changelog list and the news list, which are the same list of version cards with
 * different looks. Each populate function hands its look to one shared rebuild, which shows a
 * placeholder when offline or without versions. Otherwise it builds the cards at once with a
 * loading text and starts a background fetch. That fetch posts one excerpt at a time back to the
 * window, where it replaces the loading text of the card for its version.
 */
#include "app/launcher_window.h"

#include "app/guarded.h"
#include "feeds/changelog_text.h"
#include "ui/grid_placement.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"
#include "versions/compare_versions.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace varnow {

namespace {
// Both the text shown and the marker by which apply_excerpt finds the label to fill, so the
// rebuild must use this same constant.
const QString LOADING = QStringLiteral("Loading…");

// One rebuild's cards by version. Each rebuild has its own table, so an
// excerpt fetched for an earlier rebuild can only reach that rebuild's cards,
// which a later rebuild has destroyed.
using CardTable = std::map<std::string, QPointer<QFrame>>;

// Gives the card's first label that still reads "Loading…" the excerpt,
// which a screen reader reads as the card's description.
void apply_excerpt(const CardTable& cards, const std::string& version, const QString& excerpt)
{
    const auto card = cards.find(version);
    // The QPointer turns null when its card is destroyed, so an excerpt that arrives after a later
    // rebuild is dropped here.
    if (card == cards.end() || card->second.isNull())
        return;
    // The title is a QLabel among the same children; it is passed over because its text is not the
    // loading text. Once the excerpt is set, a second call for the card normally finds no match
    // and changes nothing.
    for (QObject* child : card->second->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (label != nullptr && label->text() == LOADING) {
            label->setText(excerpt);
            card->second->setAccessibleDescription(excerpt);
            return;
        }
    }
}
}  // namespace

// Everything in which the two lists differ. The list and the placeholder renderer are pointers to
// members, and the window is passed to the read action, so a look holds no window of its own and
// can be a static shared by all calls.
struct VarnowLauncher::ChangelogListLook {
    ScrollableFrame* Widgets::*list;
    void (VarnowLauncher::*render_placeholder)(const QString&);
    QString offline_text;
    QString empty_text;
    // Upper bound on the cards, and so on the changelogs fetched for one rebuild.
    std::size_t most_cards;
    QString (*title)(const std::string& version);
    int title_size;
    int wrap_width;
    std::size_t excerpt_lines;
    int read_width;
    // A plain function pointer: the lambdas given for it, as for title, must not capture anything.
    void (*read)(VarnowLauncher& window, const std::string& version);
};

void VarnowLauncher::populate_engine_changelog_list(bool)
{
    static const ChangelogListLook look {
        .list = &Widgets::engine_changelog_list,
        .render_placeholder = &VarnowLauncher::_render_engine_changelog_placeholders,
        .offline_text = QStringLiteral("Offline — changelog unavailable"),
        .empty_text = QStringLiteral("No versions available"),
        .most_cards = 6,
        .title = [](const std::string& version) -> QString { return QStringLiteral("v") + qtext(version); },
        .title_size = 14,
        .wrap_width = 720,
        .excerpt_lines = 4,
        .read_width = 90,
        .read = [](VarnowLauncher& window, const std::string& version) { window._fetch_and_show_changelog(version); },
    };
    // Bound to a window only here, where the rebuild applies the look's member pointers to this
    // one.
    _rebuild_changelog_list(look);
}

void VarnowLauncher::populate_news_list(bool)
{
    static const ChangelogListLook look {
        .list = &Widgets::news,
        .render_placeholder = &VarnowLauncher::_render_news_placeholders,
        .offline_text = QStringLiteral("Offline — news unavailable"),
        .empty_text = QStringLiteral("No news available"),
        .most_cards = 10,
        .title = [](const std::string& version) -> QString {
            return qtext(ENGINE_NAME) + QStringLiteral(" — v") + qtext(version);
        },
        .title_size = 13,
        .wrap_width = 680,
        .excerpt_lines = 3,
        .read_width = 80,
        .read
        = [](VarnowLauncher& window,
              const std::string& version) { window._fetch_and_show_changelog_news(std::string(ENGINE_NAME), version); },
    };
    _rebuild_changelog_list(look);
}

// Checks come first, then the sort, then the widgets, and the fetch last, so that each card and
// the table entry leading to it exist before an excerpt can arrive.
void VarnowLauncher::_rebuild_changelog_list(const ChangelogListLook& look)
{
    if (run._is_online->load() != OnlineState::online) {
        (this->*look.render_placeholder)(look.offline_text);
        return;
    }
    if (run.config_state.known_versions.empty()) {
        (this->*look.render_placeholder)(look.empty_text);
        return;
    }
    // Two versions without an order end the rebuild here, before anything
    // shown is touched; the failure goes on to the caller.
    std::vector<std::string> versions = sort_newest_first(run.config_state.known_versions);
    // Guarded because resize would otherwise pad a short list with empty versions. After the sort
    // the newest come first, so 14 known versions with most_cards 6 leave the newest 6.
    if (versions.size() > look.most_cards)
        versions.resize(look.most_cards);

    ScrollableFrame* list = ui.*look.list;
    list->clear();
    // Shared because the posted functions use the table after this function has returned. It is
    // filled completely before the fetch starts and not changed afterwards.
    auto cards = std::make_shared<CardTable>();
    int row = 0;
    for (const std::string& version : versions) {
        const QString title_text = look.title(version);
        auto* card = new QFrame(list->body());
        card->setProperty("role", QStringLiteral("changelog_card"));
        card->setAccessibleName(title_text);
        card->setAccessibleDescription(LOADING);
        QGridLayout* grid = make_grid(card);
        grid->setColumnStretch(0, 1);
        place(list->grid(), card, row++, 0, "we", 10, {0, 10});

        QLabel* title = _make_label(card, title_text, _font(look.title_size, Weight::bold));
        place(grid, title, 0, 0, "w", 12, {10, 4});

        // Starts with the loading text, which is what lets apply_excerpt recognise it later.
        QLabel* excerpt = _make_label(card, LOADING, _font(12), "muted");
        excerpt->setWordWrap(true);
        excerpt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        excerpt->setMaximumWidth(look.wrap_width);
        place(grid, excerpt, 1, 0, "we", 12, {0, 10});

        QPushButton* read = _make_button(card, QStringLiteral("Read"), "secondary");
        read->setFont(_font(12, Weight::bold));
        read->setFixedWidth(look.read_width);
        read->setAccessibleName(QStringLiteral("Read ") + title_text + QStringLiteral(" changelog"));
        read->setAccessibleDescription(QStringLiteral("Open the whole changelog"));
        place(grid, read, 0, 1, "e", 12, 12, 2);
        // The version is captured by copy, as the list it comes from is moved into the background
        // work below. With this window as the context, Qt drops the connection when the window is
        // destroyed.
        connect(read, &QPushButton::clicked, this,
            guarded(
                "Opening the changelog", [this, read_action = look.read, version] { read_action(*this, version); }));

        // Qt does not show a child by itself when it is added to a parent that is already visible.
        card->show();
        (*cards)[version] = card;
    }

    // Moving the versions and the table is possible only now that the loop above has finished with
    // them.
    start_background("The changelog excerpts",
        [session = run.session, poster = _poster, servers = _servers, versions = std::move(versions),
            cards = std::move(cards), lines = look.excerpt_lines] {
            for (const std::string& version : versions) {
                // A failed fetch gives the placeholder text instead of throwing, so one missing
                // changelog does not keep the cards after it from being filled.
                const std::string text = fetch_changelog_text(*session, servers.changelog_url(version));
                const QString excerpt = qtext(changelog_excerpt(text, lines));
                // Nobody to show the rest to once the window has gone.
                if (!poster->post([cards, version, excerpt] { apply_excerpt(*cards, version, excerpt); }))
                    return;
            }
        });
}

}  // namespace varnow

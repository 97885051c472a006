/*
 * Lists versions as cards inside a scrolling frame, or one line of text in their place.
 * show_versions and show_message both clear through end_rows, which sets the flag handed out with
 * the previous rows, so background work for them can notice and stop. Disk use arrives later
 * through show_disk_use, which finds its label by version. Buttons come from the actions
 * registered so far, so add_action has to run before show_versions.
 */
#include "ui/installations_list.h"

#include "ui/grid_placement.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace varnow {

const QString InstallationsList::DISK_USE_PENDING = QStringLiteral("…");

namespace {
// The row shows the bare figure beside the version; a screen reader needs to
// hear what it is, and a word for the figure still being added up.
QString spoken_disk_use(const QString& shown)
{
    // The pending text doubles as the marker here, so callers must pass DISK_USE_PENDING itself
    // for a figure not yet known.
    return shown == InstallationsList::DISK_USE_PENDING ? QStringLiteral("Disk use not yet known")
                                                        : QStringLiteral("Disk use: ") + shown;
}

void show_on_row(QLabel* disk_use, const QString& text)
{
    disk_use->setText(text);
    disk_use->setAccessibleName(spoken_disk_use(text));
    // The label must sit directly on its card, since the card repeats the figure as its
    // description.
    disk_use->parentWidget()->setAccessibleDescription(spoken_disk_use(text));
}
}  // namespace

InstallationsList::InstallationsList(QWidget* parent, Look look)
    : QFrame(parent)
    , look_(std::move(look))
    , rows_(new ScrollableFrame(this))
    , rows_gone_(std::make_shared<std::atomic<bool>>(false))
{
    setProperty("role", QStringLiteral("transparent"));
    QGridLayout* grid = make_grid(this);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    QLabel* heading = look_.make_label(this, QStringLiteral("Installed versions"), look_.heading_font, "muted");
    place(grid, heading, 0, 0, "w", 0, {0, 8});
    rows_->setObjectName(QStringLiteral("installations_list"));
    rows_->setAccessibleName(QStringLiteral("Installed versions"));
    place(grid, rows_, 1, 0, "nsew");
}

InstallationsList::~InstallationsList()
{
    // Holders share ownership of the flag, so they can still read it after the list is destroyed.
    rows_gone_->store(true);
}

void InstallationsList::add_action(const QString& text, const QString& description, Action action)
{
    actions_.push_back({text, description, std::move(action)});
}

void InstallationsList::set_on_shown(std::function<void()> on_shown)
{
    on_shown_ = std::move(on_shown);
}

void InstallationsList::end_rows()
{
    // The old flag is set before a fresh one takes its place; the other way round, the earlier
    // holders would never hear of it.
    rows_gone_->store(true);
    rows_gone_ = std::make_shared<std::atomic<bool>>(false);
    disk_use_.clear();
    // Deleted later, not now: a row is replaced from within its own button's
    // click, which Qt is still delivering. Until then they hang, hidden, off
    // the list itself, so that they die with it in any case.
    for (QWidget* row : rows_->body()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        row->hide();
        // Leaving the body also takes the row out of its grid, so new rows can start at 0 and the
        // next call does not find this one again.
        row->setParent(this);
        row->deleteLater();
    }
}

InstallationsList::RowsGone InstallationsList::show_versions(const std::vector<std::string>& versions)
{
    if (versions.empty()) {
        // show_message ends the old rows itself, so the flag returned next is the fresh one
        // belonging to the message.
        show_message(QStringLiteral("No engine versions are installed."));
        return rows_gone_;
    }
    end_rows();
    int row = 0;
    for (const std::string& version : versions) {
        const QString name = qtext(version);
        auto* card = new QFrame(rows_->body());
        card->setProperty("role", QStringLiteral("list_card"));
        card->setAccessibleName(QStringLiteral("Version ") + name);
        QGridLayout* grid = make_grid(card);
        grid->setColumnStretch(0, 1);
        place(rows_->grid(), card, row++, 0, "we", 0, {0, 10});

        place(grid, look_.make_label(card, name, look_.version_font, nullptr), 0, 0, "w", 12, {10, 2});
        QLabel* disk_use = look_.make_label(card, DISK_USE_PENDING, look_.detail_font, "muted");
        show_on_row(disk_use, DISK_USE_PENDING);
        place(grid, disk_use, 1, 0, "w", 12, {0, 10});
        // Keyed by version alone: if a version is listed twice, only its last card receives the
        // figure.
        disk_use_[version] = disk_use;

        // Column 0 stretches and pushes the buttons right: two actions land in columns 1 and 2,
        // each spanning the version and disk use rows.
        int column = 1;
        for (const auto& [text, description, action] : actions_) {
            QPushButton* button = look_.make_button(card, text);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setAccessibleName(text + QStringLiteral(" ") + name);
            button->setAccessibleDescription(description);
            place(grid, button, 0, column++, "e", {0, 12}, 12, 2);
            // The action and version are copied into the handler because it outlives both the loop
            // and the caller's list.
            connect(button, &QPushButton::clicked, this, [action = action, version] { action(version); });
        }
        // A child added to a parent already on screen stays hidden until shown explicitly.
        card->show();
    }
    return rows_gone_;
}

void InstallationsList::show_message(const QString& text)
{
    end_rows();
    QLabel* line = look_.make_label(rows_->body(), text, look_.detail_font, "muted");
    line->setWordWrap(true);
    place(rows_->grid(), line, 0, 0, "we", 4, {4, 4});
    line->show();
}

void InstallationsList::show_disk_use(const std::string& version, const QString& text)
{
    // A version without a row is ignored, but one listed again would accept a late figure, so
    // callers should check their flag first.
    const auto label = disk_use_.find(version);
    if (label != disk_use_.end())
        show_on_row(label->second, text);
}

void InstallationsList::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // A window brought back from the task bar shows nothing new.
    if (!event->spontaneous() && on_shown_)
        on_shown_();
}

}  // namespace varnow

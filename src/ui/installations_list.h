#pragma once

#include <QFont>
#include <QFrame>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QShowEvent;

namespace varnow {

class ScrollableFrame;

// The installed engine versions as a list of cards: each shows its version
// and its disk use, and has a button for each action the window gives.
class InstallationsList : public QFrame {
public:
    // The window's own labels and buttons, so that the list looks like the
    // rest of it.
    struct Look {
        std::function<QLabel*(QWidget* parent, const QString& text, QFont font, const char* tone)> make_label;
        std::function<QPushButton*(QWidget* parent, const QString& text)> make_button;
        QFont heading_font;
        QFont version_font;
        QFont detail_font;
    };
    using Action = std::function<void(const std::string& version)>;

    // Set once the rows it came with are replaced or gone: work for them can
    // stop, and what it finds is for no row shown.
    using RowsGone = std::shared_ptr<const std::atomic<bool>>;

    InstallationsList(QWidget* parent, Look look);
    ~InstallationsList() override;

    // A button on each row built from now on, after those added before it;
    // `description` tells a screen reader what it does.
    void add_action(const QString& text, const QString& description, Action action);
    // Runs each time the list comes into view.
    void set_on_shown(std::function<void()> on_shown);

    // One row per version, in the order given, with its disk use not yet
    // known; a line saying so when there are none.
    RowsGone show_versions(const std::vector<std::string>& versions);
    // One line in place of the rows.
    void show_message(const QString& text);
    void show_disk_use(const std::string& version, const QString& text);

    static const QString DISK_USE_PENDING;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Ends the rows shown: clears them and tells their work they are gone.
    void end_rows();

    Look look_;
    ScrollableFrame* rows_;
    struct RowAction {
        QString text;
        QString description;
        Action action;
    };
    std::vector<RowAction> actions_;
    std::function<void()> on_shown_;
    std::map<std::string, QLabel*> disk_use_;
    std::shared_ptr<std::atomic<bool>> rows_gone_;
};

}  // namespace varnow

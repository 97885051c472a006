#pragma once

#include <QPointer>
#include <QString>

class QSystemTrayIcon;
class QWidget;

namespace varnow {

// Short notices outside the window, for a user who has turned to something
// else while a long job ran. Tests install a recorder.
class DesktopNotices {
public:
    virtual ~DesktopNotices() = default;
    // `window` is the launcher's window, which the notice leads back to.
    virtual void notify(QWidget& window, const QString& title, const QString& text) = 0;
};

// Through the notification area: a message from the launcher's icon there.
// The icon appears with the first notice and goes when the user comes back to
// the window; a desktop without a notification area gets no notices.
class TrayNotices final : public DesktopNotices {
public:
    void notify(QWidget& window, const QString& title, const QString& text) override;

private:
    QPointer<QSystemTrayIcon> _icon;
};

}  // namespace varnow

#include "ui/desktop_notices.h"

#include <QEvent>
#include <QSystemTrayIcon>
#include <QWidget>

namespace varnow {

namespace {

// The icon that carries the notices. It stays while its message may still be
// read, since taking it away takes the message with it, and goes once the
// window is active again.
class NoticeIcon final : public QSystemTrayIcon {
public:
    explicit NoticeIcon(QWidget& window)
        : QSystemTrayIcon(window.windowIcon(), &window)
        , _window(&window)
    {
        window.installEventFilter(this);
        const auto back_to_window = [this] {
            _window->showNormal();
            _window->raise();
            _window->activateWindow();
        };
        connect(this, &QSystemTrayIcon::activated, this, back_to_window);
        connect(this, &QSystemTrayIcon::messageClicked, this, back_to_window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _window && event->type() == QEvent::WindowActivate)
            hide();
        return false;
    }

private:
    QWidget* _window;
};

}  // namespace

void TrayNotices::notify(QWidget& window, const QString& title, const QString& text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    if (_icon == nullptr) {
        _icon = new NoticeIcon(window);
        _icon->setToolTip(title);
    }
    _icon->show();
    _icon->showMessage(title, text, QSystemTrayIcon::Information);
}

}  // namespace varnow

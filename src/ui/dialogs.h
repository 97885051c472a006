#pragma once

#include <QString>

class QWidget;

namespace varnow {

// Every message box of the launcher goes through here; its title is always the
// application's name and its text is plain text. Tests install a recorder.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const QString& text) = 0;
};

class MessageBoxDialogs final : public Dialogs {
public:
    void info(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& text) override;
};

}  // namespace varnow

/*
 * Shows message boxes through one helper, which fixes the title and text format and returns the
 * button chosen; the public methods differ only in icon and buttons.
 */
#include "ui/dialogs.h"

#include "storage/product.h"
#include "ui/qt_text.h"

#include <QMessageBox>

namespace varnow {
namespace {

QMessageBox::StandardButton show_box(
    QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, qtext(APP_NAME), text, buttons, parent);
    // Texts carry server bodies, paths and error texts: never rich text.
    box.setTextFormat(Qt::PlainText);
    // exec() blocks the caller but runs an event loop, so timers and queued signals are still
    // delivered while the box is open.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void MessageBoxDialogs::info(QWidget* parent, const QString& text)
{
    show_box(parent, QMessageBox::Information, text, QMessageBox::Ok);
}

void MessageBoxDialogs::warning(QWidget* parent, const QString& text)
{
    show_box(parent, QMessageBox::Warning, text, QMessageBox::Ok);
}

void MessageBoxDialogs::error(QWidget* parent, const QString& text)
{
    show_box(parent, QMessageBox::Critical, text, QMessageBox::Ok);
}

bool MessageBoxDialogs::ask_yes_no(QWidget* parent, const QString& text)
{
    // Escape picks the No button, so dismissing the question gives false.
    return show_box(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace varnow

#pragma once

#include "ui/logo.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace varnow {

// A label with an optional image left of its text. Without an image it shows
// its text alone, leading blanks included.
class IconLabel : public QWidget {
public:
    IconLabel(const std::optional<Logo>& logo, const QString& text, QWidget* parent);

    QString text() const;
    bool has_image() const;
    QLabel* text_label() const { return text_; }

protected:
    // The text takes the label's font: with a style sheet in force Qt does not
    // pass fonts on to children.
    void changeEvent(QEvent* event) override;

private:
    QLabel* image_;
    QLabel* text_;
};

// The pixmap that shows `logo` at its display size on `widget`'s screen.
QPixmap logo_pixmap(const Logo& logo, const QWidget* widget);

}  // namespace varnow

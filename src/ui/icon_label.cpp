/*
 * Shows an optional image directly left of a text, as two child labels in one row without gaps.
 * The constructor settles the image for good; later font changes are passed to the text label by
 * changeEvent.
 */
#include "ui/icon_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace varnow {

QPixmap logo_pixmap(const Logo& logo, const QWidget* widget)
{
    // At a size of 24 x 24 and a ratio of 1.5 this asks for 36 x 36 device pixels.
    return logo.icon.pixmap(logo.size, widget->devicePixelRatioF());
}

IconLabel::IconLabel(const std::optional<Logo>& logo, const QString& text, QWidget* parent)
    : QWidget(parent)
    , image_(new QLabel(this))
    , text_(new QLabel(text, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    text_->setTextFormat(Qt::PlainText);
    // The leading blanks only space the text from the image.
    setAccessibleName(text.trimmed());
    if (logo) {
        image_->setPixmap(logo_pixmap(*logo, this));
        image_->setFixedSize(logo->size);
        row->addWidget(image_);
    } else {
        image_->hide();
    }
    row->addWidget(text_);
}

void IconLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        text_->setFont(font());
    QWidget::changeEvent(event);
}

QString IconLabel::text() const
{
    return text_->text();
}

bool IconLabel::has_image() const
{
    // Unlike isVisible(), this holds before the window is shown.
    return !image_->isHidden();
}

}  // namespace varnow

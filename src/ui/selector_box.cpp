/*
 * Lets the style paint the whole selector, then draws a chevron over its arrow area. The order
 * matters: painted first, the chevron would be covered.
 */
#include "ui/selector_box.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>

namespace varnow {

void SelectorBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect arrow_box = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const QPointF centre = QRectF(arrow_box).center();
    QPainterPath chevron;
    // Around a centre of (100, 15) the stroke runs from (95.5, 13) down to (100, 17.5) and up to
    // (104.5, 13).
    chevron.moveTo(centre + QPointF(-4.5, -2.0));
    chevron.lineTo(centre + QPointF(0.0, 2.5));
    chevron.lineTo(centre + QPointF(4.5, -2.0));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour(QString::fromLatin1(isEnabled() ? COLOR_TEXT : COLOR_TEXT_SUBTLE));
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}

}  // namespace varnow

#include "ui/grid_placement.h"

#include <QGridLayout>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace varnow {
namespace {

// A widget item with an outer margin. QGridLayout has no per-cell padding; the
// margin must lie outside the widget so that its background and border do not
// cover it.
class PaddedWidgetItem final : public QWidgetItemV2 {
public:
    PaddedWidgetItem(QWidget* widget, QMargins margins)
        : QWidgetItemV2(widget)
        , margins_(margins)
    {
    }

    QSize sizeHint() const override { return grow(QWidgetItemV2::sizeHint()); }
    QSize minimumSize() const override { return grow(QWidgetItemV2::minimumSize()); }
    QSize maximumSize() const override { return grow(QWidgetItemV2::maximumSize()); }
    // QWidgetItem::setGeometry would size an aligned widget by sizeHint(),
    // which here includes the margins: the widget's own sizes decide instead.
    void setGeometry(const QRect& rect) override
    {
        if (isEmpty())
            return;
        const QRect cell = rect.marginsRemoved(margins_);
        const Qt::Alignment align = alignment();
        QSize size = cell.size().boundedTo(QWidgetItemV2::maximumSize());
        // Wrapping text takes the width it is given (up to its maximum), as
        // the cell's height was worked out for that width.
        if ((align & Qt::AlignHorizontal_Mask) && !QWidgetItem::hasHeightForWidth())
            size.setWidth(std::min(size.width(), QWidgetItemV2::sizeHint().width()));
        if (align & Qt::AlignVertical_Mask) {
            const int wanted = QWidgetItem::hasHeightForWidth() ? QWidgetItemV2::heightForWidth(size.width())
                                                                : QWidgetItemV2::sizeHint().height();
            size.setHeight(std::min(size.height(), wanted));
        }
        size = size.expandedTo(QWidgetItemV2::minimumSize()).boundedTo(cell.size());
        int x = cell.x();
        if (align & Qt::AlignRight)
            x = cell.x() + cell.width() - size.width();
        else if (align & Qt::AlignHCenter)
            x = cell.x() + (cell.width() - size.width()) / 2;
        int y = cell.y();
        if (align & Qt::AlignBottom)
            y = cell.y() + cell.height() - size.height();
        else if (align & Qt::AlignVCenter)
            y = cell.y() + (cell.height() - size.height()) / 2;
        widget()->setGeometry(x, y, size.width(), size.height());
    }
    QRect geometry() const override { return QWidgetItem::geometry().marginsAdded(margins_); }
    int heightForWidth(int width) const override
    {
        // A widget narrower than its cell lays out its text at its own width.
        const int inner_width = std::min(width - margins_.left() - margins_.right(), widget()->maximumWidth());
        int inner = QWidgetItemV2::heightForWidth(inner_width);
        return inner < 0 ? inner : inner + margins_.top() + margins_.bottom();
    }

private:
    QSize grow(QSize size) const
    {
        // A hidden widget gives up its cell's margins along with its size.
        if (isEmpty())
            return QSize(0, 0);
        return size.grownBy(margins_).boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }

    QMargins margins_;
};

Qt::Alignment alignment_for(std::string_view sticky)
{
    const bool n = sticky.find('n') != std::string_view::npos;
    const bool s = sticky.find('s') != std::string_view::npos;
    const bool e = sticky.find('e') != std::string_view::npos;
    const bool w = sticky.find('w') != std::string_view::npos;
    Qt::Alignment alignment;
    if (w && !e)
        alignment |= Qt::AlignLeft;
    else if (e && !w)
        alignment |= Qt::AlignRight;
    else if (!e && !w)
        alignment |= Qt::AlignHCenter;
    if (n && !s)
        alignment |= Qt::AlignTop;
    else if (s && !n)
        alignment |= Qt::AlignBottom;
    else if (!n && !s)
        alignment |= Qt::AlignVCenter;
    return alignment;
}

}  // namespace

void place(
    QGridLayout* grid, QWidget* widget, int row, int column, std::string_view sticky, Pad padx, Pad pady, int row_span)
{
    // addItem, unlike addWidget, does not adopt the widget.
    if (widget->parentWidget() != grid->parentWidget())
        widget->setParent(grid->parentWidget());
    auto* item = new PaddedWidgetItem(widget, QMargins(padx.before, pady.before, padx.after, pady.after));
    // addItem sets the item's alignment from its own argument.
    grid->addItem(item, row, column, row_span, 1, alignment_for(sticky));
}

QGridLayout* make_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

}  // namespace varnow

#include "ui/grid_placement.h"

#include <QGridLayout>
#include <QWidget>
#include <QWidgetItem>

namespace varnow {
namespace {

// A widget item with an outer margin. QGridLayout has no per-cell padding; the
// margin must lie outside the widget so that its background and border do not
// cover it.
class PaddedWidgetItem final : public QWidgetItem {
public:
    PaddedWidgetItem(QWidget* widget, QMargins margins)
        : QWidgetItem(widget)
        , margins_(margins)
    {
    }

    QSize sizeHint() const override { return grow(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return grow(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return grow(QWidgetItem::maximumSize()); }
    void setGeometry(const QRect& rect) override { QWidgetItem::setGeometry(rect.marginsRemoved(margins_)); }
    QRect geometry() const override { return QWidgetItem::geometry().marginsAdded(margins_); }
    int heightForWidth(int width) const override
    {
        int inner = QWidgetItem::heightForWidth(width - margins_.left() - margins_.right());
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

void place(QGridLayout* grid, QWidget* widget, int row, int column, std::string_view sticky, Pad padx, Pad pady)
{
    // addItem, unlike addWidget, does not adopt the widget.
    if (widget->parentWidget() != grid->parentWidget())
        widget->setParent(grid->parentWidget());
    auto* item = new PaddedWidgetItem(widget, QMargins(padx.before, pady.before, padx.after, pady.after));
    item->setAlignment(alignment_for(sticky));
    grid->addItem(item, row, column);
}

QGridLayout* make_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

}  // namespace varnow

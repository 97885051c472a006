#include "ui/scrollable_frame.h"

#include "ui/grid_placement.h"

#include <QGridLayout>

namespace varnow {

ScrollableFrame::ScrollableFrame(QWidget* parent)
    : QScrollArea(parent)
    , body_(new QWidget)
{
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls inside, and the frame scrolls each into view;
    // the frame itself has nothing to press.
    setFocusPolicy(Qt::NoFocus);
    body_->setObjectName(QStringLiteral("scrollBody"));
    grid_ = make_grid(body_);
    grid_->setColumnStretch(0, 1);
    // Children stack from the top; spare height stays below them.
    grid_->setRowStretch(1000, 1);
    setWidget(body_);
}

void ScrollableFrame::clear()
{
    const auto children = body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        delete child;
}

}  // namespace varnow

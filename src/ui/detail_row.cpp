/*
 * Builds a row of two labels in a grid without margins, with fonts from the caller and dynamic
 * properties that style sheets can select on.
 */
#include "ui/detail_row.h"

#include "ui/grid_placement.h"

#include <QGridLayout>
#include <QLabel>

namespace varnow {

DetailRow::DetailRow(
    QWidget* parent, const QString& label, const QFont& label_font, const QString& value, const QFont& value_font)
    : QFrame(parent)
    , label_(new QLabel(label, this))
    , value_(new QLabel(value, this))
{
    setProperty("role", QStringLiteral("transparent"));
    // The frame carries both texts itself, so assistive technology can read the pair as one item.
    setAccessibleName(label);
    setAccessibleDescription(value);
    QGridLayout* grid = make_grid(this);
    grid->setColumnStretch(1, 1);
    // QLabel would otherwise guess the format and render markup-like text.
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(label_font);
    value_->setTextFormat(Qt::PlainText);
    value_->setFont(value_font);
    value_->setProperty("tone", QStringLiteral("muted"));
    value_->setWordWrap(true);
    value_->setMaximumWidth(DETAIL_WRAP_WIDTH);
    value_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(grid, label_, 0, 0, "w", 0, {0, 2});
    place(grid, value_, 0, 1, "w", {12, 0}, {0, 2});
}

}  // namespace varnow

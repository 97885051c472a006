#pragma once

#include <QMargins>

#include <string_view>

class QGridLayout;
class QWidget;

namespace varnow {

// The space left around a widget in its grid cell, before/after on each axis:
// {10} is 10 on both sides, {0, 8} is 0 before and 8 after.
struct Pad {
    int before = 0;
    int after = 0;
    constexpr Pad(int both = 0)
        : before(both)
        , after(both)
    {
    }
    constexpr Pad(int b, int a)
        : before(b)
        , after(a)
    {
    }
};

// Puts `widget` into a grid cell the way the layout tables describe it:
// `sticky` names the sides of the cell the widget clings to ("n", "s", "e",
// "w"; "we" stretches it across, "nsew" fills the cell, "" centres it), and
// padx/pady keep space around it outside its own border and background;
// `row_span` rows from `row` on make up the cell. Hiding the widget keeps its
// cell; showing it puts it back there.
void place(QGridLayout* grid, QWidget* widget, int row, int column, std::string_view sticky, Pad padx = {},
    Pad pady = {}, int row_span = 1);

// A frame's grid without spacing or margins of its own: all space comes from
// the placements.
QGridLayout* make_grid(QWidget* owner);

}  // namespace varnow

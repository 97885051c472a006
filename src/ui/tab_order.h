#pragma once

#include <QWidget>

#include <initializer_list>

namespace varnow {

// Tab visits `widgets` one after the other, in the order given, whatever the
// order they were made in.
inline void set_tab_order(std::initializer_list<QWidget*> widgets)
{
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous != nullptr)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace varnow

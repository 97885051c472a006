#pragma once

#include <QComboBox>

namespace varnow {

// A drop-down selector whose arrow is drawn in the text colour: style sheets
// cannot draw an arrow without an image file.
class SelectorBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnow

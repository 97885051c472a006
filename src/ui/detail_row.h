#pragma once

#include <QFrame>

class QLabel;

namespace varnow {

// A label and its value side by side in a transparent frame; the value's
// column takes the spare width.
class DetailRow : public QFrame {
public:
    DetailRow(
        QWidget* parent, const QString& label, const QFont& label_font, const QString& value, const QFont& value_font);

    QLabel* label() const { return label_; }
    QLabel* value() const { return value_; }

private:
    QLabel* label_;
    QLabel* value_;
};

// Long values wrap at this width, lines aligned left.
inline constexpr int DETAIL_WRAP_WIDTH = 680;

}  // namespace varnow

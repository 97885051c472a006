#pragma once

#include <QScrollArea>

class QGridLayout;

namespace varnow {

// A frame whose children scroll vertically. Children go into body() and are
// placed on grid(), whose column 0 takes the width.
class ScrollableFrame : public QScrollArea {
public:
    explicit ScrollableFrame(QWidget* parent);

    QWidget* body() const { return body_; }
    QGridLayout* grid() const { return grid_; }

    // Destroys every child of the body.
    void clear();

private:
    QWidget* body_;
    QGridLayout* grid_;
};

}  // namespace varnow

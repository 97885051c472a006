#pragma once

#include <QIcon>
#include <QSize>

namespace varnow {

// A logo as the window shows it: a scalable image drawn at `size` on every
// screen scale, or a plain image shown at its own pixel size.
struct Logo {
    QIcon icon;
    QSize size;
    bool scalable = false;
};

}  // namespace varnow

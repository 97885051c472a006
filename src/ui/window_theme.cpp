#include "app/launcher_window.h"

namespace varnow {

QFont VarnowLauncher::_font(int size, Weight weight) const
{
    QFont font(run._font_family);
    // Sizes are pixels at 100% scale; Qt scales them with the screen.
    font.setPixelSize(size);
    font.setWeight(weight == Weight::bold ? QFont::Bold : QFont::Normal);
    return font;
}

}  // namespace varnow

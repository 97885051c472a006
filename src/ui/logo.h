#pragma once

#include <QIcon>
#include <QSize>

namespace varnow {

// The pictures in "Textures" that the window draws.
inline constexpr const char* LAUNCHER_PICTURE = "VarnowLauncher.png";
inline constexpr const char* ENGINE_PICTURE = "VarnowEngine.png";
inline constexpr const char* SDK_PICTURE = "VarnowSDK.png";

// A logo as the window shows it: a scalable image drawn at `size` on every
// screen scale, or a plain image shown at its own pixel size.
struct Logo {
    QIcon icon;
    QSize size;
    bool scalable = false;
};

}  // namespace varnow

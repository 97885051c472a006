#pragma once

#include <QByteArray>
#include <QImage>

#include <array>
#include <filesystem>
#include <string>

namespace varnow {

// The square sizes, in pixels, of the pictures in a generated icon file: what the
// title bar, the taskbar and Explorer ask for on screens from 100 % to 200 %.
inline constexpr std::array<int, 6> ICO_SIZES = {16, 32, 48, 64, 128, 256};

// An ICO file with one 32-bit picture per size in ICO_SIZES, each scaled from
// `image` (a non-square image is fitted and centred on transparency). Empty when
// `image` is null.
QByteArray encode_ico(const QImage& image);

// Writes encode_ico(image) to `target`. An existing file there is replaced only
// once the new one is complete. On failure returns false and, when `error` is
// given, says why.
bool save_ico(const QImage& image, const std::filesystem::path& target, std::string* error = nullptr);

}  // namespace varnow

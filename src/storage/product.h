#pragma once

#include <string_view>

namespace varnow {

// The names that identify the product. APP_NAME also names the data folder.
inline constexpr std::string_view APP_NAME = "Varnow Launcher";
inline constexpr std::string_view ENGINE_NAME = "Varnow Engine";
inline constexpr std::string_view LAUNCHER_VERSION = "0.0.12";

}  // namespace varnow

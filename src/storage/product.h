#pragma once

#include <string>
#include <string_view>

namespace varnow {

// The names that identify the product. APP_NAME also names the data folder.
inline constexpr std::string_view APP_NAME = "Varnow Launcher";
inline constexpr std::string_view ENGINE_NAME = "Varnow Engine";
inline constexpr std::string_view LAUNCHER_VERSION = "0.0.12";

// The file a product's archive is downloaded to: the name without its blanks,
// a hyphen, the version and ".zip" ("VarnowEngine-1.2.zip").
inline std::string download_file_name(std::string_view product_name, std::string_view version)
{
    std::string name;
    for (char c : product_name) {
        if (c != ' ')
            name += c;
    }
    return name + "-" + std::string(version) + ".zip";
}

// Appended to a download's file name while the body is still arriving; the
// file takes its own name only once it is whole.
inline constexpr std::string_view PARTIAL_DOWNLOAD_SUFFIX = ".part";

// Beside a partial download that can be continued: the address it came from and
// what the server said identifies that file's bytes.
inline constexpr std::string_view PARTIAL_RECORD_SUFFIX = ".part.resume";

// A partial download left this long is removed at a launcher's start rather
// than kept for a later install to continue.
inline constexpr int PARTIAL_DOWNLOAD_KEPT_DAYS = 7;

}  // namespace varnow

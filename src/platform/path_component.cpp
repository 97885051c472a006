#include "platform/path_component.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <array>

namespace varnow {

namespace {

constexpr std::string_view FORBIDDEN_CHARACTERS = "<>:\"/\\|?*";

bool is_numbered_device(std::string_view stem)
{
    const std::string_view prefix = stem.substr(0, 3);
    if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT"))
        return false;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1)
        return number[0] >= '1' && number[0] <= '9';
    // Windows also takes the Latin-1 superscripts one to three for digits
    // here; these are their UTF-8 spellings.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

// Windows compares what comes before the first dot, trailing spaces dropped,
// with its device names: "NUL", "nul.txt" and "Nul .tar.gz" all open the device.
bool is_windows_device_name(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    constexpr std::array<std::string_view, 4> PLAIN_DEVICES = {"CON", "PRN", "AUX", "NUL"};
    return std::any_of(PLAIN_DEVICES.begin(), PLAIN_DEVICES.end(), [&](std::string_view device) {
        return equals_ignoring_ascii_case(stem, device);
    }) || is_numbered_device(stem);
}

bool is_safe_path_component(std::string_view name)
{
    // "." and ".." end in a dot, so the trailing-dot rule refuses them too.
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    const bool bad_character = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || FORBIDDEN_CHARACTERS.find(c) != std::string_view::npos;
    });
    return !bad_character && !is_windows_device_name(name);
}

}  // namespace varnow

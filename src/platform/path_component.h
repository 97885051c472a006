#pragma once

#include <string_view>

namespace varnow {

// Whether `name` can stand as one component of a path (the name of a file or
// a folder inside another) on every system the program runs on, meaning
// exactly that name and nothing else. Windows sets the limits: it drops
// trailing dots and spaces ("1.0." would open "1.0", and "..." the folder
// itself), opens a device for CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 in
// any letter case and with any extension ("nul.txt"), and refuses control
// characters and < > : " / \ | ? *. Empty names, "." and ".." are refused as
// well. Pure text rules: nothing is asked of the file system.
bool is_safe_path_component(std::string_view name);

// Whether Windows opens a device for `name` (UTF-8): CON, PRN, AUX, NUL,
// COM1-COM9 and LPT1-LPT9 in any letter case, with any extension and with
// spaces before it ("nul.txt", "Nul .tar.gz").
bool is_windows_device_name(std::string_view name);

}  // namespace varnow

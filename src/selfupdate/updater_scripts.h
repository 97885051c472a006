#pragma once

// The Windows updaters as text: UTF-8 without a byte-order mark, every line
// ended by CR LF, pure ASCII. They take the five updater parameters as
// arguments: the launcher's process id, the stage root, the current folder,
// the update zip and the target name (empty in workspace mode).

#include <string>
#include <string_view>

namespace varnow {

// The batch updater. A sixth argument "elevated" marks a copy started through
// the elevation script; such a copy does not ask for elevation again.
std::string apply_update_bat();

// The script that starts apply_update.bat again with administrator rights.
// `batch_path` is the full path of apply_update.bat, as UTF-8; it is written
// into the script as an ASCII-only string expression (ChrW for every other
// UTF-16 code unit). Throws std::invalid_argument when it is not valid UTF-8.
std::string elevate_apply_update_vbs(std::string_view batch_path);

// The PowerShell updater, started first.
std::string apply_update_ps1();

}  // namespace varnow

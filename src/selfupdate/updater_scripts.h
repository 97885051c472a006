#pragma once

// The Windows updaters as text: UTF-8 without a byte-order mark, every line
// ended by CR LF, pure ASCII, the same for every update. They take the five
// updater parameters as arguments: the launcher's process id, the stage root,
// the current folder, the update zip and the target name (empty in workspace
// mode).

#include <string>

namespace varnow {

// The batch updater. After the five parameters it takes the staged executable
// (empty for a source update), the update log file and the marker "elevated"
// for a copy that runs with administrator rights and must not ask again. Every
// percent sign in its arguments arrives as a question mark (batch_arguments).
std::string apply_update_bat();

// The script that starts the apply_update.bat beside it again with
// administrator rights, handing on its arguments and the marker "elevated".
std::string elevate_apply_update_vbs();

// The PowerShell updater, started first.
std::string apply_update_ps1();

}  // namespace varnow

#pragma once

// The Windows updaters as text: UTF-8 without a byte-order mark, every line
// ended by CR LF, pure ASCII, the same for every update. They take the five
// updater parameters as arguments: the launcher's process id, the stage root,
// the current folder, the update zip and the target name (empty in workspace
// mode).

#include <string>

namespace varnow {

// The batch updater. After the five parameters it takes the staged executable
// (empty for a source update), the update log file, the staged executable's
// SHA-256 and "administrator" when this user cannot replace the executable.
// Every percent sign in its arguments arrives as a question mark
// (batch_arguments).
std::string apply_update_bat();

// The PowerShell updater, started first. After the five parameters it takes
// -Log, -Sha256 and -Rights by name (powershell_arguments).
std::string apply_update_ps1();

// Neither runs with administrator rights: where they are needed, the old
// launcher replaces its executable with them (selfupdate/administrator_swap.h).

}  // namespace varnow

#pragma once

// The Windows updaters as text: UTF-8 without a byte-order mark, every line
// ended by CR LF. They take the five updater parameters as arguments: the
// launcher's process id, the stage root, the current folder, the update zip
// and the target name (empty in workspace mode).

#include <string>
#include <string_view>

namespace varnow {

std::string apply_update_bat();

// `batch_path` is the full path of apply_update.bat, as UTF-8.
std::string elevate_apply_update_vbs(std::string_view batch_path);

std::string apply_update_ps1();

}  // namespace varnow

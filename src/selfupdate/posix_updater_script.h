#pragma once

// The updater that stands in for the Windows ones on other systems: a POSIX
// shell script, LF line ends, run as `sh apply_update.sh PARENT STAGE CUR ZIP
// TARGET` with the five updater parameters.

#include <string>

namespace varnow {

std::string apply_update_sh();

}  // namespace varnow

#pragma once

// The updater that stands in for the Windows ones on other systems: a POSIX
// shell script (plain sh, ASCII, LF line ends, a fixed text), run as
// `sh apply_update.sh PARENT STAGE CUR ZIP TARGET` with the five updater
// parameters. It waits for the launcher's process to end, then either swaps
// the shallowest staged *.exe in for CUR/TARGET, keeping a backup until the
// new launcher has run for two seconds, or copies a staged tree without an
// executable over CUR. Exit code 0 on success, 1 otherwise. Its log lines go
// to standard output.

#include <string>

namespace varnow {

std::string apply_update_sh();

}  // namespace varnow

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace varnow::platform::posix {

struct SpawnOptions {
    // The folder the program starts in; the launcher's own when empty.
    std::filesystem::path working_dir;
    // Look the program up on PATH, as a shell would.
    bool search_path = false;
    // Standard input, output and error go to /dev/null instead of the launcher's.
    bool silence = false;
    // When set (and not silenced), standard output and error are appended to
    // this file, which is created when missing; standard input is /dev/null.
    std::filesystem::path append_output_to;
};

// Starts `argv` (argv[0] is the program) in a session of its own, with the
// launcher's environment, default signal handling, an empty signal mask and no
// descriptors but 0, 1 and 2. The caller owns the returned pid and must reap
// it. Throws std::system_error carrying the system's error, also when the
// program cannot be executed.
pid_t spawn_in_new_session(const std::vector<std::string>& argv, const SpawnOptions& options);

// Reaps `pid` once it ends, without anyone waiting for it.
void reap_in_background(pid_t pid);

}  // namespace varnow::platform::posix

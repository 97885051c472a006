#pragma once

#include <filesystem>
#include <optional>

namespace varnow::platform {

// Full path of the running program, links resolved.
std::filesystem::path executable_path();

// Value of an environment variable as a path; nullopt when it is unset or empty.
// Read at every call so that a change during the run takes effect.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder (USERPROFILE on Windows, HOME or the password database elsewhere).
std::filesystem::path home_dir();

}  // namespace varnow::platform

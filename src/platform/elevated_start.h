#pragma once

// Starting a program with administrator rights, through the system's
// elevation prompt, and keeping hold of it.

#include "platform/child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnow::platform {

// Starts `executable` with `arguments` (UTF-8, each one command-line argument)
// in its own folder, after the system's elevation prompt, and returns it to be
// waited for; nullptr when the user declined the prompt. Throws
// std::system_error when it cannot be started. Other systems have no such
// prompt and always throw.
std::unique_ptr<ChildProcess> start_elevated(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace varnow::platform

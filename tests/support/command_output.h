#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace varnow::test {

// Runs a command line that must succeed and returns what it printed.
inline std::string command_output(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("could not run " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return output;
}

// The repository's tools folder.
inline std::string tools_dir()
{
    return std::string(VARNOW_TEST_FIXTURES) + "/../../tools";
}

}  // namespace varnow::test

#pragma once

#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace varnow::test {

// The demo engine, copied where a test wants an engine. It writes started.pid
// into its working folder, and ends when a file named "stop" appears there (or at
// once with the code N given by a "behaviour" file holding "exit N").
inline std::filesystem::path install_demo_engine(
    const std::filesystem::path& folder, const std::string& file_name = "VarnowEngine.exe")
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(
        VARNOW_DEMO_ENGINE, folder / file_name, std::filesystem::copy_options::overwrite_existing);
    return folder / file_name;
}

inline std::optional<long> started_pid(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "started.pid");
    long pid = 0;
    if (in >> pid)
        return pid;
    return std::nullopt;
}

inline void stop_demo_engine(const std::filesystem::path& folder)
{
    write_file(folder / "stop", "");
}

}  // namespace varnow::test

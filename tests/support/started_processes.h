#pragma once

// For the Windows tests that start engines: the guard against hangs, the pid
// the demo engine writes once it runs, the program file a process runs, and
// the processes a test started, ended with the test.

#include "platform/long_path.h"
#include "platform/platform.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnow::test {

// Only a guard against hangs: every wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds HANG_GUARD {30};

// The whole of `file`, read while others may still write it; empty when it
// cannot be opened. Takes paths beyond MAX_PATH.
inline std::string read_shared(const std::filesystem::path& file)
{
    HANDLE handle = CreateFileW(platform::long_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(handle);
    return bytes;
}

// The pid that the demo engine started in `folder` wrote there, once it has.
inline std::optional<long> started_pid(const std::filesystem::path& folder)
{
    const std::string text = read_shared(folder / "started.pid");
    try {
        return std::stol(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The program file that a running process was started from, as the system
// names it; empty when there is no such process.
inline std::filesystem::path image_of(long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return {};
    std::wstring name(32768, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    const bool found = QueryFullProcessImageNameW(process, 0, name.data(), &size);
    CloseHandle(process);
    name.resize(found ? size : 0);
    return name;
}

// The processes a test started. Those still running when it ends are ended
// and waited for, so that none holds the test's folders.
class StartedProcesses {
public:
    StartedProcesses() = default;
    StartedProcesses(const StartedProcesses&) = delete;
    StartedProcesses& operator=(const StartedProcesses&) = delete;
    ~StartedProcesses() { end_all(); }

    platform::ChildProcess& start(
        platform::Platform& platform, const std::filesystem::path& executable, const std::filesystem::path& working_dir)
    {
        _children.push_back(platform.start_process(executable, working_dir));
        return *_children.back();
    }

    void end_all()
    {
        for (const auto& child : _children) {
            if (!child->poll()) {
                child->terminate();
                child->wait(HANG_GUARD);
            }
        }
        _children.clear();
    }

private:
    std::vector<std::unique_ptr<platform::ChildProcess>> _children;
};

}  // namespace varnow::test

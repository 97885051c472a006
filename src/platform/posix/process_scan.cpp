#include "platform/process_scan.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow::platform {

namespace {

// What the kernel appends to the link of a program file removed while it runs.
// Such a process still runs what was in the folder, and still counts.
constexpr std::string_view REMOVED_MARK = " (deleted)";

// `folder` as the kernel writes the links: absolute, without symbolic links.
fs::path as_the_kernel_writes_it(const fs::path& folder)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec)
        absolute = folder;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

}  // namespace

bool lies_inside(const fs::path& file, const fs::path& folder)
{
    return process_scan_detail::lies_inside_by(
        file, folder, [](const std::string& a, const std::string& b) { return a == b; });
}

bool any_process_runs_from(const fs::path& folder)
{
    const fs::path wanted = as_the_kernel_writes_it(folder);
    std::error_code ec;
    fs::directory_iterator processes("/proc", ec);
    if (ec)
        throw std::system_error(ec, "Could not list the running processes in /proc");
    for (; processes != fs::directory_iterator(); processes.increment(ec)) {
        if (ec)
            throw std::system_error(ec, "Could not list the running processes in /proc");
        const std::string name = processes->path().filename().native();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Kernel threads have no program file, another user's process is not
        // ours to read, and a process may end at any moment: all are skipped.
        std::error_code unreadable;
        std::string program = fs::read_symlink(processes->path() / "exe", unreadable).native();
        if (unreadable || program.empty())
            continue;
        if (program.ends_with(REMOVED_MARK))
            program.resize(program.size() - REMOVED_MARK.size());
        if (lies_inside(program, wanted))
            return true;
    }
    return false;
}

}  // namespace varnow::platform

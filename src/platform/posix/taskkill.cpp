#include "platform/posix/process_control.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace varnow::platform::posix {
namespace {

// The kernel truncates a process's comm to this many bytes.
constexpr std::size_t COMM_LENGTH = 15;
// Each round freezes the members found so far; a tree that still grows after
// this many rounds keeps forking faster than we can look, and what was found
// is killed anyway.
constexpr int MAX_FREEZE_ROUNDS = 16;

struct Request {
    std::optional<pid_t> pid;
    std::string image_name;
};

bool same_text_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

[[noreturn]] void reject(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    throw std::system_error(EINVAL, std::generic_category(), "taskkill arguments not understood: \"" + text + "\"");
}

std::optional<pid_t> parse_pid(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 0 and negative ids would signal process groups or every process we may reach.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0
        || value > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return static_cast<pid_t>(value);
}

// Windows spells the options in any case; the order is the one the launcher uses.
Request parse_request(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 5
        || !(same_text_ignoring_case(arguments[0], "taskkill") || same_text_ignoring_case(arguments[0], "taskkill.exe"))
        || !same_text_ignoring_case(arguments[3], "/T") || !same_text_ignoring_case(arguments[4], "/F"))
        reject(arguments);
    Request request;
    if (same_text_ignoring_case(arguments[1], "/PID")) {
        request.pid = parse_pid(arguments[2]);
        if (!request.pid)
            reject(arguments);
    } else if (same_text_ignoring_case(arguments[1], "/IM")) {
        request.image_name = arguments[2];
        if (request.image_name.empty() || request.image_name.find('/') != std::string::npos)
            reject(arguments);
    } else {
        reject(arguments);
    }
    return request;
}

std::string read_first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every process with its parent, from /proc; a process that ends while we read
// is left out.
std::map<pid_t, pid_t> parents_by_pid()
{
    std::error_code ec;
    std::filesystem::directory_iterator proc("/proc", ec);
    if (ec)
        throw std::system_error(ec, "Could not list processes");
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : proc) {
        const std::optional<pid_t> pid = parse_pid(entry.path().filename().native());
        if (!pid)
            continue;
        // "pid (comm) state ppid ...", where comm may itself hold ") ".
        const std::string stat = read_first_line(entry.path() / "stat");
        const std::size_t comm_end = stat.rfind(')');
        if (comm_end == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(comm_end + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent)
            parents[*pid] = static_cast<pid_t>(parent);
    }
    return parents;
}

std::optional<uid_t> real_uid(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            if (fields >> uid)
                return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}

// The file name of the program the process runs. comm is the fallback for a
// process whose exe link cannot be read, and holds only the name's first 15 bytes.
bool runs_image(pid_t pid, const std::string& image_name)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(proc + "/exe", ec).native();
    if (!ec) {
        // A program replaced on disk while it runs still goes by its old name.
        constexpr std::string_view DELETED = " (deleted)";
        if (target.ends_with(DELETED))
            target.resize(target.size() - DELETED.size());
        return target.substr(target.rfind('/') + 1) == image_name;
    }
    return read_first_line(proc + "/comm") == image_name.substr(0, COMM_LENGTH);
}

std::vector<pid_t> processes_running(const std::map<pid_t, pid_t>& parents, const std::string& image_name)
{
    const uid_t me = ::getuid();
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        if (real_uid(pid) == me && runs_image(pid, image_name))
            found.push_back(pid);
    }
    return found;
}

// The roots and all their descendants, without the calling process: neither
// it nor anything below it is ever part of a tree to end.
std::set<pid_t> tree_members(const std::map<pid_t, pid_t>& parents, const std::set<pid_t>& roots)
{
    const pid_t self = ::getpid();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, parent] : parents)
        children.emplace(parent, pid);
    std::set<pid_t> members;
    std::vector<pid_t> pending;
    for (pid_t root : roots) {
        if (parents.contains(root))
            pending.push_back(root);
    }
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (pid == self || !members.insert(pid).second)
            continue;
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child)
            pending.push_back(child->second);
    }
    return members;
}

// Stops the trees before killing them, so that no member can fork a child we
// have not seen after we looked; then kills every stopped member at once.
void kill_trees(std::set<pid_t> roots, std::map<pid_t, pid_t> parents)
{
    std::set<pid_t> frozen;
    try {
        for (int round = 0; round < MAX_FREEZE_ROUNDS; ++round) {
            bool grew = false;
            for (pid_t pid : tree_members(parents, roots)) {
                // A process that has ended or belongs to someone else is skipped,
                // as taskkill skips what it may not end.
                if (!frozen.contains(pid) && ::kill(pid, SIGSTOP) == 0) {
                    frozen.insert(pid);
                    grew = true;
                }
            }
            if (!grew)
                break;
            roots.insert(frozen.begin(), frozen.end());
            parents = parents_by_pid();
        }
    } catch (...) {
        for (pid_t pid : frozen)
            ::kill(pid, SIGKILL);
        throw;
    }
    for (pid_t pid : frozen)
        ::kill(pid, SIGKILL);
}

}  // namespace

void kill_process_trees(const std::vector<std::string>& taskkill_arguments)
{
    const Request request = parse_request(taskkill_arguments);
    std::map<pid_t, pid_t> parents = parents_by_pid();
    std::set<pid_t> roots;
    if (request.pid) {
        roots.insert(*request.pid);
    } else {
        for (pid_t pid : processes_running(parents, request.image_name))
            roots.insert(pid);
    }
    kill_trees(std::move(roots), std::move(parents));
}

}  // namespace varnow::platform::posix

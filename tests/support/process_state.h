#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace varnow::test {

// The state letter of a process from /proc/PID/stat, read after the last ")"
// since the command name may hold parentheses; 0 when there is no such process.
inline char process_state(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    return stat[close + 2];
}

// Whether `pid` is a live process: a zombie, or a dying one, counts as ended.
inline bool process_alive(long pid)
{
    const char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

}  // namespace varnow::test

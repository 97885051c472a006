#pragma once

#include <filesystem>

namespace varnow::platform {

// Whether any process that this one may look at runs a program file that lies
// inside `folder` (see lies_inside), whoever started it. Processes that cannot
// be looked at (another user's, or one that ended during the look) are
// skipped. `folder` need not exist. Throws std::system_error when the list of
// processes cannot be had at all.
bool any_process_runs_from(const std::filesystem::path& folder);

// Whether `file` lies inside `folder` or below it, both absolute, compared by
// whole names once "." and ".." are resolved: "engines/1.2" holds
// "engines/1.2/bin/x" but not "engines/1.20/x". Names are compared as the
// system's file names are: exactly here, in any letter case on Windows.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

namespace process_scan_detail {

// lies_inside with the system's rule for two names being the same.
template <typename SameName>
bool lies_inside_by(const std::filesystem::path& file, const std::filesystem::path& folder, SameName same_name)
{
    const std::filesystem::path whole = file.lexically_normal();
    const std::filesystem::path outer = folder.lexically_normal();
    if (outer.empty())
        return false;
    auto name = whole.begin();
    for (const std::filesystem::path& part : outer) {
        // A trailing separator leaves an empty last name, which asks for nothing.
        if (part.empty())
            continue;
        while (name != whole.end() && name->empty())
            ++name;
        if (name == whole.end() || !same_name(name->native(), part.native()))
            return false;
        ++name;
    }
    return true;
}

}  // namespace process_scan_detail

}  // namespace varnow::platform

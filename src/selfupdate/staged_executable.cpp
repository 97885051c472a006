#include "selfupdate/staged_executable.h"

#include "platform/ascii_text.h"
#include "platform/long_path.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>

namespace fs = std::filesystem;

namespace varnow {
namespace {

// UTF-8 whatever the system's code page, with / between names and only A to Z
// folded, so that the order depends on neither the code page nor the locale
// and the PowerShell updater can compute the same bytes.
std::string folded(const fs::path& path)
{
    const std::u8string generic = path.generic_u8string();
    std::string text(generic.begin(), generic.end());
    std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
    return text;
}

// The iterator names each entry as the root it was given, a separator and the
// names below it.
fs::path below(const fs::path& root, const fs::path& entry)
{
    std::basic_string_view<fs::path::value_type> rest(entry.native());
    rest.remove_prefix(root.native().size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == fs::path::preferred_separator))
        rest.remove_prefix(1);
    return fs::path(rest);
}

}  // namespace

std::optional<fs::path> staged_executable(const fs::path& stage_root)
{
    // Walked in the form that long paths need; what it finds is named below
    // `stage_root` as the caller wrote it.
    const fs::path walked_root = platform::long_path(stage_root);
    std::optional<fs::path> best;
    std::tuple<int, std::string> best_key;
    fs::recursive_directory_iterator it(walked_root), end;
    for (; it != end; ++it) {
        if (!it->is_regular_file())
            continue;
        const std::string name = folded(it->path().filename());
        if (!name.ends_with(".exe"))
            continue;
        const fs::path relative = below(walked_root, it->path());
        std::tuple<int, std::string> key {it.depth(), folded(relative)};
        if (!best || key < best_key) {
            best = stage_root / relative;
            best_key = std::move(key);
        }
    }
    return best;
}

}  // namespace varnow

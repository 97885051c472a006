#include "selfupdate/staged_executable.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace varnow {
namespace {

std::string folded(const fs::path& path)
{
    std::string text = path.generic_string();
    std::transform(
        text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<fs::path> staged_executable(const fs::path& stage_root)
{
    std::optional<fs::path> best;
    std::tuple<int, std::string> best_key;
    fs::recursive_directory_iterator it(stage_root), end;
    for (; it != end; ++it) {
        if (!it->is_regular_file())
            continue;
        const std::string name = folded(it->path().filename());
        if (!name.ends_with(".exe"))
            continue;
        std::tuple<int, std::string> key {it.depth(), folded(it->path().lexically_relative(stage_root))};
        if (!best || key < best_key) {
            best = it->path();
            best_key = std::move(key);
        }
    }
    return best;
}

}  // namespace varnow

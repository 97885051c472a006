#include "engine/installed_versions.h"

#include "platform/folder_listing.h"
#include "platform/path_text.h"
#include "storage/locations.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace varnow {

namespace fs = std::filesystem;

namespace {

// Letter case is folded for ASCII letters only. Every pattern here is ASCII, and
// the only other characters that full Unicode lower-casing maps into ASCII (the
// KELVIN SIGN to "k", and "İ" to an "i" followed by a combining dot) cannot
// complete any of the patterns, so the result is the same as with full folding.
// Windows folds these ASCII letters the same way when it matches "*.exe".
template <typename Char> constexpr Char ascii_lower(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

constexpr std::array<std::string_view, 5> EXCLUDED_NAME_PARTS = {"unins", "setup", "installer", "crash", "updater"};

// Works on the native characters, so that the many entries that are not
// executables cost neither a UTF-8 conversion nor an allocation.
template <typename Char> bool ends_with_exe(std::basic_string_view<Char> name)
{
    constexpr std::string_view suffix = ".exe";
    if (name.size() < suffix.size())
        return false;
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (ascii_lower(tail[i]) != static_cast<Char>(suffix[i]))
            return false;
    }
    return true;
}

// The name is what follows the last separator.
std::basic_string_view<fs::path::value_type> file_name_view(const fs::path& path)
{
    static constexpr fs::path::value_type separators[] = {fs::path::preferred_separator, '/', 0};
    const std::basic_string_view<fs::path::value_type> text = path.native();
    const auto cut = text.find_last_of(separators);
    return cut == text.npos ? text : text.substr(cut + 1);
}

class ExecutableSearch {
public:
    // Lists `folder` once: offers its executables, found `file_depth` deep, and
    // returns the folders in it to enter, both in listing order. A folder that
    // cannot be read, or stops being readable part way, contributes what was
    // listed before the failure; the search goes on without it.
    std::vector<fs::path> visit(const fs::path& folder, int file_depth)
    {
        std::vector<fs::path> sub_folders;
        std::error_code ec;
        // A folder is entered only when it is one itself: a link or junction
        // could lead back up the tree. A link to a file counts as that file, as
        // it starts the same program; a dangling link, a folder or a special
        // file named "*.exe" is no executable.
        for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
            if (entry.folder)
                sub_folders.push_back(folder / entry.name);
            else if (entry.file && ends_with_exe(file_name_view(entry.name)))
                offer(folder / entry.name, file_depth);
        }
        return sub_folders;
    }

    std::optional<fs::path> take_best() { return std::move(best_); }

private:
    void offer(const fs::path& file, int depth)
    {
        const std::optional<int> score = executable_score(path_to_utf8(file.filename()), depth);
        // Strictly greater: among equal scores the first one found stays.
        if (score && (!best_ || *score > best_score_)) {
            best_ = file;
            best_score_ = *score;
        }
    }

    std::optional<fs::path> best_;
    int best_score_ = 0;
};

}  // namespace

std::vector<std::string> _list_installed_versions(const fs::path& engines_dir)
{
    // Listed through the platform, which reaches an engines folder beyond
    // MAX_PATH on Windows.
    std::error_code ec;
    const std::vector<platform::FolderEntry> entries = platform::list_folder(engines_dir, ec);
    if (ec) {
        std::error_code status_ec;
        if (fs::symlink_status(engines_dir, status_ec).type() == fs::file_type::not_found)
            return {};
        throw fs::filesystem_error("Could not list the installed versions", engines_dir, ec);
    }
    std::vector<std::string> names;
    for (const platform::FolderEntry& entry : entries) {
        // A link counts when it leads to a folder. An entry whose target
        // cannot be examined (a dangling link, say) is not a folder; only a
        // failure to list the engines folder reaches the caller.
        std::error_code type_ec;
        if (!entry.folder && !(entry.link && fs::is_directory(engines_dir / entry.name, type_ec)))
            continue;
        std::string name = path_to_utf8(entry.name);
        // Where installs unpack; never a version of its own.
        if (!is_engines_staging_name(name))
            names.push_back(std::move(name));
    }
    // Byte order of UTF-8 text is code-point order (std::string compares its
    // characters as unsigned).
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<int> executable_score(std::string_view file_name, int depth)
{
    std::string name(file_name);
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower<char>);
    const std::string_view lower = name;
    for (const std::string_view part : EXCLUDED_NAME_PARTS) {
        if (lower.find(part) != lower.npos)
            return std::nullopt;
    }
    int score = std::max(0, 3 - depth);
    if (lower.find("varnow") != lower.npos)
        score += 5;
    if (lower.find("engine") != lower.npos)
        score += 4;
    if (lower.ends_with(".exe"))
        score += 1;
    return score;
}

bool has_exe_suffix(const fs::path& file)
{
    return ends_with_exe(file_name_view(file));
}

std::optional<fs::path> _best_guess_exe(const fs::path& version_dir)
{
    // Each pending entry holds the folders to enter next and the depth of the
    // files directly in them. Every folder is listed once: its files are offered
    // as soon as it is reached, its sub-folders wait on the stack, and the
    // folders put on the stack last are entered first.
    struct Pending {
        int file_depth;
        std::vector<fs::path> folders;
    };
    ExecutableSearch search;
    std::vector<Pending> stack;
    stack.push_back({2, search.visit(version_dir, 1)});
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        for (const fs::path& folder : pending.folders) {
            std::vector<fs::path> sub_folders = search.visit(folder, pending.file_depth);
            if (!sub_folders.empty())
                stack.push_back({pending.file_depth + 1, std::move(sub_folders)});
        }
    }
    return search.take_best();
}

}  // namespace varnow

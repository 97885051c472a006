#include "versions/version_text.h"

#include "versions/utf8_text.h"

namespace varnow {

std::string _normalize_version(std::string_view version)
{
    std::string_view text = trim_white_space(version);
    const std::size_t first_kept = text.find_first_not_of('v');
    text.remove_prefix(first_kept == std::string_view::npos ? text.size() : first_kept);
    return std::string(trim_white_space(text));
}

bool is_folder_safe_version(std::string_view version)
{
    return !version.empty() && version != "." && version != ".."
        && version.find_first_of("/\\:") == std::string_view::npos;
}

std::string folder_unsafe_message(std::string_view version)
{
    return "\"" + std::string(version)
        + "\" cannot name a folder: a version may not be empty, \".\" or \"..\", "
          "nor hold a slash, a backslash or a colon.";
}

}  // namespace varnow

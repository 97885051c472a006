/*
 * Strips a version text down to its bare form, decides whether a text may name a folder, and words
 * the refusal. The functions share no state, and is_folder_safe_version judges its argument
 * exactly as passed, without normalizing it first.
 */
#include "versions/version_text.h"

#include "platform/path_component.h"
#include "storage/locations.h"
#include "versions/utf8_text.h"

namespace varnow {

std::string _normalize_version(std::string_view version)
{
    std::string_view text = trim_white_space(version);
    const std::size_t first_kept = text.find_first_not_of('v');
    // A text of nothing but 'v' loses all of it. " vv 1.2" becomes "1.2" only through the second
    // trim.
    text.remove_prefix(first_kept == std::string_view::npos ? text.size() : first_kept);
    return std::string(trim_white_space(text));
}

bool is_folder_safe_version(std::string_view version)
{
    return is_safe_path_component(version) && !is_engines_staging_name(version);
}

std::string folder_unsafe_message(std::string_view version)
{
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in the
    // same text built with operator+.
    std::string message = "\"";
    message.append(version);
    message.append("\" cannot name a folder: a version may not be empty, end in a dot or a space, be a device name "
                   "such as CON, NUL or COM1 (with or without an extension) or \"");
    message.append(ENGINES_STAGING_NAME);
    message.append("\", nor hold a control character or any of / \\ < > : \" | ? *.");
    return message;
}

}  // namespace varnow

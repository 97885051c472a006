/*
 * Turns a changelog address into text that can be shown as it is, either whole or cut to its first
 * lines that are not blank, with one shared placeholder standing in when there is nothing to show.
 */
#include "feeds/changelog_text.h"

#include "net/http_session.h"
#include "versions/utf8_text.h"

namespace varnow {

std::string fetch_changelog_text(HttpSession& session, const std::string& url) noexcept
{
    try {
        const HttpResponse response = session.get(url, CHANGELOG_TIMEOUT);
        if (response.status == 200) {
            const std::string body = body_text(response);
            const std::string_view text = trim_white_space(body);
            if (!text.empty())
                return std::string(text);
        }
    } catch (const std::exception&) {
        // Every failure reads as a missing changelog.
    }
    return std::string(NO_CHANGELOG_TEXT);
}

std::string changelog_excerpt(std::string_view text, std::size_t max_lines)
{
    std::string excerpt;
    std::size_t taken = 0;
    for (const std::string_view line : split_unicode_lines(text)) {
        if (taken == max_lines)
            break;
        const std::string_view trimmed = trim_white_space(line);
        if (trimmed.empty())
            continue;
        // The count, not the excerpt, decides on the separator, and blank lines do not use up the
        // limit. With max_lines 2, the lines "a", "", "b", "c" give "a", a line feed and "b".
        if (taken++ > 0)
            excerpt += '\n';
        excerpt += trimmed;
    }
    return taken == 0 ? std::string(NO_CHANGELOG_TEXT) : excerpt;
}

}  // namespace varnow

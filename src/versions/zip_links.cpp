#include "versions/zip_links.h"

#include "platform/ascii_text.h"

#include <algorithm>

namespace varnow {

namespace {

constexpr std::string_view kQuotes = "\"'";
constexpr std::string_view kAttribute = "href=";
constexpr std::string_view kExtension = ".zip";
// "href=", the opening quote, at least one character, ".zip", the closing quote.
constexpr std::size_t kShortestMatch = kAttribute.size() + 1 + 1 + kExtension.size() + 1;

bool is_quote(char c)
{
    return c == '"' || c == '\'';
}

}  // namespace

std::vector<std::string_view> find_zip_link_values(std::string_view html)
{
    std::vector<std::string_view> values;
    // The first quote at or after the value being tried. Values are tried
    // left to right, so it only ever moves forward and the whole scan stays
    // linear however many unterminated "href=" the listing holds.
    std::size_t closing_quote = html.find_first_of(kQuotes);
    std::size_t pos = 0;
    while (html.size() - pos >= kShortestMatch) {
        const std::size_t start = html.find_first_of("hH", pos);
        if (start == std::string_view::npos || html.size() - start < kShortestMatch) {
            break;
        }
        if (!equals_ignoring_ascii_case(html.substr(start, kAttribute.size()), kAttribute)
            || !is_quote(html[start + kAttribute.size()])) {
            pos = start + 1;
            continue;
        }

        const std::size_t value_start = start + kAttribute.size() + 1;
        if (closing_quote < value_start) {
            closing_quote = html.find_first_of(kQuotes, value_start);
        }
        if (closing_quote == std::string_view::npos) {
            // Every later candidate would need a quote after this point too.
            break;
        }

        // The value cannot hold a quote, so the only possible end of a match
        // is the first quote after "href=": a value ending in ".zip" earlier
        // would have to be followed by a quote that is not there.
        const std::string_view value = html.substr(value_start, closing_quote - value_start);
        if (value.size() > kExtension.size()
            && equals_ignoring_ascii_case(value.substr(value.size() - kExtension.size()), kExtension)) {
            values.push_back(value);
            pos = closing_quote + 1;
        } else {
            pos = start + 1;
        }
    }
    return values;
}

}  // namespace varnow

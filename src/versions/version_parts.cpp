/*
 * Cuts version texts into parts and defines how two parts compare. make_version_element classes a
 * part as number or text and stores a number as its significant digits, so values of any length
 * compare without conversion to an integer. The split parts are views into the text passed in,
 * which must outlive them.
 */
#include "versions/version_parts.h"

#include <algorithm>

namespace varnow {

std::vector<std::string_view> split_version_parts(std::string_view version)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = version.find('.', start);
        if (dot == std::string_view::npos) {
            // Runs even when nothing follows the last dot, so there is always at least one part;
            // an empty text gives one empty part.
            parts.push_back(version.substr(start));
            return parts;
        }
        parts.push_back(version.substr(start, dot - start));
        start = dot + 1;
    }
}

bool is_numeric_part(std::string_view part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view decimal_value_digits(std::string_view numeric_part)
{
    const std::size_t first_significant = numeric_part.find_first_not_of('0');
    // "007" gives "7" and "000" gives an empty view.
    return first_significant == std::string_view::npos ? std::string_view {} : numeric_part.substr(first_significant);
}

std::strong_ordering compare_decimal_values(std::string_view a, std::string_view b)
{
    // Without leading zeros the longer number is the larger, so 10 beats 9 by length alone. Digits
    // with leading zeros would be misranked here.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return compare_code_points(a, b);
}

std::strong_ordering compare_code_points(std::string_view a, std::string_view b)
{
    // char_traits<char> compares as unsigned char, so bytes of multi-byte
    // characters rank above ASCII, as their code points do.
    const int result = a.compare(b);
    return result <=> 0;
}

VersionElement make_version_element(std::string_view part)
{
    if (is_numeric_part(part)) {
        return {true, std::string(decimal_value_digits(part))};
    }
    return {false, std::string(part)};
}

std::partial_ordering compare_version_elements(const VersionElement& a, const VersionElement& b)
{
    if (a.is_number != b.is_number) {
        return std::partial_ordering::unordered;
    }
    return a.is_number ? compare_decimal_values(a.value, b.value) : compare_code_points(a.value, b.value);
}

}  // namespace varnow

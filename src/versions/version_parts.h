#pragma once

// The parts of a version text ("1.2.beta" has "1", "2" and "beta") and the
// element that a part becomes in the orderings.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

// Cuts at every '.', keeping empty parts: "1..2" and "1.2." have three parts.
std::vector<std::string_view> split_version_parts(std::string_view version);

// Not empty and made only of the ASCII digits 0-9; digits of other scripts
// make a text part.
bool is_numeric_part(std::string_view part);

// Numeric parts can be longer than any integer type, so a value is kept as its
// digits without leading zeros (zero is the empty string).
std::string_view decimal_value_digits(std::string_view numeric_part);

// Compares two values written by decimal_value_digits.
std::strong_ordering compare_decimal_values(std::string_view a, std::string_view b);

// Texts compare by code point, which for UTF-8 is plain unsigned byte order.
std::strong_ordering compare_code_points(std::string_view a, std::string_view b);

// A part as the catalogue order and _compare_versions see it: a number by
// value, or the text unchanged.
struct VersionElement {
    bool is_number = false;
    std::string value;

    friend bool operator==(const VersionElement&, const VersionElement&) = default;
};

VersionElement make_version_element(std::string_view part);

// Unordered when one element is a number and the other a text.
std::partial_ordering compare_version_elements(const VersionElement& a, const VersionElement& b);

}  // namespace varnow

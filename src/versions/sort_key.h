#pragma once

// The sort key that ranks the version selector's list. Unlike the catalogue
// order it ranks every pair: a missing part counts as 0 and, at the same
// position, every number ranks below every text.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

enum class SortKeyTag {
    number = 0,  // a numeric part, or no part at that position
    text = 1,
};

struct SortKeyPair {
    SortKeyTag tag = SortKeyTag::number;
    // A number's digits without leading zeros (empty for zero), or a text in
    // Unicode lower case.
    std::string value;

    friend std::strong_ordering operator<=>(const SortKeyPair& a, const SortKeyPair& b);
    friend bool operator==(const SortKeyPair&, const SortKeyPair&) = default;
};

// Exactly max_parts pairs; std::vector's <=> compares them pair by pair.
using VersionSortKey = std::vector<SortKeyPair>;

// Parts are trimmed of white space and empty ones dropped, so "1..2", "1. 2"
// and "1.2." all have the key of "1.2"; parts after max_parts do not count.
VersionSortKey _version_sort_key(std::string_view version, std::size_t max_parts = 6);

// Stable sort, highest key first: versions with equal keys keep their order.
std::vector<std::string> sort_by_version_key_descending(std::vector<std::string> versions);

}  // namespace varnow

/*
 * Ranks versions by a fixed-length key that gives every pair an order. _version_sort_key turns
 * each kept part into a tag and a value, and the sort builds each key once, orders indices by key
 * and then moves the strings out in that order.
 */
#include "versions/sort_key.h"

#include <algorithm>
#include <numeric>

#include "versions/utf8_text.h"
#include "versions/version_parts.h"
#include "versions/version_text.h"

namespace varnow {

// A differing tag decides alone, so 1.beta ranks above 1.99. Values count only between equal tags.
std::strong_ordering operator<=>(const SortKeyPair& a, const SortKeyPair& b)
{
    if (a.tag != b.tag) {
        return a.tag <=> b.tag;
    }
    return a.tag == SortKeyTag::number ? compare_decimal_values(a.value, b.value)
                                       : compare_code_points(a.value, b.value);
}

VersionSortKey _version_sort_key(std::string_view version, std::size_t max_parts)
{
    const std::string normalized = _normalize_version(version);
    VersionSortKey key;
    key.reserve(max_parts);
    for (const std::string_view raw_part : split_version_parts(normalized)) {
        // Tested against the kept parts, so skipped empty parts do not use up the limit.
        if (key.size() == max_parts) {
            break;
        }
        const std::string_view part = trim_white_space(raw_part);
        if (part.empty()) {
            continue;
        }
        if (is_numeric_part(part)) {
            key.push_back({SortKeyTag::number, std::string(decimal_value_digits(part))});
        } else {
            key.push_back({SortKeyTag::text, to_unicode_lower(part)});
        }
    }
    // The added pairs equal the pair of a written 0, so 1.2 and 1.2.0 get the same key.
    key.resize(max_parts);
    return key;
}

std::vector<std::string> sort_by_version_key_descending(std::vector<std::string> versions)
{
    std::vector<VersionSortKey> keys;
    keys.reserve(versions.size());
    for (const std::string& version : versions) {
        keys.push_back(_version_sort_key(version));
    }
    std::vector<std::size_t> order(versions.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    // Using > keeps equal keys in input order; reversing an ascending sort would turn them round.
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });

    std::vector<std::string> sorted;
    sorted.reserve(versions.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(versions[index]));
    }
    return sorted;
}

}  // namespace varnow

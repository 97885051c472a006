/*
 * Compares two versions part by part and sorts lists with that comparison. Each version is
 * normalised, cut at its dots and turned into number or text elements, and the first difference
 * decides. The sort calls _compare_versions for each pair it looks at, so an unordered pair ends
 * the sort as well.
 */
#include "versions/compare_versions.h"

#include <algorithm>
#include <utility>

#include "versions/unordered_versions_error.h"
#include "versions/version_parts.h"
#include "versions/version_text.h"

namespace varnow {

namespace {

std::vector<VersionElement> comparison_elements(std::string_view version)
{
    const std::string normalized = _normalize_version(version);
    std::vector<VersionElement> elements;
    for (const std::string_view part : split_version_parts(normalized)) {
        elements.push_back(make_version_element(part));
    }
    return elements;
}

}  // namespace

int _compare_versions(std::string_view a, std::string_view b)
{
    std::vector<VersionElement> left = comparison_elements(a);
    std::vector<VersionElement> right = comparison_elements(b);
    // The empty string is how decimal_value_digits writes zero, so a padded part ties with a
    // written 0.
    const VersionElement zero {true, {}};
    const std::size_t length = std::max(left.size(), right.size());
    left.resize(length, zero);
    right.resize(length, zero);

    for (std::size_t i = 0; i < length; ++i) {
        const std::partial_ordering order = compare_version_elements(left[i], right[i]);
        if (order == std::partial_ordering::unordered) {
            throw UnorderedVersionsError(a, b);
        }
        if (order != 0) {
            return order > 0 ? 1 : -1;
        }
    }
    return 0;
}

std::vector<std::string> sort_newest_first(std::vector<std::string> versions)
{
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = i + 1; j < versions.size(); ++j) {
            // Position i holds the newest item found so far. Equal items are not exchanged, yet
            // the sort is not stable: 1.0, 1.0.0, 2.0 becomes 2.0, 1.0.0, 1.0.
            if (_compare_versions(versions[i], versions[j]) == -1) {
                std::swap(versions[i], versions[j]);
            }
        }
    }
    return versions;
}

}  // namespace varnow

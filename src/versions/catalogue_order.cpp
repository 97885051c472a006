#include "versions/catalogue_order.h"

#include <algorithm>
#include <numeric>

#include "versions/unordered_versions_error.h"
#include "versions/version_text.h"

namespace varnow {

namespace {

std::partial_ordering catalogue_order(const CatalogueKey& a, const CatalogueKey& b)
{
    const std::size_t common = std::min(a.elements.size(), b.elements.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::partial_ordering order = compare_version_elements(a.elements[i], b.elements[i]);
        if (order != 0) {
            return order;
        }
    }
    return a.elements.size() <=> b.elements.size();
}

// The catalogue order made total by ranking a number before a text.
bool precedes_in_total_order(const CatalogueKey& a, const CatalogueKey& b)
{
    const std::size_t common = std::min(a.elements.size(), b.elements.size());
    for (std::size_t i = 0; i < common; ++i) {
        const VersionElement& x = a.elements[i];
        const VersionElement& y = b.elements[i];
        if (x.is_number != y.is_number) {
            return x.is_number;
        }
        const std::partial_ordering order = compare_version_elements(x, y);
        if (order != 0) {
            return order < 0;
        }
    }
    return a.elements.size() < b.elements.size();
}

}  // namespace

CatalogueKey catalogue_key(std::string_view version)
{
    CatalogueKey key {std::string(version), {}};
    const std::string normalized = _normalize_version(version);
    for (const std::string_view part : split_version_parts(normalized)) {
        key.elements.push_back(make_version_element(part));
    }
    return key;
}

std::weak_ordering compare_catalogue_keys(const CatalogueKey& a, const CatalogueKey& b)
{
    const std::partial_ordering order = catalogue_order(a, b);
    if (order == std::partial_ordering::unordered) {
        throw UnorderedVersionsError(a.version, b.version);
    }
    return order < 0 ? std::weak_ordering::less
        : order > 0  ? std::weak_ordering::greater
                     : std::weak_ordering::equivalent;
}

std::vector<std::string> sort_catalogue_ascending(std::vector<std::string> versions)
{
    std::vector<CatalogueKey> keys;
    keys.reserve(versions.size());
    for (const std::string& version : versions) {
        keys.push_back(catalogue_key(version));
    }
    std::vector<std::size_t> order(versions.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    std::stable_sort(order.begin(), order.end(),
        [&keys](std::size_t a, std::size_t b) { return precedes_in_total_order(keys[a], keys[b]); });

    // Versions that share a prefix sit together in the total order, so if any
    // two versions have no order, some neighbours have none either. Every
    // comparison sort compares all neighbours of its result, so this fails
    // exactly when sorting with the partial order itself would, whatever the
    // sort algorithm, and names the same pair on every platform.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const CatalogueKey& lower = keys[order[i - 1]];
        const CatalogueKey& upper = keys[order[i]];
        if (catalogue_order(lower, upper) == std::partial_ordering::unordered) {
            throw UnorderedVersionsError(lower.version, upper.version);
        }
    }

    std::vector<std::string> sorted;
    sorted.reserve(versions.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(versions[index]));
    }
    return sorted;
}

}  // namespace varnow

#pragma once

// The order of the catalogue parsers' results. It keeps every part as it is
// (no trimming, empty parts stay, case counts), a shorter version ranks
// before any longer one that extends it, and a number meeting a text at the
// first difference leaves the two versions without an order.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "versions/version_parts.h"

namespace varnow {

struct CatalogueKey {
    std::string version;  // as given, to name it when it has no order
    std::vector<VersionElement> elements;
};

// Normalises first; normalising twice changes nothing, so parsers may pass
// versions that they have already normalised.
CatalogueKey catalogue_key(std::string_view version);

// Throws UnorderedVersionsError when the two versions have no order.
std::weak_ordering compare_catalogue_keys(const CatalogueKey& a, const CatalogueKey& b);

// Stable sort, oldest first. Throws UnorderedVersionsError, and returns
// nothing, when any two of the versions have no order.
std::vector<std::string> sort_catalogue_ascending(std::vector<std::string> versions);

}  // namespace varnow

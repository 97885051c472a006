// Version texts and the three orderings on three fuzzed versions. Each
// ordering must behave as an ordering on them: the reverse comparison gives the
// reverse answer, order and equality carry over from a to b to c, and the
// only failure is the documented UnorderedVersionsError, thrown for a pair in
// both directions alike. The sorts must return a permutation in their order;
// the catalogue sort fails exactly when some pair has no order.

#include "fuzz_support.h"

#include "versions/catalogue_order.h"
#include "versions/compare_versions.h"
#include "versions/sort_key.h"
#include "versions/unordered_versions_error.h"
#include "versions/utf8_text.h"
#include "versions/version_text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnow {
namespace {

using fuzz::literal;

// -1, 0 or 1; nullopt when the pair has no order.
using Rank = std::optional<int>;

int sign(std::weak_ordering order)
{
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

Rank by_catalogue(const std::string& a, const std::string& b)
{
    try {
        return sign(compare_catalogue_keys(catalogue_key(a), catalogue_key(b)));
    } catch (const UnorderedVersionsError&) {
        return std::nullopt;
    }
}

Rank by_compare_versions(const std::string& a, const std::string& b)
{
    try {
        const int result = _compare_versions(a, b);
        FUZZ_CHECK(result == -1 || result == 0 || result == 1, literal(a) + " " + literal(b));
        return result;
    } catch (const UnorderedVersionsError&) {
        return std::nullopt;
    }
}

Rank by_sort_key(const std::string& a, const std::string& b)
{
    return sign(_version_sort_key(a) <=> _version_sort_key(b));
}

std::string names(const std::array<std::string, 3>& v)
{
    return literal(v[0]) + " " + literal(v[1]) + " " + literal(v[2]);
}

// Antisymmetry on every pair, reflexivity, and transitivity of both < and ==
// on every triple whose three pairs are ordered.
template <typename Compare> void check_ordering(const std::array<std::string, 3>& v, Compare compare, bool total)
{
    Rank rank[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j)
            rank[i][j] = compare(v[i], v[j]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        FUZZ_CHECK(rank[i][i] == 0, literal(v[i]));
        for (std::size_t j = 0; j < 3; ++j) {
            FUZZ_CHECK(rank[i][j].has_value() == rank[j][i].has_value(), literal(v[i]) + " " + literal(v[j]));
            FUZZ_CHECK(!total || rank[i][j].has_value(), literal(v[i]) + " " + literal(v[j]));
            if (rank[i][j])
                FUZZ_CHECK(*rank[i][j] == -*rank[j][i], literal(v[i]) + " " + literal(v[j]));
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                if (!rank[i][j] || !rank[j][k] || !rank[i][k])
                    continue;
                if (*rank[i][j] <= 0 && *rank[j][k] <= 0)
                    FUZZ_CHECK(*rank[i][k] <= 0, names(v));
                if (*rank[i][j] == 0 && *rank[j][k] == 0)
                    FUZZ_CHECK(*rank[i][k] == 0, names(v));
            }
        }
    }
}

bool is_permutation_of(const std::vector<std::string>& sorted, const std::array<std::string, 3>& v)
{
    return std::is_permutation(sorted.begin(), sorted.end(), v.begin(), v.end());
}

// Equal versions keep the order they were given in. The k-th copy of a text
// in the result is its k-th copy in the input.
template <typename Compare>
void check_stable(const std::array<std::string, 3>& v, const std::vector<std::string>& sorted, Compare compare)
{
    std::array<std::size_t, 3> from {};
    std::array<bool, 3> used {};
    for (std::size_t p = 0; p < 3; ++p) {
        std::size_t i = 0;
        while (used[i] || v[i] != sorted[p])
            ++i;
        used[i] = true;
        from[p] = i;
    }
    for (std::size_t p = 0; p < 3; ++p) {
        for (std::size_t q = p + 1; q < 3; ++q) {
            if (compare(sorted[p], sorted[q]) == 0)
                FUZZ_CHECK(from[p] < from[q], names(v));
        }
    }
}

void check_catalogue_sort(const std::array<std::string, 3>& v)
{
    bool some_pair_unordered = false;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = i + 1; j < 3; ++j)
            some_pair_unordered = some_pair_unordered || !by_catalogue(v[i], v[j]);
    }
    std::vector<std::string> sorted;
    try {
        sorted = sort_catalogue_ascending({v.begin(), v.end()});
    } catch (const UnorderedVersionsError&) {
        FUZZ_CHECK(some_pair_unordered, names(v));
        return;
    }
    FUZZ_CHECK(!some_pair_unordered, names(v));
    FUZZ_CHECK(is_permutation_of(sorted, v), names(v));
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const Rank rank = by_catalogue(sorted[i - 1], sorted[i]);
        FUZZ_CHECK(rank && *rank <= 0, names(v));
    }
    check_stable(v, sorted, by_catalogue);
}

void check_key_sort(const std::array<std::string, 3>& v)
{
    const std::vector<std::string> sorted = sort_by_version_key_descending({v.begin(), v.end()});
    FUZZ_CHECK(is_permutation_of(sorted, v), names(v));
    for (std::size_t i = 1; i < sorted.size(); ++i)
        FUZZ_CHECK(*by_sort_key(sorted[i - 1], sorted[i]) >= 0, names(v));
    check_stable(v, sorted, by_sort_key);
}

// Newest first when every pair has an order; else it may fail, and only with
// the documented error.
void check_newest_first(const std::array<std::string, 3>& v)
{
    std::vector<std::string> sorted;
    try {
        sorted = sort_newest_first({v.begin(), v.end()});
    } catch (const UnorderedVersionsError&) {
        return;
    }
    FUZZ_CHECK(is_permutation_of(sorted, v), names(v));
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const Rank rank = by_compare_versions(sorted[i - 1], sorted[i]);
        FUZZ_CHECK(!rank || *rank >= 0, names(v));
    }
}

void check_normalisation(const std::string& version)
{
    const std::string normalized = _normalize_version(version);
    FUZZ_CHECK(trim_white_space(normalized) == normalized, literal(version));
    FUZZ_CHECK(version.find(normalized) != std::string::npos, literal(version));
    // White space around the text never counts.
    FUZZ_CHECK(_normalize_version(" \t" + version + "\xE2\x80\x83") == normalized, literal(version));
    // The sort key always has its six pairs, and an empty last part adds nothing.
    FUZZ_CHECK(_version_sort_key(version).size() == 6, literal(version));
    FUZZ_CHECK(_version_sort_key(version + ".") == _version_sort_key(version), literal(version));
    FUZZ_CHECK(is_folder_safe_version(version) || !folder_unsafe_message(version).empty(), literal(version));
}

}  // namespace
}  // namespace varnow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varnow;
    FuzzedDataProvider provider(data, size);
    std::array<std::string, 3> versions;
    for (std::string& version : versions)
        version = provider.ConsumeRandomLengthString(64);

    for (const std::string& version : versions)
        check_normalisation(version);
    check_ordering(versions, by_sort_key, true);
    check_ordering(versions, by_catalogue, false);
    check_ordering(versions, by_compare_versions, false);
    check_catalogue_sort(versions);
    check_key_sort(versions);
    check_newest_first(versions);
    return 0;
}

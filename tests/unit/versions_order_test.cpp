/*
 * Pins down three ways of ordering versions that agree on plain numbers and differ on missing
 * parts, texts and letter case. Small adapters turn the result of each into a Rank, so one table
 * row can state what all three say about a pair. Each row is checked in both directions and then
 * against the two sorts built on the sort key and the catalogue order. Later tests cover the shape
 * of the sort key, the stability of the sorts, and the error raised for a pair without an order.
 */
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "versions/catalogue_order.h"
#include "versions/compare_versions.h"
#include "versions/sort_key.h"
#include "versions/unordered_versions_error.h"

namespace varnow {
namespace {

using Strings = std::vector<std::string>;

// The value none stands for a pair whose comparison throws UnorderedVersionsError, which differs
// from equal.
enum class Rank { lower, equal, higher, none };

// Ranks are compared as words so that a failed expectation prints "lower" instead of a raw enum
// value.
std::string to_string(Rank rank)
{
    switch (rank) {
    case Rank::lower:
        return "lower";
    case Rank::equal:
        return "equal";
    case Rank::higher:
        return "higher";
    case Rank::none:
        return "none";
    }
    return "?";
}

Rank rank_of(std::weak_ordering order)
{
    return order < 0 ? Rank::lower : order > 0 ? Rank::higher : Rank::equal;
}

// There is no catch here: sort keys rank every pair, so this never gives none, and an exception
// would fail the test.
Rank by_sort_key(const std::string& a, const std::string& b)
{
    return rank_of(_version_sort_key(a) <=> _version_sort_key(b));
}

// Building the keys and comparing them both sit inside the try, so an error from either step
// counts as none.
Rank by_catalogue_order(const std::string& a, const std::string& b)
{
    try {
        return rank_of(compare_catalogue_keys(catalogue_key(a), catalogue_key(b)));
    } catch (const UnorderedVersionsError&) {
        return Rank::none;
    }
}

Rank by_compare_versions(const std::string& a, const std::string& b)
{
    try {
        switch (_compare_versions(a, b)) {
        case -1:
            return Rank::lower;
        case 0:
            return Rank::equal;
        case 1:
            return Rank::higher;
        default:
            // ADD_FAILURE records the error and carries on. It is needed because the none returned
            // next could otherwise match a row that expects none.
            ADD_FAILURE() << "_compare_versions returned neither -1, 0 nor 1";
            return Rank::none;
        }
    } catch (const UnorderedVersionsError&) {
        return Rank::none;
    }
}

// Swapping the arguments leaves equal and none as they are, so both map to themselves.
Rank reversed(Rank rank)
{
    return rank == Rank::lower ? Rank::higher : rank == Rank::higher ? Rank::lower : rank;
}

// The three ranks place a relative to b: lower means that a comes before b in ascending order.
struct OrderingCase {
    std::string a;
    std::string b;
    Rank sort_key;
    Rank catalogue;
    Rank compare;
};

void expect_orderings(const OrderingCase& c)
{
    SCOPED_TRACE("'" + c.a + "' against '" + c.b + "'");
    EXPECT_EQ(to_string(by_sort_key(c.a, c.b)), to_string(c.sort_key));
    EXPECT_EQ(to_string(by_sort_key(c.b, c.a)), to_string(reversed(c.sort_key)));
    EXPECT_EQ(to_string(by_catalogue_order(c.a, c.b)), to_string(c.catalogue));
    EXPECT_EQ(to_string(by_catalogue_order(c.b, c.a)), to_string(reversed(c.catalogue)));
    EXPECT_EQ(to_string(by_compare_versions(c.a, c.b)), to_string(c.compare));
    EXPECT_EQ(to_string(by_compare_versions(c.b, c.a)), to_string(reversed(c.compare)));

    // The sorts agree with the pairwise rankings; equal keys keep their order.
    const Strings descending = sort_by_version_key_descending({c.a, c.b});
    // Only a lower a moves behind b. For equal keys the input order has to survive, which an
    // unstable sort could break.
    EXPECT_EQ(descending, (c.sort_key == Rank::lower ? Strings {c.b, c.a} : Strings {c.a, c.b}));
    // With two elements a sort cannot avoid comparing them, so a pair without an order must throw.
    if (c.catalogue == Rank::none) {
        EXPECT_THROW(sort_catalogue_ascending({c.a, c.b}), UnorderedVersionsError);
    } else {
        const Strings ascending = sort_catalogue_ascending({c.a, c.b});
        EXPECT_EQ(ascending, (c.catalogue == Rank::higher ? Strings {c.b, c.a} : Strings {c.a, c.b}));
    }
}

TEST(VersionOrderings, DocumentedPairsInAllThreeOrderings)
{
    using enum Rank;
    // The sort key fills missing parts with number zero, so 1.2 equals 1.2.0 and lies below
    // 1.2.beta, as texts rank above numbers. It ignores case, skips empty parts and stops after
    // six, so the seven-part pair is equal. The catalogue order puts a version before its own
    // extensions and throws for a number against a text. The third ordering also fills with zero,
    // so 1.2 against 1.2.beta becomes zero against a text and has no order. Outside the sort key
    // case counts: a is above B by code point.
    const OrderingCase cases[] = {
        {"1.2", "1.2.0", equal, lower, equal},
        {"1.10", "1.9", higher, higher, higher},
        {"10.0", "9.0", higher, higher, higher},
        {"2", "1.9.9", higher, higher, higher},
        {"1.01", "1.1", equal, equal, equal},
        {"vv1.2", "1.2", equal, equal, equal},
        {"V1.2", "1.2", higher, none, none},
        {"1.2", "1.2.beta", lower, lower, none},
        {"1.2.beta", "1.2.0", higher, none, none},
        {"1.0-rc1", "1.0", higher, none, none},
        {"1.2.Beta", "1.2.beta", equal, lower, lower},
        {"1.a", "1.B", lower, higher, higher},
        {"1.2b", "1.2a", higher, higher, higher},
        {"1.2.3.4.5.6.7", "1.2.3.4.5.6.8", equal, lower, lower},
        {"1.2.0.0.0.0.1", "1.2", equal, higher, higher},
        {"1..2", "1.2", equal, none, none},
        {"1.2.", "1.2", equal, higher, none},
        {"beta", "alpha", higher, higher, higher},
    };
    for (const OrderingCase& c : cases) {
        expect_orderings(c);
    }
}

TEST(VersionOrderings, NumbersOfAnyLengthTextsByCodePoint)
{
    using enum Rank;
    const std::string forty_digits = "1234567890123456789012345678901234567890";
    // The first two rows overflow 64-bit integers, so numbers must be compared as digits: without
    // leading zeros the longer one wins, and 40 digits beat 20 nines.
    const OrderingCase cases[] = {
        {"1." + forty_digits, "1.1234567890123456789012345678901234567889", higher, higher, higher},
        {"1." + forty_digits, "1.99999999999999999999", higher, higher, higher},
        {"1.000000000000000000000000000000000000000000001", "1.1", equal, equal, equal},
        {"0.0", "0", equal, higher, equal},
        // White space around a part only counts where parts are not trimmed.
        {"1. 2", "1.2", equal, none, none},
        {" v1 . 2", "1.2", equal, none, none},
        // Lower case is Unicode-wide; code point order puts U+10000 above
        // U+FFFD, where UTF-16 unit order would put it below.
        {"1.\u00C4", "1.\u00E4", equal, lower, lower},
        {"1.\U00010000", "1.\uFFFD", higher, higher, higher},
        {"1.\u00E9", "1.z", higher, higher, higher},
        // Digits of other scripts make a text part.
        {"1.\u0663", "1.9", higher, none, none},
        {"1.\uFF13", "1.\uFF12", higher, higher, higher},
    };
    for (const OrderingCase& c : cases) {
        expect_orderings(c);
    }
}

TEST(VersionOrderings, SortKeyHasMaxPartsPairs)
{
    // The second argument caps the number of parts, so the 3 is left out of the key.
    const VersionSortKey key = _version_sort_key("1.Beta.3", 2);
    const VersionSortKey expected = {{SortKeyTag::number, "1"}, {SortKeyTag::text, "beta"}};
    EXPECT_EQ(key, expected);

    // Without a cap the key has six pairs. Leading zeros are stripped, so 007 becomes 7, and the
    // five missing parts are numbers with no digits, the form that stands for zero.
    const VersionSortKey padded = _version_sort_key("v007");
    ASSERT_EQ(padded.size(), 6u);
    EXPECT_EQ(padded[0], (SortKeyPair {SortKeyTag::number, "7"}));
    for (std::size_t i = 1; i < padded.size(); ++i) {
        EXPECT_EQ(padded[i], (SortKeyPair {SortKeyTag::number, ""}));
    }
}

TEST(VersionOrderings, SelectorListSortedDescendingAndStable)
{
    // Keys only decide the order; the strings come back as given, v included. 1.2, v1.2 and 1.2.0
    // have equal keys and stay in input order, while 2.0-beta lands above 2.0 because 0-beta is a
    // text part.
    const Strings sorted = sort_by_version_key_descending({"1.2", "v1.2", "1.10", "1.9", "1.2.0", "2.0-beta", "2.0"});
    EXPECT_EQ(sorted, (Strings {"2.0-beta", "2.0", "1.10", "1.9", "1.2", "v1.2", "1.2.0"}));
}

TEST(VersionOrderings, ExchangeSortNewestFirst)
{
    struct Case {
        Strings input;
        Strings expected;
    };
    // This sort is not stable, and the result depends on its exchanges. In the second case 1.3
    // trades places with 1.2, which lands behind its equal 1.2.0; a stable sort would give 1.3,
    // 1.2, 1.2.0.
    const Case cases[] = {
        {{"1.0", "2.0", "1.10", "1.9"}, {"2.0", "1.10", "1.9", "1.0"}},
        {{"1.2", "1.2.0", "1.3"}, {"1.3", "1.2.0", "1.2"}},
        {{"1.2", "1.3", "1.2.0"}, {"1.3", "1.2", "1.2.0"}},
        {{}, {}},
        {{"1.0"}, {"1.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(sort_newest_first(c.input), c.expected);
    }
}

TEST(VersionOrderings, UnorderedPairFailsTheWholeSortNamingBothVersions)
{
    try {
        _compare_versions("1.2.beta", "1.2.0");
        // Without this line the test would pass when nothing is thrown.
        FAIL() << "expected UnorderedVersionsError";
    } catch (const UnorderedVersionsError& error) {
        EXPECT_STREQ(error.what(), "Versions '1.2.beta' and '1.2.0' have no order");
    }

    EXPECT_THROW(sort_newest_first({"2.0", "1.0", "1.0-rc1"}), UnorderedVersionsError);

    // The unordered pair is not next to each other in the input, and the
    // ordered pairs around it would sort fine on their own.
    try {
        // 1.2 lies below both versions of the unordered pair and 1.3 above both, so no third
        // version can settle their places and the sort has to compare them directly.
        sort_catalogue_ascending({"1.3", "1.2.0", "1.1", "0.9", "1.2.beta", "1.2"});
        FAIL() << "expected UnorderedVersionsError";
    } catch (const UnorderedVersionsError& error) {
        EXPECT_STREQ(error.what(), "Versions '1.2.0' and '1.2.beta' have no order");
    }
}

TEST(VersionOrderings, CatalogueSortIsStableForEqualKeys)
{
    // 1.1, 1.01 and 1.001 are the same number pair, so they keep their input order while 2 and 1.0
    // move around them.
    EXPECT_EQ(
        sort_catalogue_ascending({"2", "1.1", "1.01", "1.001", "1.0"}), (Strings {"1.0", "1.1", "1.01", "1.001", "2"}));
}

}  // namespace
}  // namespace varnow

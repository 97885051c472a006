/*
 * Checks the two parsers that turn outside text into a list of versions: a plain list with one
 * version to a line, and an HTML listing whose zip links carry the versions. In both, the expected
 * lists show candidates normalized, names unfit for a folder dropped, repeats merged and the rest
 * sorted in ascending catalogue order. A regex serves as the reference for the link scan, and
 * inputs of ten mebibytes check that size alone breaks nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "versions/catalogue.h"
#include "versions/unordered_versions_error.h"
#include "versions/zip_links.h"

namespace varnow {
namespace {

using Strings = std::vector<std::string>;

TEST(VersionCatalogue, VersionsTxt)
{
    // The body is optional because a missing list and an empty one are separate inputs, though
    // both must give an empty result.
    struct Case {
        std::string name;
        std::optional<std::string> body;
        Strings expected;
    };
    // The cases fix the order of the steps on a line. Double quotes come off the ends first, then
    // single ones, so "'1.4'" gives 1.4 while '"1.4"' keeps its double quotes. The comment check
    // follows, so a quoted #x is dropped, and the leading v goes last, so v#1 gives #1. Repeats
    // are judged on the normalized text: 1.2, v1.2 and "1.2" become one entry, but 1.2.0 stays
    // beside it. Literals are split after a hex escape because a following digit would be read as
    // part of it.
    const Case cases[] = {
        {"absent", std::nullopt, {}},
        {"empty", "", {}},
        {"quotes, comment, repeat", "# header\n1.0.0\n\"1.1.0\"\n'1.2.0'\n  v1.3.0  \n1.0.0\n\n",
            {"1.0.0", "1.1.0", "1.2.0", "1.3.0"}},
        {"single quotes inside double", "\"'1.4'\"", {"1.4"}},
        // The double quotes stay, and no folder name may hold them.
        {"double quotes inside single", "'\"1.4\"'", {}},
        {"quoted comment", "\"#x\"", {}},
        {"comment after v", "v#1", {"#1"}},
        {"hash inside a line", "1.0 # note", {"1.0 # note"}},
        {"spaces inside quotes", "\" v1.6 \"", {"1.6"}},
        {"unbalanced quotes, inner quotes stay", "\"\"1.7\n'2.\"x'", {"1.7"}},
        {"numeric order, equal keys by first line", "1.10\n1.9\n1.01\n1.1\n2", {"1.01", "1.1", "1.9", "1.10", "2"}},
        {"same version written three ways", "1.2\nv1.2\n\"1.2\"\n1.2.0", {"1.2", "1.2.0"}},
        {"not folder-safe", "..\n.\nv\na/b\na\\b\nC:1\n1.0\n\"\"\n''\n1.0.\nNUL\n2.0?\n.unpack", {"1.0"}},
        {"unicode white space", "\u3000\"v1.2\"\u00A0\r\n", {"1.2"}},
        {"texts are versions too", "latest\nbeta 1", {"beta 1", "latest"}},
        {"every line boundary",
            "1\r2\r\n3\v4\f5\x1c"
            "6\x1d"
            "7\x1e"
            "8\u0085"
            "9\u2028"
            "10\u2029"
            "11\n\n\r\r\n12",
            {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
        // U+001F is neither a line boundary nor white space: the line stays
        // whole, and as a control character it can name no folder.
        {"unit separator",
            "1\x1f"
            "2",
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into c.body, which outlives the call. An absent body stays nullopt
        // instead of turning into an empty text.
        const std::optional<std::string_view> body = c.body ? std::optional<std::string_view>(*c.body) : std::nullopt;
        EXPECT_EQ(_parse_versions_txt(body), c.expected);
    }
}

TEST(VersionCatalogue, DirectoryListing)
{
    struct Case {
        std::string name;
        std::string body;
        Strings expected;
    };
    // The version is what follows the last slash, without .zip and a leading v: sub/v1.1.ZIP gives
    // 1.1. The two quotes may differ in kind, but .zip must stand right before the closing one, so
    // 1.2.zip?x=1 gives nothing. In href="href="2.0.zip" the first candidate value is href=, which
    // lacks .zip, so the scan has to look inside it to reach the second href.
    const Case cases[] = {
        {"empty", "", {}},
        {"quotes, case, absolute link",
            "<a href=\"1.0.zip\">1.0</a>\n"
            "<a HREF='sub/v1.1.ZIP'>1.1</a>\n"
            "<a href=\"https://downloads.example.com/engine/1.5.zip\">1.5</a>\n"
            "<a href=\"1.4.zip'>1.4</a>",
            {"1.0", "1.1", "1.4", "1.5"}},
        {"links that name nothing",
            "<a href=\"1.2.zip?x=1\">x</a> <a href = \"1.3.zip\">y</a> <a href=\"../\">up</a> "
            "<a href=\"v.zip\">v</a> <a href=\"/engine/\">dir</a> <a href=\"notes.txt\">n</a> "
            "<a href=\"a.zip.txt\">t</a> <a href=\"\">e</a> <a href=\".zip\">z</a>",
            {}},
        {"duplicates", "<a href=\"1.0.zip\"></a><a href='./1.0.zip'></a><a href=\"v1.0.zip\"></a>", {"1.0"}},
        {"not folder-safe",
            "<a href=\"...zip\"></a><a href=\"dir/..zip\"></a><a href=\"a\\b.zip\"></a>"
            "<a href=\"C:1.zip\"></a><a href=\"2.0.zip\"></a>",
            {"2.0"}},
        {"mixed letter case", "hReF=\"3.0.ZiP\"", {"3.0"}},
        {"nothing is decoded", "href=\"1.0%2B1.zip\" href=\"2.0&amp;x.zip\"", {"1.0%2B1", "2.0&amp;x"}},
        {"value across lines", "href=\"a\nb/3.0.zip\"", {"3.0"}},
        {"a failed candidate does not hide a later one", "href=\"href=\"2.0.zip\"", {"2.0"}},
        {"scan resumes after the closing quote", "href=\"1.0.zip\"x.zip\" href='4.0.zip'", {"1.0", "4.0"}},
        {"no closing quote", "href=\"1.0.zip", {}},
        {"equal keys by first link", "href=\"1.1.zip\" href=\"1.01.zip\" href=\"1.0.zip\"", {"1.0", "1.1", "1.01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_parse_versions_from_directory_listing(c.body), c.expected);
    }
}

TEST(VersionCatalogue, LinkScanFindsWhatTheRegexFinds)
{
    // Short random texts over the characters that matter, checked against a
    // backtracking regex engine, which is safe at this size.
    const std::regex pattern(R"(href=["']([^"']+\.zip)["'])", std::regex::icase);
    const std::string alphabet = "hrefHREF=\"'.zipZIP/a \n";
    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    // Single random characters would hardly ever spell a whole href=" or .zip", so about one step
    // in three appends a ready fragment.
    const std::string seeds[] = {"href=\"", "href='", ".zip\"", ".ZIP'", "HREF="};
    std::uniform_int_distribution<std::size_t> pick_seed(0, std::size(seeds) - 1);

    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // This is a lower bound: a six-character fragment added one short of it can take a text of
        // 40 to 45.
        const std::size_t size = length(random);
        while (text.size() < size) {
            if (random() % 3 == 0) {
                text += seeds[pick_seed(random)];
            } else {
                text += alphabet[pick(random)];
            }
        }
        std::vector<std::string> expected;
        // The iterator resumes after the closing quote of a match, and group 1 is the value with
        // .zip but without its quotes. The scan has to agree on both points.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
            expected.push_back((*it)[1].str());
        }
        std::vector<std::string> found;
        for (const std::string_view value : find_zip_link_values(text)) {
            found.emplace_back(value);
        }
        ASSERT_EQ(found, expected) << testing::PrintToString(text);
    }
}

TEST(VersionCatalogue, UnorderedPairFailsTheParse)
{
    // The second parts 0 and 0-rc1 are a number and a text, which the catalogue order cannot rank,
    // so no partial list comes back.
    EXPECT_THROW(_parse_versions_txt("1.1\n1.0\n0.9\n1.0-rc1\n"), UnorderedVersionsError);
    EXPECT_THROW(
        _parse_versions_from_directory_listing("href='1.2.0.zip' href='1.2.beta.zip'"), UnorderedVersionsError);
}

TEST(VersionCatalogue, HostileListingsOfTenMebibytes)
{
    constexpr std::size_t kSize = 10 * 1024 * 1024;

    // Each opening quote is closed by the quote of the next href, giving about 1.7 million
    // candidates with the value href= and no .zip.
    std::string unterminated;
    while (unterminated.size() < kSize) {
        unterminated += "href=\"";
    }
    EXPECT_TRUE(_parse_versions_from_directory_listing(unterminated).empty());

    const std::string no_closing_quote = "href='" + std::string(kSize, 'x') + ".zip";
    EXPECT_TRUE(_parse_versions_from_directory_listing(no_closing_quote).empty());

    // A single link whose version is one number of over ten million digits, which must come back
    // digit for digit.
    const std::string huge_link = "<a href=\"" + std::string(kSize, '9') + ".zip\">";
    const Strings huge = _parse_versions_from_directory_listing(huge_link);
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0], std::string(kSize, '9'));

    std::string many_links;
    // The loop is bounded by bytes, not links. It writes roughly 420,000 links, but i % 1000
    // leaves just 1000 distinct versions, 1.0 to 1.999.
    for (int i = 0; many_links.size() < kSize; ++i) {
        many_links += "<a href=\"1." + std::to_string(i % 1000) + ".zip\">x</a>";
    }
    const Strings many = _parse_versions_from_directory_listing(many_links);
    ASSERT_EQ(many.size(), 1000u);
    EXPECT_EQ(many.front(), "1.0");
    EXPECT_EQ(many.back(), "1.999");
}

}  // namespace
}  // namespace varnow

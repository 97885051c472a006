// The two catalogue parsers on any text: the body as it came and as the
// callers decode it. Beyond not crashing, each result must be what the
// parsers promise: folder-safe, distinct, trimmed texts taken from the body,
// ascending in the catalogue order; and the listing's links must be exactly
// the matches of the pattern that find_zip_link_values writes out by hand.

#include "fuzz_support.h"

#include "versions/catalogue.h"
#include "versions/catalogue_order.h"
#include "versions/unordered_versions_error.h"
#include "versions/utf8_text.h"
#include "versions/version_text.h"
#include "versions/zip_links.h"

#include <cstddef>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {
namespace {

using fuzz::literal;

// std::regex recurses per character and would exhaust the stack on long
// bodies; the hand-written scan is checked against it on short ones.
constexpr std::size_t REGEX_ORACLE_LIMIT = 512;

void check_result(std::string_view body, const std::vector<std::string>& versions)
{
    std::set<std::string> seen;
    for (const std::string& version : versions) {
        FUZZ_CHECK(is_folder_safe_version(version), literal(version));
        FUZZ_CHECK(trim_white_space(version) == version, literal(version));
        FUZZ_CHECK(body.find(version) != std::string_view::npos, literal(version));
        FUZZ_CHECK(seen.insert(version).second, literal(version));
    }
    for (std::size_t i = 1; i < versions.size(); ++i) {
        // A sorted result has no unordered neighbours: this must not throw.
        const std::weak_ordering order
            = compare_catalogue_keys(catalogue_key(versions[i - 1]), catalogue_key(versions[i]));
        FUZZ_CHECK(order <= 0, literal(versions[i - 1]) + " before " + literal(versions[i]));
    }
}

template <typename Parse> void parse_and_check(std::string_view body, Parse parse)
{
    std::vector<std::string> versions;
    try {
        versions = parse(body);
    } catch (const UnorderedVersionsError& e) {
        // The one documented failure: it names two versions of the body.
        FUZZ_CHECK(body.find(e.first()) != std::string_view::npos, e.what());
        FUZZ_CHECK(body.find(e.second()) != std::string_view::npos, e.what());
        return;
    }
    check_result(body, versions);
}

void check_links_against_pattern(std::string_view html)
{
    if (html.size() > REGEX_ORACLE_LIMIT)
        return;
    static const std::regex pattern(R"(href=["']([^"']+\.zip)["'])", std::regex::icase);
    std::vector<std::string> expected;
    for (auto it = std::cregex_iterator(html.data(), html.data() + html.size(), pattern); it != std::cregex_iterator();
         ++it)
        expected.push_back((*it)[1].str());
    const std::vector<std::string_view> found = find_zip_link_values(html);
    FUZZ_CHECK(found.size() == expected.size(), literal(html));
    for (std::size_t i = 0; i < found.size(); ++i) {
        FUZZ_CHECK(
            found[i] == expected[i], literal(html) + ": " + literal(found[i]) + " against " + literal(expected[i]));
        // The values point into the listing.
        FUZZ_CHECK(found[i].data() >= html.data() && found[i].data() + found[i].size() <= html.data() + html.size(),
            literal(html));
    }
}

}  // namespace
}  // namespace varnow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varnow;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decode_utf8_lossy(raw);
    for (const std::string_view body : {raw, std::string_view(decoded)}) {
        parse_and_check(body, [](std::string_view text) { return _parse_versions_txt(text); });
        parse_and_check(body, [](std::string_view text) { return _parse_versions_from_directory_listing(text); });
    }
    check_links_against_pattern(raw);
    return 0;
}

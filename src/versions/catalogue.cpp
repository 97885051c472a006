/*
 * Turns a versions text or a download listing into distinct, sorted versions. Both parsers cut the
 * body into candidates, normalise each one, drop those that is_folder_safe_version refuses and
 * collect the rest in a DistinctVersions, whose sort is the last step. A refused entry therefore
 * never reaches the sort and cannot make it throw.
 */
#include "versions/catalogue.h"

#include <unordered_set>

#include "versions/catalogue_order.h"
#include "versions/utf8_text.h"
#include "versions/version_text.h"
#include "versions/zip_links.h"

namespace varnow {

namespace {

std::string_view strip_both_ends(std::string_view text, char c)
{
    const std::size_t first = text.find_first_not_of(c);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(c);
    return text.substr(first, last - first + 1);
}

// Keeps the first of repeated versions, in the order they were found.
class DistinctVersions {
public:
    void add(std::string version)
    {
        // The set gets a copy, because version is moved from only afterwards, once insert has
        // reported it as new.
        if (seen_.insert(version).second) {
            in_order_.push_back(std::move(version));
        }
    }

    // Callable only on an rvalue, since it moves the list out and leaves the object spent.
    std::vector<std::string> sorted() && { return sort_catalogue_ascending(std::move(in_order_)); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> in_order_;
};

}  // namespace

std::vector<std::string> _parse_versions_txt(std::optional<std::string_view> body)
{
    if (!body) {
        return {};
    }
    DistinctVersions versions;
    for (const std::string_view line : split_unicode_lines(*body)) {
        // Each kind of quote is stripped once, so "'1.2'" gives 1.2 but '"1.2"' keeps its double
        // quotes.
        const std::string_view entry = strip_both_ends(strip_both_ends(trim_white_space(line), '"'), '\'');
        if (entry.empty() || entry.front() == '#') {
            continue;
        }
        std::string version = _normalize_version(entry);
        if (is_folder_safe_version(version)) {
            versions.add(std::move(version));
        }
    }
    return std::move(versions).sorted();
}

std::vector<std::string> _parse_versions_from_directory_listing(std::string_view body)
{
    DistinctVersions versions;
    for (const std::string_view link : find_zip_link_values(body)) {
        const std::size_t last_slash = link.rfind('/');
        std::string_view file_name = last_slash == std::string_view::npos ? link : link.substr(last_slash + 1);
        // remove_suffix does no check of its own, so the name must have at least four characters
        // here.
        file_name.remove_suffix(std::string_view(".zip").size());
        std::string version = _normalize_version(file_name);
        if (is_folder_safe_version(version)) {
            versions.add(std::move(version));
        }
    }
    return std::move(versions).sorted();
}

}  // namespace varnow

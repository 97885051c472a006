#pragma once

// Parsers for the two ways the distribution server lists a product's
// versions: a versions.txt and the HTML listing of the download folder. Both
// take text that the caller has already decoded from the body, and both
// return folder-safe, normalised, distinct versions, oldest first in the
// catalogue order, so the last one is the newest.
//
// Lines and links that do not fit are skipped, never reported. The one
// failure is UnorderedVersionsError, thrown when two of the versions found
// have no catalogue order; there is then no partial result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

// One version per line; white space, then double quotes, then single quotes
// are stripped from both ends of each line, in that order. Lines that are
// then empty or start with '#' are skipped. The first line of a version
// decides its place among versions that rank equal. An absent body is empty.
std::vector<std::string> _parse_versions_txt(std::optional<std::string_view> body);

// The versions named by the zip archives that the listing links to: the file
// name after the link's last '/', without ".zip". Percent escapes and
// character references are kept as they are. Among versions that rank equal,
// the first linked comes first.
std::vector<std::string> _parse_versions_from_directory_listing(std::string_view body);

}  // namespace varnow

#pragma once

#include <string_view>
#include <vector>

namespace varnow {

// The values of the links to zip archives in an HTML directory listing: every
// match, leftmost first and without overlap, of the case-insensitive pattern
//
//     href=["']([^"']+\.zip)["']
//
// that is, "href=" with no white space around the '=', either quote, a value
// free of quotes that ends in ".zip", and either quote right after it. The
// scan is written out by hand in one linear pass rather than left to a regex
// engine, whose backtracking can exhaust the stack on a hostile listing. Only
// ASCII letters match case-insensitively. The values point into `html`.
std::vector<std::string_view> find_zip_link_values(std::string_view html);

}  // namespace varnow

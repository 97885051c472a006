#pragma once

// One-at-a-time comparison of two versions, for the changelog and news lists
// and for the launcher's check of its own version.

#include <string>
#include <string_view>
#include <vector>

namespace varnow {

// 1 when a is newer, 0 when the two rank equal, -1 when a is older. The
// shorter version is padded with numeric zeros, so "1.2" equals "1.2.0" but
// has no order against "1.2." (an empty part is a text). Throws
// UnorderedVersionsError when a number meets a text at the first difference.
int _compare_versions(std::string_view a, std::string_view b);

// Newest first by an exchange sort: for each position i and each later j, the
// two are exchanged when _compare_versions(item i, item j) is -1. Its exact
// sequence of comparisons decides both where equal versions end up and which
// unordered pair, if any, makes it throw.
std::vector<std::string> sort_newest_first(std::vector<std::string> versions);

}  // namespace varnow

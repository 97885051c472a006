#pragma once

// Changelog texts as the server gives them, and the short excerpts that the
// changelog and news cards show.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnow {

class HttpSession;

inline constexpr std::string_view NO_CHANGELOG_TEXT = "No changelog available for this version.";
inline constexpr std::chrono::milliseconds CHANGELOG_TIMEOUT {8000};

// GETs `url` (redirects followed). A status of exactly 200 with a body that is
// not blank gives the body with white space trimmed from both ends, inner
// lines untouched; any other status, a blank body or a failed request gives
// NO_CHANGELOG_TEXT. Never throws.
std::string fetch_changelog_text(HttpSession& session, const std::string& url) noexcept;

// The first `max_lines` lines of `text` that are not blank, each trimmed at
// both ends, joined by line feeds. A text without such lines gives
// NO_CHANGELOG_TEXT.
std::string changelog_excerpt(std::string_view text, std::size_t max_lines);

}  // namespace varnow

#pragma once

// UTF-8 helpers for version texts and server bodies. Bytes that are not valid
// UTF-8 are never fatal: they are treated as ordinary characters that are not
// white space and have no case, and they pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnow {

// One character read from UTF-8 text. For an invalid sequence `valid` is false
// and `length` covers its maximal subpart (the longest prefix of a well-formed
// sequence, at least one byte), which is the unit that gets one U+FFFD.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Reads the character that starts at `pos`; `pos` must be inside `text`.
Utf8Char read_utf8_char(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property, exactly.
bool is_unicode_white_space(char32_t code_point);

// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// Unicode lower case of every character (simple mappings, plus the one
// unconditional full mapping, U+0130 to "i" and U+0307).
std::string to_unicode_lower(std::string_view text);

// Splits at the Unicode line boundaries: LF, CR, CR LF, VT, FF, U+001C,
// U+001D, U+001E, U+0085, U+2028 and U+2029. A final line break does not
// start another line, so "a\n" gives one line.
std::vector<std::string_view> split_unicode_lines(std::string_view text);

// Decodes bytes as UTF-8, replacing each maximal subpart of an invalid
// sequence with U+FFFD, as browsers do with HTTP bodies.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace varnow

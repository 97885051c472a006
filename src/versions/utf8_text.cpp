/*
 * Reads UTF-8 one character at a time and builds trimming, lower-casing, line splitting and lossy
 * decoding on that reader. read_utf8_char reports how many bytes it covered, at least one even for
 * an invalid sequence, and the loops advance by that length, so they end on any input. The views
 * that trimming and splitting return point into the caller's text, which must outlive them.
 */
#include "versions/utf8_text.h"

#include <utf8proc.h>

namespace varnow {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_line_boundary(char32_t c)
{
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Sets length whatever the answer is, because trim_white_space also uses it to step over
// characters that are not white space.
bool is_white_space_at(std::string_view text, std::size_t pos, std::size_t& length)
{
    const Utf8Char c = read_utf8_char(text, pos);
    length = c.length;
    return c.valid && is_unicode_white_space(c.code_point);
}

}  // namespace

Utf8Char read_utf8_char(std::string_view text, std::size_t pos)
{
    // char may be signed; without the cast, bytes from 0x80 up could turn negative and fail the
    // range tests below.
    const auto byte_at = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte_at(pos);
    if (lead < 0x80) {
        return {lead, 1, true};
    }

    // The bounds of the second byte exclude overlong forms, surrogates and
    // values above U+10FFFF, so such sequences end their maximal subpart early.
    std::size_t continuation_bytes = 0;
    char32_t code_point = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_bytes = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_bytes = 2;
        code_point = lead & 0x0Fu;
        // After 0xE0, a second byte below 0xA0 would encode a value under 0x800, which has a
        // shorter form. After 0xED, one above 0x9F would give a surrogate.
        lower = lead == 0xE0 ? 0xA0 : 0x80;
        upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_bytes = 3;
        code_point = lead & 0x07u;
        // 0xF0 needs at least 0x90 to reach 0x10000, and 0xF4 0x90 would already be 0x110000.
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 1, false};
    }

    std::size_t length = 1;
    while (length <= continuation_bytes) {
        if (pos + length >= text.size()) {
            // The text ends in mid-character; the bytes read so far form one invalid unit.
            return {0, length, false};
        }
        const unsigned char next = byte_at(pos + length);
        if (next < lower || next > upper) {
            // The offending byte is left out of the length because it may start the next
            // character: in E2 41, E2 is invalid alone and 41 is then read as "A".
            return {0, length, false};
        }
        // The narrower bounds hold for the second byte only.
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (next & 0x3Fu);
        ++length;
    }
    return {code_point, length, true};
}

// Does no validity check, so surrogates and values above U+10FFFF must not be passed in. U+00E9,
// for example, becomes C3 A9.
void append_utf8(std::string& out, char32_t code_point)
{
    const auto put = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

bool is_unicode_white_space(char32_t code_point)
{
    // White_Space is the Zs category plus these controls and separators;
    // utf8proc has no property lookup of its own for it.
    switch (code_point) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        break;
    }
    return code_point <= kMaxCodePoint
        && utf8proc_category(static_cast<utf8proc_int32_t>(code_point)) == UTF8PROC_CATEGORY_ZS;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t length = 0;
    std::size_t start = 0;
    while (start < text.size() && is_white_space_at(text, start, length)) {
        start += length;
    }
    // Walking forward keeps invalid bytes from being misread as the tail of a
    // multi-byte space when scanning from the end.
    std::size_t end = start;
    for (std::size_t pos = start; pos < text.size(); pos += length) {
        // end moves only past characters that are not white space, so "a b  " ends at 3 and keeps
        // its inner space. Text that is all white space leaves end at start and gives an empty
        // view.
        if (!is_white_space_at(text, pos, length)) {
            end = pos + length;
        }
    }
    return text.substr(start, end - start);
}

std::string to_unicode_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = read_utf8_char(text, pos);
        if (!c.valid) {
            out.append(text.substr(pos, c.length));
        } else if (c.code_point == 0x130) {
            // Capital I with dot above has a two-character lower case.
            out.append("i\xCC\x87");
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code_point))));
        }
        pos += c.length;
    }
    return out;
}

std::vector<std::string_view> split_unicode_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = read_utf8_char(text, pos);
        if (!c.valid || !is_line_boundary(c.code_point)) {
            pos += c.length;
            continue;
        }
        lines.push_back(text.substr(line_start, pos - line_start));
        pos += c.length;
        // Without this step "a\r\nb" would give an empty line between the two.
        if (c.code_point == 0x0D && pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
        line_start = pos;
    }
    // False after a final break and for empty text, which gives no lines at all.
    if (line_start < text.size()) {
        lines.push_back(text.substr(line_start));
    }
    return lines;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Char c = read_utf8_char(bytes, pos);
        if (c.valid) {
            out.append(bytes.substr(pos, c.length));
        } else {
            // One mark stands for the whole invalid unit: E2 82 followed by "A" gives one U+FFFD
            // and "A".
            out.append(kReplacementCharacter);
        }
        pos += c.length;
    }
    return out;
}

}  // namespace varnow

/*
 * Checks the text layer beneath version handling: trimming a version to its normal form, deciding
 * whether it may name a folder, and the Unicode helpers for white space, lower case, line breaks
 * and decoding. Bytes that are not valid UTF-8 recur throughout. Normalizing and lower-casing must
 * pass them through unchanged, while the lossy decoder must replace them with U+FFFD.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "versions/utf8_text.h"
#include "versions/version_text.h"

namespace varnow {
namespace {

TEST(VersionText, NormalizeTrimsWhiteSpaceAndLeadingLowerCaseV)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // White space is trimmed again after the v is removed, so "v 1.2" gives 1.2. Every leading
    // lower-case v goes, whether or not a digit follows, which is why version1 becomes ersion1; a
    // capital V ends the run. The last row ends in the first two bytes of U+3000, which must not
    // pass for the whole space.
    const Case cases[] = {
        {"  vv1.2 ", "1.2"},
        {"v 1.2", "1.2"},
        {"V1.2", "V1.2"},
        {"version1", "ersion1"},
        {"v", ""},
        {"vvv", ""},
        {" \t\r\n", ""},
        {"", ""},
        {"vVv1", "Vv1"},
        {"1.0 beta ", "1.0 beta"},
        {"\tv\n1.0\r\n", "1.0"},
        // No-break space, ideographic space, line separator, next line.
        {"\u00A0v1.2\u3000", "1.2"},
        {"\u2028v\u0085 1.2\u2029", "1.2"},
        // Zero-width space has no White_Space property, so the 'v' is not at the start.
        {"\u200Bv1.2", "\u200Bv1.2"},
        // Invalid bytes are ordinary characters: kept, never mistaken for space.
        {"\xFF v1", "\xFF v1"},
        {" v1\xFF ", "1\xFF"},
        {" v1\xE3\x80 ", "1\xE3\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(_normalize_version(c.input), c.expected);
    }
}

TEST(VersionText, FolderSafeVersions)
{
    struct Case {
        std::string version;
        bool safe;
    };
    // Names are refused on exact match, not by prefix: .unpack fails but .unpacked passes. A
    // device name stays reserved on Windows even with an extension, hence nul.txt.
    const Case cases[] = {
        {"1.2", true},
        {"1.0 beta", true},
        {".x", true},
        {".unpacked", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:1", false},
        {"/", false},
        // Windows would drop the trailing dot: "..." names the engines folder, "1.0." aliases "1.0".
        {"...", false},
        {"1.0.", false},
        {"nul.txt", false},
        {"1.0?", false},
        // The engines folder's staging folder, in any letter case.
        {".unpack", false},
        {".UnPack", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(is_folder_safe_version(c.version), c.safe);
    }
}

TEST(VersionUtf8, WhiteSpaceIsExactlyTheUnicodeProperty)
{
    // PropList.txt, White_Space.
    std::set<char32_t> expected = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c = 0x09; c <= 0x0D; ++c) {
        expected.insert(c);
    }
    for (char32_t c = 0x2000; c <= 0x200A; ++c) {
        expected.insert(c);
    }
    // The loop covers the whole code space, surrogates included, against a set of 25 code points,
    // so an extra character is caught as surely as a missing one.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // ASSERT stops at the first mismatch; a broad error would otherwise print up to a million
        // lines.
        ASSERT_EQ(is_unicode_white_space(c), expected.count(c) == 1)
            << "U+" << std::hex << static_cast<unsigned long>(c);
    }
}

TEST(VersionUtf8, LowerCase)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Lower case can be longer than its source: U+0130 takes two bytes and becomes i plus a
    // combining dot, three bytes. The output therefore cannot be sized from the input. The stray
    // 0xFF and the cut-off 0xC3 are copied while the A between them still changes.
    const Case cases[] = {
        {"BETA-RC1", "beta-rc1"},
        {"\u00C4\u00D6\u00DC", "\u00E4\u00F6\u00FC"},
        {"\u03A3\u0391", "\u03C3\u03B1"},
        {"\uFF21", "\uFF41"},
        {"\u0130", "i\u0307"},
        {"\U00010400", "\U00010428"},
        {"\xFF"
         "A\xC3",
            "\xFF"
            "a\xC3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_unicode_lower(c.input), c.expected);
    }
}

TEST(VersionUtf8, SplitLinesCountsCrLfAsOneBreak)
{
    using Lines = std::vector<std::string_view>;
    // A break ends a line and does not open another: empty text has no lines, "\n" has one empty
    // line, and the final "\r" below adds none after c.
    EXPECT_EQ(split_unicode_lines(""), Lines {});
    EXPECT_EQ(split_unicode_lines("\n"), Lines {""});
    EXPECT_EQ(split_unicode_lines("a\r\nb\n\r\nc\r"), (Lines {"a", "b", "", "c"}));
    // Only CR followed by LF is a single break. In the reverse order they are two, with an empty
    // line between.
    EXPECT_EQ(split_unicode_lines("a\n\rb"), (Lines {"a", "", "b"}));
    EXPECT_EQ(split_unicode_lines("a\u2028\u2029b\u0085"), (Lines {"a", "", "b"}));
}

TEST(VersionUtf8, DecodeLossyReplacesEachMaximalSubpart)
{
    const std::string fffd = "\uFFFD";
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // One U+FFFD replaces the longest run that could still begin a valid character, so E2 82
    // before x gives one. A byte that cannot continue its lead starts a new error: after E0 the
    // next byte must be at least A0, so E0 80 80 gives three. Surrogates (ED A0) and values above
    // U+10FFFF (F4 90) fall apart in the same way.
    const Case cases[] = {
        {"", ""},
        {"plain 1.2", "plain 1.2"},
        {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\u00E9\u2028\U0001F600"},
        {"\x80", fffd},
        {"\xFF\xFE", fffd + fffd},
        {"\xC3", fffd},
        {"\xC3(", fffd + "("},
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x9F\x98", fffd},
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xF5\x80", fffd + fffd},
        // The example of the Unicode standard's section on U+FFFD substitution.
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
            "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the invalid bytes, which would garble the failure message if
        // printed raw.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected);
    }
}

}  // namespace
}  // namespace varnow

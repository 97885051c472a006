/*
 * Checks how version names become parts of download addresses. The first table feeds single path
 * segments to the encoder; the second builds whole addresses from a base and shows that the
 * address methods give a version the same encoding. Together they pin down that a version stays
 * one segment, whatever characters it holds.
 */
#include "net/server_addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace varnow {
namespace {

TEST(PercentEncoding, KeepsUnreservedCharactersAndEncodesEveryOtherByte)
{
    struct Case {
        std::string segment;
        std::string encoded;
    };
    // Input is taken as raw text, not as already encoded, so the percent sign of "1.0%20" is
    // itself encoded and gives "1.0%2520". The row of control bytes passes its length, 3, because
    // a plain literal would end at the leading NUL.
    const Case cases[] = {
        {"", ""},
        {"1.0", "1.0"},
        {"ABCXYZabcxyz0189-._~", "ABCXYZabcxyz0189-._~"},
        {"1.0 beta", "1.0%20beta"},
        {"a/b", "a%2Fb"},
        {"a\\b", "a%5Cb"},
        {"100%", "100%25"},
        {"1.0%20", "1.0%2520"},
        {"1.0+1", "1.0%2B1"},
        {"#?&=;:@!$'()*,[]", "%23%3F%26%3D%3B%3A%40%21%24%27%28%29%2A%2C%5B%5D"},
        {"\"<>`{|}^", "%22%3C%3E%60%7B%7C%7D%5E"},
        {std::string("\0\x1F\x7F", 3), "%00%1F%7F"},
        // UTF-8 goes byte by byte, in upper-case hex digits.
        {"\u00FCber", "%C3%BCber"},
        {"\u7248", "%E7%89%88"},
        {"\xFF", "%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.segment));
        EXPECT_EQ(percent_encode_path_segment(c.segment), c.encoded);
    }
}

TEST(ServerAddresses, AVersionIsOneEncodedSegmentOfItsFilesAddress)
{
    const ServerAddresses servers = ServerAddresses::from_base("https://127.0.0.1:8443");
    struct Case {
        // A pointer to member lets one table cover all three address methods.
        std::string (ServerAddresses::*address)(std::string_view) const;
        std::string version;
        std::string expected;
    };
    // Unencoded, the "#" of "2.0#1" would start a fragment and the "?" of "0.0.13 rc?" a query,
    // and the server would not see the rest of the file name.
    const Case cases[] = {
        {&ServerAddresses::engine_archive_url, "1.4.2", "https://127.0.0.1:8443/downloads/varnow-engine/1.4.2.zip"},
        {&ServerAddresses::engine_archive_url, "1.0 beta",
            "https://127.0.0.1:8443/downloads/varnow-engine/1.0%20beta.zip"},
        {&ServerAddresses::changelog_url, "1.0 beta", "https://127.0.0.1:8443/changelogs/varnow-engine/1.0%20beta.txt"},
        {&ServerAddresses::changelog_url, "2.0#1", "https://127.0.0.1:8443/changelogs/varnow-engine/2.0%231.txt"},
        {&ServerAddresses::launcher_archive_url, "0.0.13 rc?",
            "https://127.0.0.1:8443/downloads/varnow-launcher/0.0.13%20rc%3F.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ((servers.*c.address)(c.version), c.expected);
    }
}

}  // namespace
}  // namespace varnow

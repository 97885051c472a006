// How Windows' proxy strings turn into what libcurl takes: pure text, run on
// Linux and, in the Windows stage, under Wine.

#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnow::platform {
namespace {

TEST(SystemProxyText, TheProxyListNamesTheProxyForHttps)
{
    struct Case {
        std::string list;
        std::optional<std::string> proxy;
    };
    const std::vector<Case> cases = {
        {"proxy.example:8080", "http://proxy.example:8080"},
        {"proxy.example", "http://proxy.example:80"},
        {"http=web.example:80;https=secure.example:8443", "http://secure.example:8443"},
        {"HTTPS=secure.example:8443", "http://secure.example:8443"},
        {"http=web.example:80", std::nullopt},
        {"http=web.example:80;ftp=files.example:21", std::nullopt},
        {"http=web.example:80 generic.example:3128", "http://generic.example:3128"},
        {"https=secure.example:8443;generic.example:3128", "http://secure.example:8443"},
        {"generic.example:3128;https=secure.example:8443", "http://secure.example:8443"},
        {"first.example:1;second.example:2", "http://first.example:1"},
        {"socks=socks.example:1080", "socks4://socks.example:1080"},
        {"socks=socks.example:1080;https=secure.example:8443", "http://secure.example:8443"},
        {"https://secure.example:8443", "https://secure.example:8443"},
        {"https=http://secure.example:8443/", "http://secure.example:8443"},
        {"[fd00::1]:3128", "http://[fd00::1]:3128"},
        {"[fd00::1]", "http://[fd00::1]:80"},
        {"  ; https=  ;", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(https_proxy_from_list(c.list), c.proxy);
    }
}

// A pattern must match the whole host, without regard to letter case: "*.example.com" needs
// something before the dot, so example.com itself is not covered, and neither is a host that
// merely contains the pattern. A "*" may span dots, as a.b.example.com shows.
TEST(SystemProxyText, TheBypassListCoversTheHostsItNames)
{
    struct Case {
        std::string list;
        std::string host;
        bool bypassed;
    };
    // <local> covers names without a dot, but not the IPv6 literal [::1], though that has no dot
    // either. Entries are split at semicolons, commas and spaces, and a scheme or port in an entry
    // does not keep it from matching the bare host. Empty entries match nothing.
    const std::vector<Case> cases = {
        {"<local>", "intranet", true},
        {"<local>", "intranet.example", false},
        {"<local>", "127.0.0.1", false},
        {"<LOCAL>", "server", true},
        {"*.example.com", "www.example.com", true},
        {"*.example.com", "a.b.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "www.example.com.evil.test", false},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", false},
        {"EXAMPLE.com", "example.COM", true},
        {"10.*", "10.1.2.3", true},
        {"10.*", "110.1.2.3", false},
        {"192.168.*.*", "192.168.0.7", true},
        {"*internal*", "my-internal-host.example", true},
        {"a.example;b.example", "b.example", true},
        {"a.example, b.example", "b.example", true},
        {"a.example b.example", "b.example", true},
        {"https://secure.example", "secure.example", true},
        {"secure.example:8443", "secure.example", true},
        {"[::1]", "[::1]", true},
        {"::1", "::1", true},
        {"<local>", "[::1]", false},
        {"*", "anything.example", true},
        {";;", "anything.example", false},
        {"", "anything.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list + " / " + c.host);
        EXPECT_EQ(host_is_bypassed(c.list, c.host), c.bypassed);
    }
}

TEST(SystemProxyText, TheFixedProxyAppliesUnlessTheHostIsBypassed)
{
    // The third value is the proxy list and the fourth the bypass list. The bypass list is what
    // separates the hosts below: files.corp matches *.corp and intranet has no dot, while the
    // download host matches neither and gets the https= proxy.
    const SystemProxySettings settings {false, "", "http=web.example:80;https=secure.example:8443", "<local>;*.corp"};
    EXPECT_EQ(fixed_proxy_for(settings, "downloads.varnow.example"), "http://secure.example:8443");
    EXPECT_EQ(fixed_proxy_for(settings, "files.corp"), std::nullopt);
    EXPECT_EQ(fixed_proxy_for(settings, "intranet"), std::nullopt);
    // Settings left at their defaults name no proxy, so the request goes direct.
    EXPECT_EQ(fixed_proxy_for(SystemProxySettings {}, "downloads.varnow.example"), std::nullopt);
}

}  // namespace
}  // namespace varnow::platform

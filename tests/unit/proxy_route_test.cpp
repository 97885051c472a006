// Which proxy a request takes, as text: the proxy variables, no_proxy, the
// system's settings behind them, proxy addresses and what messages show of them.

#include "net/http_session.h"
#include "net/proxy_route.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnow {
namespace {

TEST(ProxyRoute, ProxyAddressesAreReadAsCurlReadsThem)
{
    struct Case {
        std::string text;
        std::optional<std::string> curl_address;  // nullopt: unusable
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"http://proxy.example:3128", "http://proxy.example:3128", "proxy.example:3128"},
        {"proxy.example:3128", "http://proxy.example:3128", "proxy.example:3128"},
        {"  http://proxy.example:3128/  ", "http://proxy.example:3128", "proxy.example:3128"},
        {"proxy.example", "http://proxy.example:1080", "proxy.example:1080"},
        {"https://proxy.example", "https://proxy.example:443", "proxy.example:443"},
        {"HTTP://proxy.example:8080", "http://proxy.example:8080", "proxy.example:8080"},
        {"socks5h://proxy.example:1080", "socks5h://proxy.example:1080", "proxy.example:1080"},
        {"http://user:pa%40ss@proxy.example:3128", "http://user:pa%40ss@proxy.example:3128", "proxy.example:3128"},
        {"http://user@proxy.example:3128", "http://user@proxy.example:3128", "proxy.example:3128"},
        {"http://us:er:p@ss@proxy.example:3128", "http://us:er:p@ss@proxy.example:3128", "proxy.example:3128"},
        {"http://[fd00::1]:3128", "http://[fd00::1]:3128", "[fd00::1]:3128"},
        {"[fd00::1]", "http://[fd00::1]:1080", "[fd00::1]:1080"},
        {"ftp://proxy.example:21", std::nullopt, ""},
        {"http://proxy.example:0", std::nullopt, ""},
        {"http://proxy.example:65536", std::nullopt, ""},
        {"http://proxy.example:port", std::nullopt, ""},
        {"http://:3128", std::nullopt, ""},
        {"http://user:pass@", std::nullopt, ""},
        {"http://[fd00::1", std::nullopt, ""},
        {"fd00::1:3128", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ProxyAddress> proxy = parse_proxy_address(c.text);
        ASSERT_EQ(proxy.has_value(), c.curl_address.has_value());
        if (proxy) {
            EXPECT_EQ(proxy->curl_address(), *c.curl_address);
            EXPECT_EQ(proxy->shown(), c.shown);
        }
    }
}

TEST(ProxyRoute, CredentialsAreRedactedAsWrittenAndDecoded)
{
    const ProxyAddress proxy = *parse_proxy_address("http://jane%2Ed:S3cret%3Ap%40ss@proxy.example:3128");
    EXPECT_TRUE(proxy.has_credentials());
    EXPECT_FALSE(parse_proxy_address("http://proxy.example:3128")->has_credentials());
    struct Case {
        std::string text;
        std::string redacted;
    };
    const std::vector<Case> cases = {
        {"Unsupported proxy syntax in 'http://jane%2Ed:S3cret%3Ap%40ss@proxy.example:3128'",
            "Unsupported proxy syntax in 'http://***proxy.example:3128'"},
        {"login jane.d:S3cret:p@ss@ failed", "login *** failed"},
        {"password S3cret:p@ss and S3cret%3Ap%40ss", "password *** and ***"},
        {"Failed to connect to proxy.example port 3128", "Failed to connect to proxy.example port 3128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact_proxy_credentials(c.text, proxy), c.redacted);
    }
}

TEST(ProxyRoute, NoProxyCoversHostsAsCurlDoes)
{
    struct Case {
        std::string no_proxy;
        std::string host;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil.test", false},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"a.example,b.example", "b.example", true},
        {"a.example, b.example", "b.example", true},
        {"a.example b.example", "b.example", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.1", "127.0.0.1", false},
        {"127.0.0.0/8", "127.0.0.1", true},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"192.168.1.0/24", "192.168.1.200", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"127.0.0.1/33", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"::1", "::1", true},
        {"[::1]", "[::1]", true},
        {"*.example.com", "www.example.com", false},
        {"", "example.com", false},
        {",,", "example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no_proxy + " / " + c.host);
        EXPECT_EQ(no_proxy_covers(c.no_proxy, c.host), c.covered);
    }
}

TEST(ProxyRoute, TheHostOfAnAddress)
{
    EXPECT_EQ(url_host("https://downloads.varnow.example/status.txt"), "downloads.varnow.example");
    EXPECT_EQ(url_host("https://127.0.0.1:8443/a?b#c"), "127.0.0.1");
    EXPECT_EQ(url_host("https://[::1]:8443/"), "::1");
    EXPECT_EQ(url_host("https://user:pass@host.example:1/"), "host.example");
}

// The route for a request to `url` with `variables` as the environment and
// `system` as what the system's settings name.
ProxyRoute route(const std::map<std::string, std::string>& variables, std::optional<std::string> system = {},
    const std::string& url = "https://downloads.varnow.example/status.txt")
{
    const auto environment = [&](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const auto system_lookup = [&](const std::string&) { return system; };
    return choose_proxy_route(url, environment, system_lookup);
}

std::string proxy_of(const ProxyRoute& chosen)
{
    return chosen.proxy ? chosen.proxy->curl_address() : "direct";
}

TEST(ProxyRoute, TheVariablesComeFirstThenTheSystemsSettings)
{
    const std::string system = "http://system.example:8080";
    struct Case {
        std::string name;
        std::map<std::string, std::string> variables;
        std::optional<std::string> system;
        std::string proxy;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, std::nullopt, "direct", ""},
        {"the system's settings alone", {}, system, system, "the system's proxy settings"},
        {"https_proxy over the system", {{"https_proxy", "http://env.example:3128"}}, system, "http://env.example:3128",
            "https_proxy"},
        {"ALL_PROXY over the system", {{"ALL_PROXY", "env.example:3128"}}, system, "http://env.example:3128",
            "ALL_PROXY"},
        {"an empty variable leaves it to the system", {{"https_proxy", ""}}, system, system,
            "the system's proxy settings"},
        {"http_proxy is not read", {{"http_proxy", "http://env.example:3128"}}, std::nullopt, "direct", ""},
        {"https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY in that order",
            {{"https_proxy", "a.example:1"}, {"HTTPS_PROXY", "b.example:2"}, {"all_proxy", "c.example:3"},
                {"ALL_PROXY", "d.example:4"}},
            std::nullopt, "http://a.example:1", "https_proxy"},
        {"HTTPS_PROXY before all_proxy", {{"HTTPS_PROXY", "b.example:2"}, {"all_proxy", "c.example:3"}}, std::nullopt,
            "http://b.example:2", "HTTPS_PROXY"},
        {"no_proxy covering the host", {{"https_proxy", "a.example:1"}, {"no_proxy", "varnow.example"}}, system,
            "direct", "https_proxy"},
        {"NO_PROXY when no_proxy is unset", {{"https_proxy", "a.example:1"}, {"NO_PROXY", "varnow.example"}},
            std::nullopt, "direct", "https_proxy"},
        {"no_proxy without a proxy variable leaves the system's proxy", {{"no_proxy", "*"}}, system, system,
            "the system's proxy settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyRoute chosen = route(c.variables, c.system);
        EXPECT_EQ(proxy_of(chosen), c.proxy);
        EXPECT_EQ(chosen.source, c.source);
    }
}

// Windows' own programs answer a proxy of the system's settings with the
// signed-in user's credentials; a proxy with credentials in its address, or
// one the user named in a variable, is answered only with what was written.
TEST(ProxyRoute, OnlyAProxyOfTheSystemsSettingsWithoutCredentialsSignsInAsTheUser)
{
    EXPECT_TRUE(route({}, "http://system.example:8080").signs_in_as_user);
    EXPECT_FALSE(route({}, "http://jane:hunter2@system.example:8080").signs_in_as_user);
    EXPECT_FALSE(route({{"https_proxy", "http://env.example:3128"}}, "http://system.example:8080").signs_in_as_user);
    EXPECT_FALSE(route({}).signs_in_as_user);
}

TEST(ProxyRoute, AnUnusableAddressIsNamedByItsSourceNeverByItsValue)
{
    const std::string url = "https://downloads.varnow.example/status.txt";
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::string> system;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"all_proxy", "ftp://user:hunter2@proxy.example"}}, std::nullopt,
            "Could not reach " + url
                + ": the proxy address in all_proxy is not one the launcher can use; write it as http://host:port"},
        {{}, "gopher://hunter2@proxy.example:70",
            "Could not reach " + url
                + ": the proxy that the system's proxy settings name is not one the launcher can use"},
    };
    for (const Case& c : cases) {
        try {
            route(c.variables, c.system, url);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const RequestError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(ProxyRoute, ARefusalNamesTheProxyAndItsAnswer)
{
    const ProxyAddress open = *parse_proxy_address("http://proxy.example:3128");
    const ProxyAddress with_credentials = *parse_proxy_address("http://jane:hunter2@proxy.example:3128");
    EXPECT_EQ(proxy_refusal_reason(open, 403), "the proxy proxy.example:3128 refused the connection (403 Forbidden)");
    EXPECT_EQ(proxy_refusal_reason(open, 502), "the proxy proxy.example:3128 refused the connection (502 Bad Gateway)");
    EXPECT_EQ(proxy_refusal_reason(open, 418), "the proxy proxy.example:3128 refused the connection (418)");
    EXPECT_EQ(proxy_refusal_reason(with_credentials, 407),
        "the proxy proxy.example:3128 did not accept the user name and password given for it (407 Proxy "
        "Authentication Required)");
    EXPECT_EQ(proxy_refusal_reason(open, 407),
        "the proxy proxy.example:3128 asks for a user name and password, which go in its address as "
        "http://user:password@host:port (407 Proxy Authentication Required)");
    // The address came from Windows' settings: nothing to write into it.
    EXPECT_EQ(proxy_refusal_reason(open, 407, true),
        "the proxy proxy.example:3128 that the system's proxy settings name did not accept the sign-in of this "
        "Windows user (407 Proxy Authentication Required)");
    EXPECT_EQ(
        proxy_refusal_reason(open, 403, true), "the proxy proxy.example:3128 refused the connection (403 Forbidden)");
}

}  // namespace
}  // namespace varnow

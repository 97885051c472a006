// Requests through real proxies: the squid of tests/e2e/proxies.sh in front of
// the loopback nginx, chosen by the proxy variables as a user would set them.

#include "support/eventually.h"
#include "support/recording_job_events.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/zip_builder.h"

#include "engine/engine_install.h"
#include "net/catalogue_fetch.h"
#include "net/http_session.h"
#include "net/server_addresses.h"
#include "storage/locations.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::test::read_file;
using varnow::test::ScopedEnv;
using varnow::test::write_file;

namespace {

constexpr auto kTimeout = 20s;
// Only catches a hang: squid writes a tunnel's line as soon as it closes.
constexpr auto kLogBound = 20s;

fs::path proxy_state()
{
    return VARNOW_PROXY_STATE;
}

std::string proxy_port(const std::string& name)
{
    std::ifstream in(proxy_state() / (name + ".port"));
    int port = 0;
    if (!(in >> port))
        throw std::runtime_error("no port for the proxy " + name + "; is the e2e_proxies fixture running?");
    return std::to_string(port);
}

// "127.0.0.1:PORT" of one of the fixture's proxies, as messages name it.
std::string proxy_host_port(const std::string& name)
{
    return "127.0.0.1:" + proxy_port(name);
}

std::string proxy_url(const std::string& name)
{
    return "http://" + proxy_host_port(name);
}

std::string proxy_log(const std::string& name)
{
    return read_file(proxy_state() / (name + ".log"));
}

const std::string& proxy_user()
{
    static const std::string user = read_file(proxy_state() / "proxy-user.txt");
    return user;
}

const std::string& proxy_password()
{
    static const std::string password = read_file(proxy_state() / "proxy-password.txt");
    return password;
}

std::string percent_encoded(const std::string& text)
{
    std::string result;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            result += static_cast<char>(c);
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            result += '%';
            result += digits[c >> 4];
            result += digits[c & 15];
        }
    }
    return result;
}

std::string auth_proxy_url(const std::string& password)
{
    return "http://" + proxy_user() + ":" + percent_encoded(password) + "@" + proxy_host_port("auth");
}

// Whether `proxy_name`'s log shows a tunnel opened to `target` ("host:port")
// for `user` ("-" for none).
bool log_has_tunnel_to(const std::string& proxy_name, const std::string& target, const std::string& user)
{
    const std::string log = proxy_log(proxy_name);
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        if (line.find("TCP_TUNNEL/200 ") != std::string::npos
            && line.find(" CONNECT " + target + " " + user + " ") != std::string::npos)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::string nginx_host_port()
{
    return "127.0.0.1:" + std::to_string(varnow::test::server_port("nginx.port"));
}

std::string faults_host_port()
{
    return "127.0.0.1:" + std::to_string(varnow::test::server_port("faults.port"));
}

template <typename Request> std::string request_error(Request&& request)
{
    try {
        request();
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "the request succeeded";
    return {};
}

// Every test starts from an environment without any proxy variable, whatever
// the machine's own, and a site of its own on the loopback nginx.
class ProxyTest : public ::testing::Test {
protected:
    std::array<ScopedEnv, 8> cleared {ScopedEnv {"https_proxy", std::nullopt}, ScopedEnv {"HTTPS_PROXY", std::nullopt},
        ScopedEnv {"all_proxy", std::nullopt}, ScopedEnv {"ALL_PROXY", std::nullopt},
        ScopedEnv {"no_proxy", std::nullopt}, ScopedEnv {"NO_PROXY", std::nullopt},
        ScopedEnv {"http_proxy", std::nullopt}, ScopedEnv {"HTTP_PROXY", std::nullopt}};
    varnow::test::TempDir root;
    ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::SiteDir site;
    varnow::ServerAddresses servers = varnow::ServerAddresses::from_base(site.base());

    ProxyTest()
    {
        write_file(site.path() / "status.txt", "online\n");
        write_file(site.path() / "downloads" / "varnow-engine" / "versions.txt", "1.0\n2.0\n");
    }

    static std::shared_ptr<varnow::HttpSession> session(bool trusting = true)
    {
        varnow::HttpSessionOptions options;
        if (trusting)
            options.ca_bundle = varnow::test::ca_bundle();
        return std::make_shared<varnow::HttpSession>(std::move(options));
    }

    std::string status_text(varnow::HttpSession& http) const
    {
        return varnow::require_success(http.get(servers.STATUS_URL, kTimeout), servers.STATUS_URL).body;
    }

    std::vector<std::string> catalogue(varnow::HttpSession& http) const
    {
        return varnow::fetch_catalogue(http, servers.ENGINE_VERSIONS_TXT_URL, servers.DOWNLOADS_BASE + "/").versions;
    }

    varnow::EngineInstalled install(std::shared_ptr<varnow::HttpSession> http) const
    {
        varnow::test::write_zip(site.path() / "downloads" / "varnow-engine" / "2.0.zip",
            {{"VarnowEngine-2.0/VarnowEngine.exe", varnow::test::incompressible_bytes(300000)}});
        const varnow::StorageLocations storage {
            varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
        varnow::test::RecordingJobEvents events;
        return varnow::install_engine_archive(
            {"2.0", servers.engine_archive_url("2.0"), storage, std::move(http)}, events);
    }
};

TEST_F(ProxyTest, StatusCatalogueAndInstallTravelThroughTheProxy)
{
    const ScopedEnv proxy {"https_proxy", proxy_url("open")};
    {
        const auto http = session();
        EXPECT_EQ(status_text(*http), "online\n");
        EXPECT_EQ(catalogue(*http), (std::vector<std::string> {"1.0", "2.0"}));
        const varnow::EngineInstalled installed = install(http);
        EXPECT_TRUE(fs::exists(installed.version_dir / "VarnowEngine-2.0" / "VarnowEngine.exe"));
    }
    // Squid writes a tunnel's line once it closes, which the session's end brings.
    EXPECT_TRUE(varnow::test::eventually([] { return log_has_tunnel_to("open", nginx_host_port(), "-"); }, kLogBound))
        << proxy_log("open");
}

TEST_F(ProxyTest, EachProxyVariableIsReadInItsOrder)
{
    // The proxy that refuses everything shows which variable won: a request
    // through it fails, one past it succeeds.
    const std::string refusing = proxy_url("deny");
    const std::string passing = proxy_url("plain");
    struct Case {
        std::string name;
        std::vector<std::pair<const char*, std::string>> variables;
        bool through_refusing;
    };
    const std::vector<Case> cases = {
        {"https_proxy", {{"https_proxy", refusing}}, true},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", refusing}}, true},
        {"all_proxy", {{"all_proxy", refusing}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", refusing}}, true},
        {"a proxy without its scheme", {{"https_proxy", proxy_host_port("deny")}}, true},
        {"http_proxy concerns plain http alone", {{"http_proxy", refusing}, {"HTTP_PROXY", refusing}}, false},
        {"https_proxy before all_proxy", {{"https_proxy", passing}, {"all_proxy", refusing}}, false},
        {"https_proxy before HTTPS_PROXY", {{"https_proxy", passing}, {"HTTPS_PROXY", refusing}}, false},
        {"an empty https_proxy counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", refusing}}, true},
        {"no_proxy naming the host", {{"https_proxy", refusing}, {"no_proxy", "example.com,127.0.0.1"}}, false},
        {"NO_PROXY naming the host", {{"HTTPS_PROXY", refusing}, {"NO_PROXY", "127.0.0.1"}}, false},
        {"no_proxy as a star", {{"all_proxy", refusing}, {"no_proxy", "*"}}, false},
        {"no_proxy as a network", {{"https_proxy", refusing}, {"no_proxy", "127.0.0.0/8"}}, false},
        {"no_proxy naming other hosts", {{"https_proxy", refusing}, {"no_proxy", "localhost,.example.com"}}, true},
        {"no_proxy before NO_PROXY", {{"https_proxy", refusing}, {"no_proxy", "example.com"}, {"NO_PROXY", "*"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [name, value] : c.variables)
            set.push_back(std::make_unique<ScopedEnv>(name, value));
        const auto http = session();
        if (c.through_refusing) {
            EXPECT_EQ(request_error([&] { status_text(*http); }),
                "Could not reach " + servers.STATUS_URL + ": the proxy " + proxy_host_port("deny")
                    + " refused the connection (403 Forbidden)");
        } else {
            EXPECT_EQ(status_text(*http), "online\n");
        }
    }
}

TEST_F(ProxyTest, CredentialsInTheProxyAddressAreAcceptedAndNeverShown)
{
    {
        const ScopedEnv proxy {"https_proxy", auth_proxy_url(proxy_password())};
        const auto http = session();
        EXPECT_EQ(status_text(*http), "online\n");
        EXPECT_EQ(catalogue(*http), (std::vector<std::string> {"1.0", "2.0"}));
        EXPECT_TRUE(fs::exists(install(http).version_dir));
    }
    EXPECT_TRUE(
        varnow::test::eventually([] { return log_has_tunnel_to("auth", nginx_host_port(), proxy_user()); }, kLogBound))
        << proxy_log("auth");

    const std::string wrong_password = proxy_password() + "-not";
    struct Case {
        std::string name;
        std::string proxy;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a wrong password", auth_proxy_url(wrong_password),
            "the proxy " + proxy_host_port("auth")
                + " did not accept the user name and password given for it (407 Proxy Authentication Required)"},
        {"no credentials", proxy_url("auth"),
            "the proxy " + proxy_host_port("auth")
                + " asks for a user name and password, which go in its address as http://user:password@host:port "
                  "(407 Proxy Authentication Required)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv proxy {"HTTPS_PROXY", c.proxy};
        const auto http = session();
        const std::string status_error = request_error([&] { status_text(*http); });
        EXPECT_EQ(status_error, "Could not reach " + servers.STATUS_URL + ": " + c.reason);
        const std::string install_error = request_error([&] { install(http); });
        EXPECT_NE(install_error.find(c.reason), std::string::npos) << install_error;
        for (const std::string& error : {status_error, install_error}) {
            for (const std::string& secret :
                {wrong_password, percent_encoded(wrong_password), proxy_password(), percent_encoded(proxy_password())})
                EXPECT_EQ(error.find(secret), std::string::npos) << error;
        }
    }
}

TEST_F(ProxyTest, AProxyThatCannotBeReachedIsNamed)
{
    const ScopedEnv proxy {"https_proxy",
        "http://" + proxy_user() + ":" + percent_encoded(proxy_password()) + "@" + proxy_host_port("refused")};
    const auto http = session();
    const std::string error = request_error([&] { status_text(*http); });
    const std::string expected = "Could not reach " + servers.STATUS_URL + ": could not connect to the proxy "
        + proxy_host_port("refused") + " that https_proxy names (";
    EXPECT_TRUE(error.starts_with(expected)) << error;
    EXPECT_EQ(error.find(proxy_password()), std::string::npos) << error;
    EXPECT_EQ(error.find(percent_encoded(proxy_password())), std::string::npos) << error;
}

TEST_F(ProxyTest, AnUnusableProxyVariableIsNamedWithoutItsValue)
{
    const std::string secret = "hunter2secret";
    const ScopedEnv proxy {"ALL_PROXY", "ftp://user:" + secret + "@proxy.example:21"};
    const auto http = session();
    EXPECT_EQ(request_error([&] { status_text(*http); }),
        "Could not reach " + servers.STATUS_URL
            + ": the proxy address in ALL_PROXY is not one the launcher can use; write it as http://host:port");
}

TEST_F(ProxyTest, TheServersCertificateIsStillCheckedThroughTheProxy)
{
    const ScopedEnv proxy {"https_proxy", proxy_url("plain")};
    const auto untrusting = session(false);
    const std::string error = request_error([&] { status_text(*untrusting); });
    EXPECT_TRUE(error.starts_with("Could not reach " + servers.STATUS_URL + ": ")) << error;
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    EXPECT_NE(error.find("(through the proxy " + proxy_host_port("plain") + ")"), std::string::npos) << error;
}

TEST_F(ProxyTest, NoProxyCoveringTheServerLeavesTheProxyUntouched)
{
    const ScopedEnv proxy {"https_proxy", proxy_url("watched")};
    {
        const ScopedEnv bypass {"no_proxy", "127.0.0.1"};
        const auto http = session();
        EXPECT_EQ(status_text(*http), "online\n");
        EXPECT_EQ(catalogue(*http), (std::vector<std::string> {"1.0", "2.0"}));
    }
    // A request that does go through the proxy, to the other server, after
    // the bypassed ones have ended: once its line is in the log, a line of
    // the bypassed requests would be there too.
    {
        const auto http = session();
        EXPECT_EQ(http->get(varnow::test::faults_base() + "/ok", kTimeout).status, 200);
    }
    ASSERT_TRUE(
        varnow::test::eventually([] { return log_has_tunnel_to("watched", faults_host_port(), "-"); }, kLogBound))
        << proxy_log("watched");
    EXPECT_EQ(proxy_log("watched").find(" CONNECT " + nginx_host_port() + " "), std::string::npos)
        << proxy_log("watched");
}

}  // namespace

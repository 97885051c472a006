#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnow {

// A proxy as libcurl is to reach it. The user name and password stay as they
// were written (percent-encoded, as a URL holds them) and leave this object
// only inside curl_address(): never in a text meant for a person.
struct ProxyAddress {
    std::string scheme;  // http, https, socks4, socks4a, socks5 or socks5h
    std::string host;  // an IPv6 address in its brackets
    int port = 0;
    std::string user;
    std::string password;

    bool has_credentials() const { return !user.empty() || !password.empty(); }
    // "scheme://user:password@host:port", what CURLOPT_PROXY takes.
    std::string curl_address() const;
    // "host:port", how messages name the proxy.
    std::string shown() const;
};

// A proxy address as the proxy variables and Windows' settings write it:
// "[scheme://][user[:password]@]host[:port][/]". Without a scheme it is an
// HTTP proxy; without a port it listens on 1080 (443 for an https proxy), as
// curl and the tools that follow it assume. nullopt when it is none of these.
std::optional<ProxyAddress> parse_proxy_address(std::string_view text);

// `text` with the proxy's password and user name, as written and decoded,
// replaced by "***": for texts from elsewhere (libcurl's error details) that
// might quote the proxy's address.
std::string redact_proxy_credentials(std::string text, const ProxyAddress& proxy);

// Whether a no_proxy list covers `host`: entries apart by commas or blanks,
// "*" alone covering every host, otherwise each entry covering the host of its
// own name and every host below it (a leading dot changes nothing), letter
// case ignored; an IPv4 entry with a prefix length ("10.0.0.0/8") covers the
// addresses it spans. The same rules as curl's own.
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

// The host of an address, without the brackets of an IPv6 address.
std::string url_host(std::string_view url);

struct ProxyRoute {
    std::optional<ProxyAddress> proxy;  // nullopt: the request goes direct
    std::string source;  // what named the proxy: a variable's name, or the system's settings
    // Whether the proxy is answered with the signed-in user's own credentials
    // (NTLM, Negotiate) when it asks: a proxy of the system's settings whose
    // address carries none, as Windows' own programs do.
    bool signs_in_as_user = false;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
using SystemProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

// How a request to `url` travels. Every request is https, so the first of
// https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is set (an empty
// variable counts as unset) names the proxy, and no_proxy (else NO_PROXY)
// lists the hosts that go direct; http_proxy, which concerns plain http
// alone, is not read. When none of the four is set, the system's settings
// decide (Windows' proxy settings; nothing elsewhere). Throws RequestError
// naming the variable, never its value, when its address is unusable.
ProxyRoute choose_proxy_route(
    const std::string& url, const EnvironmentLookup& environment, const SystemProxyLookup& system);

// choose_proxy_route with the process's environment, read at this call, and
// the system's settings; a lookup of those that `stopped` reports given up on
// ends at once, going direct.
ProxyRoute proxy_route_for(const std::string& url, const std::function<bool()>& stopped = {});

// Why a proxy answered its CONNECT request with `status` rather than opening
// the tunnel, naming the proxy by host and port; `signed_in_as_user` when the
// request offered the signed-in user's credentials (ProxyRoute).
std::string proxy_refusal_reason(const ProxyAddress& proxy, long status, bool signed_in_as_user = false);

}  // namespace varnow

#include "net/proxy_route.h"

#include "net/http_session.h"
#include "platform/ascii_text.h"
#include "platform/path_text.h"
#include "platform/system_paths.h"
#include "platform/system_proxy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace varnow {
namespace {

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = ascii_lower(c);
    return result;
}

std::optional<unsigned> number(std::string_view text, unsigned most)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most)
        return std::nullopt;
    return value;
}

std::string percent_decoded(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && i + 2 < text.size()
            && std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            result += static_cast<char>(value);
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

void replace_all(std::string& text, const std::string& secret)
{
    if (secret.empty())
        return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

std::optional<std::uint32_t> ipv4(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        if ((part < 3) == (dot == std::string_view::npos))
            return std::nullopt;
        const std::optional<unsigned> value = number(text.substr(0, dot), 255);
        if (!value)
            return std::nullopt;
        address = (address << 8) | *value;
        text.remove_prefix(part < 3 ? dot + 1 : text.size());
    }
    return address;
}

bool entry_covers(std::string_view entry, std::string_view host)
{
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
        entry = entry.substr(1, entry.size() - 2);
    if (const std::optional<std::uint32_t> address = ipv4(host)) {
        const auto slash = entry.find('/');
        const std::optional<std::uint32_t> network = ipv4(entry.substr(0, slash));
        const std::optional<unsigned> bits
            = slash == std::string_view::npos ? std::optional<unsigned>(32) : number(entry.substr(slash + 1), 32);
        if (!network || !bits)
            return false;
        const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t {0} << (32 - *bits);
        return (*address & mask) == (*network & mask);
    }
    while (!entry.empty() && entry.front() == '.')
        entry.remove_prefix(1);
    if (entry.empty())
        return false;
    if (equals_ignoring_ascii_case(entry, host))
        return true;
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.'
        && equals_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry);
}

std::optional<std::string> environment_text(const char* name)
{
    if (std::optional<std::filesystem::path> value = platform::environment_path(name))
        return path_to_utf8(*value);
    return std::nullopt;
}

std::string reason_phrase(long status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return {};
    }
}

}  // namespace

std::string ProxyAddress::curl_address() const
{
    std::string address = scheme + "://";
    if (has_credentials())
        address += user + (password.empty() ? "" : ":" + password) + "@";
    return address + shown();
}

std::string ProxyAddress::shown() const
{
    return host + ":" + std::to_string(port);
}

std::optional<ProxyAddress> parse_proxy_address(std::string_view text)
{
    static constexpr std::array<std::string_view, 6> schemes {
        "http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    text = trimmed(text);
    ProxyAddress proxy;
    proxy.scheme = "http";
    if (const auto marker = text.find("://"); marker != std::string_view::npos) {
        proxy.scheme = lower(text.substr(0, marker));
        text.remove_prefix(marker + 3);
    }
    if (std::find(schemes.begin(), schemes.end(), proxy.scheme) == schemes.end())
        return std::nullopt;
    text = text.substr(0, text.find_first_of("/?#"));
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = text.substr(0, at);
        const auto colon = userinfo.find(':');
        proxy.user = userinfo.substr(0, colon);
        if (colon != std::string_view::npos)
            proxy.password = userinfo.substr(colon + 1);
        text.remove_prefix(at + 1);
    }
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        proxy.host = text.substr(0, close + 1);
        text.remove_prefix(close + 1);
        if (!text.empty() && !text.starts_with(':'))
            return std::nullopt;
        port = text.empty() ? text : text.substr(1);
    } else {
        const auto colon = text.find(':');
        proxy.host = text.substr(0, colon);
        if (colon != std::string_view::npos)
            port = text.substr(colon + 1);
    }
    if (proxy.host.empty() || (proxy.host.front() != '[' && proxy.host.find_first_of(" \t@") != std::string::npos))
        return std::nullopt;
    if (port.empty()) {
        proxy.port = proxy.scheme == "https" ? 443 : 1080;
    } else {
        const std::optional<unsigned> value = number(port, 65535);
        if (!value || *value == 0)
            return std::nullopt;
        proxy.port = static_cast<int>(*value);
    }
    return proxy;
}

std::string redact_proxy_credentials(std::string text, const ProxyAddress& proxy)
{
    if (!proxy.has_credentials())
        return text;
    // The whole user part first, so that a user name is hidden wherever it
    // stands beside the password, then the password wherever it stands alone.
    for (const std::string& user : {proxy.user, percent_decoded(proxy.user)})
        for (const std::string& password : {proxy.password, percent_decoded(proxy.password)})
            replace_all(text, user + ":" + password + "@");
    replace_all(text, proxy.password);
    replace_all(text, percent_decoded(proxy.password));
    return text;
}

bool no_proxy_covers(std::string_view no_proxy, std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    while (!no_proxy.empty()) {
        const auto end = no_proxy.find_first_of(", \t");
        const std::string_view entry = no_proxy.substr(0, end);
        if (entry == "*" || (!entry.empty() && entry_covers(entry, host)))
            return true;
        if (end == std::string_view::npos)
            break;
        no_proxy.remove_prefix(end + 1);
    }
    return false;
}

std::string url_host(std::string_view url)
{
    if (const auto marker = url.find("://"); marker != std::string_view::npos)
        url.remove_prefix(marker + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    if (url.starts_with('['))
        return std::string(url.substr(1, url.find(']') - 1));
    return std::string(url.substr(0, url.find(':')));
}

ProxyRoute choose_proxy_route(
    const std::string& url, const EnvironmentLookup& environment, const SystemProxyLookup& system)
{
    const auto set = [&](const char* name) {
        std::optional<std::string> value = environment(name);
        return value && !value->empty() ? value : std::nullopt;
    };
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const std::optional<std::string> value = set(name);
        if (!value)
            continue;
        std::optional<ProxyAddress> proxy = parse_proxy_address(*value);
        if (!proxy)
            throw RequestError("Could not reach " + url + ": the proxy address in " + name
                + " is not one the launcher can use; write it as http://host:port");
        std::optional<std::string> no_proxy = set("no_proxy");
        if (!no_proxy)
            no_proxy = set("NO_PROXY");
        if (no_proxy && no_proxy_covers(*no_proxy, url_host(url)))
            return {std::nullopt, name};
        return {std::move(proxy), name};
    }
    if (std::optional<std::string> named = system(url)) {
        std::optional<ProxyAddress> proxy = parse_proxy_address(*named);
        if (!proxy)
            throw RequestError("Could not reach " + url
                + ": the proxy that the system's proxy settings name is not one the launcher can use");
        const bool signs_in_as_user = !proxy->has_credentials();
        return {std::move(proxy), "the system's proxy settings", signs_in_as_user};
    }
    return {};
}

ProxyRoute proxy_route_for(const std::string& url, const std::function<bool()>& stopped)
{
    return choose_proxy_route(url, environment_text,
        [&](const std::string& address) { return platform::system_proxy_for(address, stopped); });
}

std::string proxy_refusal_reason(const ProxyAddress& proxy, long status, bool signed_in_as_user)
{
    const std::string phrase = reason_phrase(status);
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
    // "literal" + std::string built with operator+.
    std::string code = "(";
    code.append(std::to_string(status));
    if (!phrase.empty())
        code.append(" ").append(phrase);
    code.append(")");
    if (status == 407 && signed_in_as_user)
        return "the proxy " + proxy.shown() + " that the system's proxy settings name did not accept the sign-in "
            + "of this Windows user " + code;
    if (status == 407 && proxy.has_credentials())
        return "the proxy " + proxy.shown() + " did not accept the user name and password given for it " + code;
    if (status == 407)
        return "the proxy " + proxy.shown()
            + " asks for a user name and password, which go in its address as "
              "http://user:password@host:port "
            + code;
    return "the proxy " + proxy.shown() + " refused the connection " + code;
}

}  // namespace varnow

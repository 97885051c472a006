// The pure text rules of Windows' proxy settings, compiled on every system so
// that the same tests run on Linux and under Wine.
#include "platform/ascii_text.h"
#include "platform/system_proxy.h"

#include <vector>

namespace varnow::platform {
namespace {

// The entries are views into `list`, so its text must outlive them. Runs of separators yield no
// empty entries: "a;; b" split by "; " gives "a" and "b".
std::vector<std::string_view> split_entries(std::string_view list, std::string_view separators)
{
    std::vector<std::string_view> entries;
    while (!list.empty()) {
        const auto end = list.find_first_of(separators);
        const std::string_view entry = list.substr(0, end);
        if (!entry.empty())
            entries.push_back(entry);
        // Without this exit, npos + 1 would wrap to 0, remove nothing and loop forever.
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return entries;
}

std::string_view without_scheme(std::string_view entry)
{
    const auto marker = entry.find("://");
    return marker == std::string_view::npos ? entry : entry.substr(marker + 3);
}

// "host:port", "[::1]:port" or a bare host, as a libcurl address with
// `scheme` unless the entry names its own.
std::string proxy_address(std::string_view entry, std::string_view scheme)
{
    std::string address;
    const auto marker = entry.find("://");
    if (marker == std::string_view::npos) {
        address = std::string(scheme) + "://";
    } else {
        address = std::string(entry.substr(0, marker + 3));
        entry.remove_prefix(marker + 3);
    }
    // Slashes go before the port is looked for, so that "host/" becomes "host:80" and not
    // "host/:80".
    while (!entry.empty() && entry.back() == '/')
        entry.remove_suffix(1);
    address += entry;
    const auto bracket = entry.rfind(']');
    const auto colon = entry.rfind(':');
    // Only a colon after the bracket starts a port: in "[::1]" the last colon is at 2 and the
    // bracket at 4, so ":80" is added, while "[::1]:3128" keeps its own.
    const bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    if (!has_port)
        address += ":80";
    return address;
}

// The pattern must cover the whole text. With "*ab" and "aab", the first "a" matches, "b" fails on
// the second "a", so the star takes one character and "ab" is tried again from there.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    // The classic greedy match with one back-tracking point per "*".
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Brackets stay on: "[::1]:8080" gives "[::1]". "fe80::1" comes back whole, as its first and last
// colons differ.
std::string_view without_port(std::string_view entry)
{
    const auto bracket = entry.rfind(']');
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket))
        return entry;
    // An IPv6 address without brackets has colons of its own.
    if (entry.find(':') != colon)
        return entry;
    return entry.substr(0, colon);
}

std::string_view without_brackets(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

std::optional<std::string> https_proxy_from_list(std::string_view proxy_list)
{
    std::optional<std::string> generic;
    std::optional<std::string> socks;
    for (std::string_view entry : split_entries(proxy_list, "; \t\r\n")) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!generic)
                generic = proxy_address(entry, "http");
            continue;
        }
        const std::string_view scheme = entry.substr(0, equals);
        const std::string_view server = entry.substr(equals + 1);
        if (server.empty())
            continue;
        // The key names the traffic to be carried; the proxy itself is still spoken to over plain
        // http.
        if (equals_ignoring_ascii_case(scheme, "https"))
            return proxy_address(server, "http");
        if (equals_ignoring_ascii_case(scheme, "socks") && !socks)
            socks = proxy_address(server, "socks4");
    }
    return generic ? generic : socks;
}

// `host` must come without a port, as only the entries have theirs removed.
bool host_is_bypassed(std::string_view bypass_list, std::string_view host)
{
    host = without_brackets(host);
    for (std::string_view entry : split_entries(bypass_list, ";, \t\r\n")) {
        if (equals_ignoring_ascii_case(entry, "<local>")) {
            // An IPv6 address has no dot either, but its colons show that it is no local name.
            if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos)
                return true;
            continue;
        }
        const std::string_view pattern = without_brackets(without_port(without_scheme(entry)));
        if (!pattern.empty() && wildcard_match(pattern, host))
            return true;
    }
    return false;
}

// The bypass list is asked first and wins over any proxy.
std::optional<std::string> fixed_proxy_for(const SystemProxySettings& settings, std::string_view host)
{
    if (host_is_bypassed(settings.bypass, host))
        return std::nullopt;
    return https_proxy_from_list(settings.proxy);
}

}  // namespace varnow::platform

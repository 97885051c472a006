#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnow::platform {

// The user's proxy settings as Windows keeps them (Internet Options, or
// Settings > Network > Proxy), as WinHttpGetIEProxyConfigForCurrentUser
// gives them.
struct SystemProxySettings {
    bool auto_detect = false;
    std::string auto_config_url;  // the address of a proxy auto-config (PAC) script
    // WinHTTP's proxy list: "host:port", or one entry a scheme:
    // "http=host:port;https=host2:port".
    std::string proxy;
    std::string bypass;  // "<local>;*.example.com"
};

// The system's proxy settings, read afresh at each call; nullopt away from
// Windows and when they cannot be read.
std::optional<SystemProxySettings> system_proxy_settings();

// Whether the caller has given up on its request; asked while a lookup waits.
using StopCheck = std::function<bool()>;

// How long WinHTTP may take to resolve, connect, send and receive when it
// fetches an auto-config script: a host that is gone or never answers would
// otherwise hold each request for WinHTTP's own limits, up to a minute.
inline constexpr std::chrono::seconds AUTO_CONFIG_TIMEOUT {5};

// The proxy that the system's settings name for `url`, as a libcurl proxy
// address ("http://host:port"); nullopt to go direct. Auto-detection and an
// auto-config script are asked through WinHTTP for this very address; when
// they name no proxy or cannot run, the fixed proxy (if any) applies, with
// its bypass list. A lookup that `stopped` reports given up on returns nullopt
// at once and is left to end by itself. Away from Windows always nullopt: the
// environment rules there.
std::optional<std::string> system_proxy_for(const std::string& url, const StopCheck& stopped = {});

// The rest is pure text, built and tested on every system.

// The proxy that WinHTTP's proxy list names for https addresses, as a libcurl
// proxy address: the "https=" entry, else the first entry without a scheme,
// else a "socks=" entry (SOCKS 4, as Windows speaks it). An entry without a
// port gets 80, Windows' default. nullopt when the list names none.
std::optional<std::string> https_proxy_from_list(std::string_view proxy_list);

// Whether the host of an address is on a Windows bypass list: entries apart
// by ";", "," or blanks, "*" standing for any run of characters, letter case
// ignored, "<local>" for every host name without a dot. A scheme or a port in
// an entry is ignored.
bool host_is_bypassed(std::string_view bypass_list, std::string_view host);

// The fixed proxy of `settings` for `host`, as a libcurl proxy address;
// nullopt when there is none or `host` bypasses it.
std::optional<std::string> fixed_proxy_for(const SystemProxySettings& settings, std::string_view host);

}  // namespace varnow::platform

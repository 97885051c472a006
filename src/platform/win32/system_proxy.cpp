#include "platform/system_proxy.h"

#include "platform/win32/windows_error.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace varnow::platform {
namespace {

struct GlobalText {
    LPWSTR text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (text != nullptr)
            GlobalFree(text);
    }
    std::string utf8() const { return text == nullptr ? std::string() : win32::to_utf8(text); }
};

struct InternetHandleClose {
    void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleClose>;

// One WinHTTP session for the whole run: WinHTTP keeps the auto-config script
// it fetched with the session, so later addresses need not fetch it again.
HINTERNET auto_proxy_session()
{
    static const InternetHandle session(WinHttpOpen(
        L"Varnow Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    return session.get();
}

// Auto-detection on a network without a detection server can take seconds
// before it fails; one failure is believed for a while rather than paid again
// by every request of a download.
class AutoProxyFailures {
public:
    bool recent(const SystemProxySettings& settings)
    {
        const std::lock_guard lock(mutex_);
        return failed_ && same(*failed_, settings) && std::chrono::steady_clock::now() - when_ < BELIEVED_FOR;
    }
    void note(const SystemProxySettings& settings)
    {
        const std::lock_guard lock(mutex_);
        failed_ = settings;
        when_ = std::chrono::steady_clock::now();
    }

private:
    static constexpr std::chrono::minutes BELIEVED_FOR {5};
    static bool same(const SystemProxySettings& a, const SystemProxySettings& b)
    {
        return a.auto_detect == b.auto_detect && a.auto_config_url == b.auto_config_url;
    }
    std::mutex mutex_;
    std::optional<SystemProxySettings> failed_;
    std::chrono::steady_clock::time_point when_;
};

std::string host_of(const std::wstring& url)
{
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.lpszHostName == nullptr)
        return {};
    return win32::to_utf8(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
}

// What auto-detection and the auto-config script say for `url`: a proxy,
// "direct" (the empty text), or nullopt when they could not say, which is the
// usual answer on a network without a detection server.
std::optional<std::string> auto_proxy_for(
    const SystemProxySettings& settings, const std::wstring& url, const std::string& host)
{
    HINTERNET session = auto_proxy_session();
    if (session == nullptr)
        return std::nullopt;
    const std::wstring script = win32::to_wide(settings.auto_config_url);
    WINHTTP_AUTOPROXY_OPTIONS options {};
    if (settings.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info {};
    if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info))
        return std::nullopt;
    GlobalText proxy;
    GlobalText bypass;
    proxy.text = info.lpszProxy;
    bypass.text = info.lpszProxyBypass;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || host_is_bypassed(bypass.utf8(), host))
        return std::string();
    return https_proxy_from_list(proxy.utf8()).value_or(std::string());
}

}  // namespace

std::optional<SystemProxySettings> system_proxy_settings()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    GlobalText script;
    GlobalText proxy;
    GlobalText bypass;
    script.text = config.lpszAutoConfigUrl;
    proxy.text = config.lpszProxy;
    bypass.text = config.lpszProxyBypass;
    return SystemProxySettings {config.fAutoDetect != FALSE, script.utf8(), proxy.utf8(), bypass.utf8()};
}

std::optional<std::string> system_proxy_for(const std::string& url)
{
    const std::optional<SystemProxySettings> settings = system_proxy_settings();
    if (!settings)
        return std::nullopt;
    const std::wstring wide_url = win32::to_wide(url);
    const std::string host = host_of(wide_url);
    static AutoProxyFailures failures;
    if ((settings->auto_detect || !settings->auto_config_url.empty()) && !failures.recent(*settings)) {
        if (std::optional<std::string> answer = auto_proxy_for(*settings, wide_url, host)) {
            if (answer->empty())
                return std::nullopt;
            return answer;
        }
        failures.note(*settings);
    }
    return fixed_proxy_for(*settings, host);
}

}  // namespace varnow::platform

#include "platform/system_proxy.h"

#include "platform/win32/windows_error.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// One WinHTTP session for the whole run: WinHTTP keeps the auto-config script
// it fetched with the session, so later addresses need not fetch it again. It
// is never closed: a lookup given up on may still be using it at exit.
HINTERNET auto_proxy_session()
{
    static const HINTERNET session = [] {
        HINTERNET opened = WinHttpOpen(
            L"Varnow Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (opened != nullptr) {
            const int limit = static_cast<int>(std::chrono::milliseconds(AUTO_CONFIG_TIMEOUT).count());
            WinHttpSetTimeouts(opened, limit, limit, limit, limit);
        }
        return opened;
    }();
    return session;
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

// The answer of one auto_proxy_for, on a thread of its own; the caller may
// stop waiting for it, and the thread ends when WinHTTP gives up.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::optional<std::string> answer;
};

// auto_proxy_for, waited for while `stopped` says no; nullopt when stopped,
// with `gave_up` set.
std::optional<std::string> auto_proxy_until_stopped(const SystemProxySettings& settings, const std::wstring& url,
    const std::string& host, const StopCheck& stopped, bool& gave_up)
{
    if (!stopped)
        return auto_proxy_for(settings, url, host);
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, settings, url, host] {
        std::optional<std::string> answer = auto_proxy_for(settings, url, host);
        const std::lock_guard lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->done = true;
        pending->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    while (!pending->done_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return pending->done; })) {
        if (stopped()) {
            gave_up = true;
            return std::nullopt;
        }
    }
    return std::move(pending->answer);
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

std::optional<std::string> system_proxy_for(const std::string& url, const StopCheck& stopped)
{
    const std::optional<SystemProxySettings> settings = system_proxy_settings();
    if (!settings)
        return std::nullopt;
    const std::wstring wide_url = win32::to_wide(url);
    const std::string host = host_of(wide_url);
    static AutoProxyFailures failures;
    if ((settings->auto_detect || !settings->auto_config_url.empty()) && !failures.recent(*settings)) {
        bool gave_up = false;
        if (std::optional<std::string> answer = auto_proxy_until_stopped(*settings, wide_url, host, stopped, gave_up)) {
            if (answer->empty())
                return std::nullopt;
            return answer;
        }
        if (gave_up)
            return std::nullopt;
        failures.note(*settings);
    }
    return fixed_proxy_for(*settings, host);
}

}  // namespace varnow::platform

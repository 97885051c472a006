// Windows' own proxy settings through WinHTTP, run under Wine in the Windows
// stage. The settings are the user's connection settings in the registry,
// which these tests write for the current user of the stage's private prefix
// and put back afterwards.

#include "platform/system_proxy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnow::platform {
namespace {

constexpr wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kDefault[] = L"DefaultConnectionSettings";

// The flags of the connection settings' record.
constexpr std::uint32_t kDirect = 0x1;
constexpr std::uint32_t kFixedProxy = 0x2;
constexpr std::uint32_t kAutoConfigScript = 0x4;

// The record that the Internet options dialog writes: a version, a change
// counter, the flags, then the proxy list, the bypass list and the script's
// address, each as a length and its bytes.
std::vector<BYTE> connection_settings(
    std::uint32_t flags, const std::string& proxy, const std::string& bypass, const std::string& script)
{
    std::vector<BYTE> record;
    const auto add_number = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            record.push_back(static_cast<BYTE>(value >> shift));
    };
    const auto add_text = [&](const std::string& text) {
        add_number(static_cast<std::uint32_t>(text.size()));
        record.insert(record.end(), text.begin(), text.end());
    };
    add_number(0x46);
    add_number(1);
    add_number(flags);
    add_text(proxy);
    add_text(bypass);
    add_text(script);
    record.resize(record.size() + 32, 0);
    return record;
}

// Writes the user's connection settings for the life of the object and puts
// back what was there.
class ScopedConnectionSettings {
public:
    explicit ScopedConnectionSettings(const std::vector<BYTE>& record)
    {
        if (RegCreateKeyExW(
                HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr)
            != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the connection settings' key");
        DWORD size = 0;
        if (RegQueryValueExW(key_, kDefault, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            old_.emplace(size);
            RegQueryValueExW(key_, kDefault, nullptr, nullptr, old_->data(), &size);
        }
        RegSetValueExW(key_, kDefault, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
    }
    ~ScopedConnectionSettings()
    {
        if (old_)
            RegSetValueExW(key_, kDefault, 0, REG_BINARY, old_->data(), static_cast<DWORD>(old_->size()));
        else
            RegDeleteValueW(key_, kDefault);
        RegCloseKey(key_);
    }
    ScopedConnectionSettings(const ScopedConnectionSettings&) = delete;
    ScopedConnectionSettings& operator=(const ScopedConnectionSettings&) = delete;

private:
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> old_;
};

TEST(SystemProxyWin32, TheSettingsOfAFreshProfileNameNoProxy)
{
    // Read as the prefix holds them, without a record of ours. Windows turns
    // auto-detection on for a new profile; Wine keeps no record until one is
    // written and answers with it off. Either way no proxy is named, and
    // with no detection server on this network every request goes direct.
    const std::optional<SystemProxySettings> settings = system_proxy_settings();
    ASSERT_TRUE(settings.has_value()) << "WinHttpGetIEProxyConfigForCurrentUser failed: " << GetLastError();
    EXPECT_EQ(settings->proxy, "");
    EXPECT_EQ(settings->auto_config_url, "");
    EXPECT_EQ(system_proxy_for("https://127.0.0.1:8443/status.txt"), std::nullopt);
}

TEST(SystemProxyWin32, AMachineWithoutAProxySendsEveryRequestDirect)
{
    const ScopedConnectionSettings direct(connection_settings(kDirect, "", "", ""));
    const std::optional<SystemProxySettings> settings = system_proxy_settings();
    ASSERT_TRUE(settings.has_value()) << "WinHttpGetIEProxyConfigForCurrentUser failed: " << GetLastError();
    EXPECT_FALSE(settings->auto_detect);
    EXPECT_EQ(settings->proxy, "");
    EXPECT_EQ(settings->bypass, "");
    EXPECT_EQ(settings->auto_config_url, "");
    EXPECT_EQ(system_proxy_for("https://127.0.0.1:8443/status.txt"), std::nullopt);
    EXPECT_EQ(system_proxy_for("https://downloads.varnow.example/status.txt"), std::nullopt);
}

TEST(SystemProxyWin32, TheFixedProxyAndItsBypassListApply)
{
    const ScopedConnectionSettings fixed(connection_settings(
        kDirect | kFixedProxy, "http=web.example:80;https=secure.example:8443", "<local>;*.corp.example", ""));
    const std::optional<SystemProxySettings> settings = system_proxy_settings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->proxy, "http=web.example:80;https=secure.example:8443");
    EXPECT_EQ(settings->bypass, "<local>;*.corp.example");
    EXPECT_EQ(system_proxy_for("https://downloads.varnow.example/status.txt"), "http://secure.example:8443");
    EXPECT_EQ(system_proxy_for("https://files.corp.example/a.zip"), std::nullopt);
    EXPECT_EQ(system_proxy_for("https://intranet/a.zip"), std::nullopt);
}

TEST(SystemProxyWin32, AnAutoConfigScriptThatCannotBeFetchedFallsBackToTheFixedProxy)
{
    // Nothing listens on port 9 of the loopback, so WinHTTP cannot run the
    // script; the fixed proxy then applies, as browsers do.
    const ScopedConnectionSettings script(connection_settings(
        kDirect | kFixedProxy | kAutoConfigScript, "proxy.example:3128", "", "http://127.0.0.1:9/proxy.pac"));
    const std::optional<SystemProxySettings> settings = system_proxy_settings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->auto_config_url, "http://127.0.0.1:9/proxy.pac");
    EXPECT_EQ(system_proxy_for("https://downloads.varnow.example/status.txt"), "http://proxy.example:3128");
}

}  // namespace
}  // namespace varnow::platform

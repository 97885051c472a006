// Windows' own proxy settings through WinHTTP, run under Wine in the Windows
// stage. The settings are the user's connection settings in the registry,
// which these tests write for the current user of the stage's private prefix
// and put back afterwards.

#include "platform/system_proxy.h"

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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

// Serves one proxy auto-config script over plain HTTP on a loopback port
// of its own, to every request, until it ends. A stalling server reads each
// request and never answers it, holding the connection until it ends.
class ScriptServer {
public:
    enum Behaviour { answer, stall };

    explicit ScriptServer(std::string script, Behaviour behaviour = answer)
        : script_(std::move(script))
        , behaviour_(behaviour)
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptServer()
    {
        // Ends the wait in accept().
        closesocket(listener_);
        thread_.join();
        WSACleanup();
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }
    int requests() const { return requests_.load(); }

private:
    void serve()
    {
        std::vector<SOCKET> held;
        for (;;) {
            const SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                for (SOCKET stalled : held)
                    closesocket(stalled);
                return;
            }
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            ++requests_;
            if (behaviour_ == stall) {
                held.push_back(client);
                continue;
            }
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                         "Connection: close\r\nContent-Length: "
                + std::to_string(script_.size()) + "\r\n\r\n" + script_;
            send(client, response.data(), static_cast<int>(response.size()), 0);
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    std::string script_;
    Behaviour behaviour_;
    std::atomic<int> requests_ {0};
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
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

TEST(SystemProxyWin32, AnAutoConfigScriptIsAskedForEachAddress)
{
    const ScriptServer server(R"(function FindProxyForURL(url, host) {
    if (dnsDomainIs(host, ".varnow.example"))
        return "PROXY script-proxy.example:3128; DIRECT";
    return "DIRECT";
})");
    const ScopedConnectionSettings script(
        connection_settings(kDirect | kFixedProxy | kAutoConfigScript, "fixed.example:8080", "", server.url()));
    EXPECT_EQ(system_proxy_for("https://downloads.varnow.example/status.txt"), "http://script-proxy.example:3128");
    EXPECT_EQ(system_proxy_for("https://elsewhere.example/status.txt"), std::nullopt);
}

// A script host that takes the connection and never answers would hold the
// lookup until WinHTTP gives up, and the fixed proxy would then apply. A
// caller that has stopped (a cancelled download, a closing window) gets its
// answer at once instead, while the host still holds the request.
TEST(SystemProxyWin32, AStoppedCallerStopsWaitingForAScriptThatNeverComes)
{
    const ScriptServer server("", ScriptServer::stall);
    const ScopedConnectionSettings script(
        connection_settings(kDirect | kFixedProxy | kAutoConfigScript, "fixed.example:8080", "", server.url()));
    const auto stopped = [&] { return server.requests() > 0; };
    EXPECT_EQ(system_proxy_for("https://downloads.varnow.example/status.txt", stopped), std::nullopt);
    EXPECT_EQ(server.requests(), 1);
}

}  // namespace
}  // namespace varnow::platform

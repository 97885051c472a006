/*
 * Checks the test servers themselves, so that a failure in the other end-to-end tests can be told
 * apart from a broken fixture. Ports are probed with plain sockets, and pages are fetched by
 * running curl as a child process and collecting its exit code and output. The tests cover the
 * port files, the private CA, the folder listing, and the separation and removal of site folders.
 */
#include "support/temp_dir.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace fs = std::filesystem;
using namespace varnow::test;

namespace {

bool accepts_tcp(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The exit code stays -1 when curl could not be started or did not end normally, so it cannot be
// mistaken for success.
struct Fetched {
    int exit_code = -1;
    std::string body;
};

// The curl program, not the launcher's own client, so that a fault in the
// fixture is not mistaken for one in the code under test. `trust` is added to
// curl's options; no proxy from the environment may stand between.
Fetched curl_get(const std::string& url, const std::string& trust)
{
    // The address is wrapped in single quotes for the shell and must not contain one. Without -f,
    // curl exits with 0 even on a 404, so callers that expect an HTTP error add -f through
    // `trust`.
    std::string command = "curl -sS --noproxy '*' --max-time 10 " + trust + " '" + url + "' 2>/dev/null";
    Fetched result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n = 0;
    // Appends by count, so a body with zero bytes is kept whole.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.body.append(buffer, n);
    int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string with_ca()
{
    return "--cacert '" + ca_bundle() + "'";
}

}  // namespace

TEST(TestServers, PortFilesNameListeningLoopbackPorts)
{
    int nginx = server_port("nginx.port");
    int faults = server_port("faults.port");
    EXPECT_NE(nginx, faults);
    EXPECT_TRUE(accepts_tcp(nginx)) << nginx;
    EXPECT_TRUE(accepts_tcp(faults)) << faults;
}

TEST(TestServers, CaBundleIsAPemCertificate)
{
    std::string pem = read_file(ca_bundle());
    // Searching backwards from position 0 can match only at the very start, so this is a "begins
    // with" check.
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << pem.substr(0, 64);
    EXPECT_NE(pem.find("-----END CERTIFICATE-----"), std::string::npos);
}

TEST(TestServers, SiteDirIsServedOverVerifiedTlsAndRemovedAfterwards)
{
    // Declared outside the block so that the path can still be checked after the site's destructor
    // has run.
    fs::path folder;
    {
        SiteDir site;
        folder = site.path();
        EXPECT_EQ(site.base(), nginx_base() + "/" + folder.filename().string());
        EXPECT_EQ(folder.parent_path(), docroot());
        write_file(site.path() / "status.txt", "online — ok\n");

        Fetched trusted = curl_get(site.base() + "/status.txt", with_ca());
        EXPECT_EQ(trusted.exit_code, 0);
        EXPECT_EQ(trusted.body, "online — ok\n");

        // curl compares the host name with the certificate, so this passes only if the certificate
        // also covers localhost.
        Fetched by_name = curl_get("https://localhost:" + std::to_string(server_port("nginx.port")) + "/"
                + folder.filename().string() + "/status.txt",
            with_ca());
        EXPECT_EQ(by_name.exit_code, 0);
        EXPECT_EQ(by_name.body, "online — ok\n");

        // With the system's trust store alone the private CA's certificate is refused.
        Fetched untrusted = curl_get(site.base() + "/status.txt", "");
        EXPECT_NE(untrusted.exit_code, 0);
        // The TLS handshake fails before any request is sent, so there is no body either.
        EXPECT_EQ(untrusted.body, "");

        EXPECT_NE(curl_get(site.base() + "/missing.txt", "-f " + with_ca()).exit_code, 0);
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST(TestServers, DownloadsFoldersAreListed)
{
    SiteDir site;
    write_file(site.path() / "downloads/varnow-engine/1.0.zip", "PK");
    write_file(site.path() / "downloads/varnow-engine/versions.txt", "1.0\n");
    // The counterpart for the last check: this folder exists and holds a zip, so a refusal there
    // is about listing and not about a missing folder.
    write_file(site.path() / "other/2.0.zip", "PK");

    Fetched listing = curl_get(site.base() + "/downloads/varnow-engine/", with_ca());
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_NE(listing.body.find("href=\"1.0.zip\""), std::string::npos) << listing.body;
    EXPECT_NE(listing.body.find("href=\"versions.txt\""), std::string::npos) << listing.body;

    // Outside the download folders there is no listing.
    EXPECT_NE(curl_get(site.base() + "/other/", "-f " + with_ca()).exit_code, 0);
}

// Both sites exist at the same time and use the same file name, so a shared folder would show as
// the second text overwriting the first.
TEST(TestServers, SitesOfDifferentTestsAreApart)
{
    SiteDir first;
    SiteDir second;
    EXPECT_NE(first.base(), second.base());
    write_file(first.path() / "status.txt", "first");
    write_file(second.path() / "status.txt", "second");
    EXPECT_EQ(curl_get(first.base() + "/status.txt", with_ca()).body, "first");
    EXPECT_EQ(curl_get(second.base() + "/status.txt", with_ca()).body, "second");
}

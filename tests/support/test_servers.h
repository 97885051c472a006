#pragma once

// The loopback HTTPS servers started by the e2e_servers fixture
// (tests/e2e/servers.sh): nginx serving a shared document root, and the
// fault-injecting server. Only targets made with varnow_add_e2e_test define
// VARNOW_E2E_STATE.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace varnow::test {

inline std::filesystem::path e2e_state_dir()
{
    return VARNOW_E2E_STATE;
}

// The port a server wrote into the state folder; a missing file means the
// fixture did not run, which is worth a clear message rather than a refused connection.
inline int server_port(const std::string& port_file)
{
    std::ifstream in(e2e_state_dir() / port_file);
    int port = 0;
    if (!(in >> port) || port <= 0 || port > 65535)
        throw std::runtime_error(
            "no port in " + (e2e_state_dir() / port_file).string() + "; is the e2e_servers fixture running?");
    return port;
}

// The private certificate authority that signed both servers' certificate.
inline std::string ca_bundle()
{
    return (e2e_state_dir() / "ca.pem").string();
}

inline std::string nginx_base()
{
    return "https://127.0.0.1:" + std::to_string(server_port("nginx.port"));
}

inline std::string faults_base()
{
    return "https://127.0.0.1:" + std::to_string(server_port("faults.port"));
}

inline std::filesystem::path docroot()
{
    return e2e_state_dir() / "www";
}

// A site of one test's own: a fresh folder below the document root whose base
// address stands where the distribution server's would, so that its
// status.txt, downloads/... and changelogs/... belong to this test alone.
// Removed with everything in it at the end.
class SiteDir {
public:
    SiteDir()
    {
        std::filesystem::create_directories(docroot());
        std::string pattern = (docroot() / "site-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed below " + docroot().string());
        path_ = pattern;
        // mkdtemp makes the folder private; nginx's workers must still list it.
        std::filesystem::permissions(path_,
            std::filesystem::perms::group_read | std::filesystem::perms::group_exec
                | std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
            std::filesystem::perm_options::add);
        base_ = nginx_base() + "/" + path_.filename().string();
    }
    ~SiteDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    SiteDir(const SiteDir&) = delete;
    SiteDir& operator=(const SiteDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // "https://127.0.0.1:PORT/site-XXXXXX", without a closing slash, like a server base.
    const std::string& base() const { return base_; }
    // The same files served by the fault server, which can hold back the
    // answers for changelogs/ (see /gated/ in tests/e2e/fault_server.py).
    std::string gated_base() const { return faults_base() + "/gated/" + path_.filename().string(); }

private:
    std::filesystem::path path_;
    std::string base_;
};

}  // namespace varnow::test

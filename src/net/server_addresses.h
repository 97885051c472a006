#pragma once

#include <string>

namespace varnow {

// The distribution server's addresses, all below one base (https plus a host
// and an optional port).
struct ServerAddresses {
    std::string SERVER_BASE;
    std::string STATUS_URL;
    std::string DOWNLOADS_BASE;
    std::string CHANGELOGS_BASE;
    std::string LAUNCHER_DOWNLOADS_BASE;
    std::string ENGINE_VERSIONS_TXT_URL;
    std::string LAUNCHER_VERSIONS_TXT_URL;

    static ServerAddresses from_base(const std::string& base)
    {
        ServerAddresses a;
        a.SERVER_BASE = base;
        a.STATUS_URL = base + "/status.txt";
        a.DOWNLOADS_BASE = base + "/downloads/varnow-engine";
        a.CHANGELOGS_BASE = base + "/changelogs/varnow-engine";
        a.LAUNCHER_DOWNLOADS_BASE = base + "/downloads/varnow-launcher";
        a.ENGINE_VERSIONS_TXT_URL = a.DOWNLOADS_BASE + "/versions.txt";
        a.LAUNCHER_VERSIONS_TXT_URL = a.LAUNCHER_DOWNLOADS_BASE + "/versions.txt";
        return a;
    }
};

}  // namespace varnow

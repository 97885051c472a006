#pragma once

#include <string>
#include <string_view>

namespace varnow {

// `segment` as one segment of an address's path: the characters that RFC 3986
// leaves unreserved (letters, digits, "-", ".", "_", "~") stay, every other
// byte becomes "%XX". A space, a slash or a "%" in a version then reaches the
// server as part of the file's name, and UTF-8 text is sent byte by byte.
std::string percent_encode_path_segment(std::string_view segment);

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

    // The files of one version, named by the version text as it stands.
    std::string engine_archive_url(std::string_view version) const
    {
        return DOWNLOADS_BASE + "/" + percent_encode_path_segment(version) + ".zip";
    }
    std::string changelog_url(std::string_view version) const
    {
        return CHANGELOGS_BASE + "/" + percent_encode_path_segment(version) + ".txt";
    }
    std::string launcher_archive_url(std::string_view version) const
    {
        return LAUNCHER_DOWNLOADS_BASE + "/" + percent_encode_path_segment(version) + ".zip";
    }
};

}  // namespace varnow

// libcurl is opened at the first request, not by the program loader.
#include "net/curl_library.h"
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

bool libcurl_mapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl") != std::string::npos)
            return true;
    }
    return false;
}

#ifndef _WIN32

TEST(CurlLibraryTest, IsOpenedByTheFirstRequestNotByTheProgramOrTheSession)
{
    ASSERT_FALSE(libcurl_mapped()) << "the program loader mapped libcurl";
    varnow::HttpSession session({});
    EXPECT_FALSE(libcurl_mapped()) << "a session that made no request opened libcurl";

    // Port 1 on loopback: refused at once, after the library has been opened.
    EXPECT_THROW(session.get("https://127.0.0.1:1/", std::chrono::milliseconds(2000)), varnow::RequestError);
    EXPECT_TRUE(libcurl_mapped());
    const varnow::CurlLibrary& library = varnow::curl_library();
    EXPECT_EQ(&library, &varnow::curl_library()) << "opened once";
    EXPECT_STREQ(library.easy_strerror(CURLE_OK), "No error");
}

#endif

}  // namespace

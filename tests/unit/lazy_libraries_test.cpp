// libcurl, libzip and libcrypto are opened by the first request, the first
// extraction and the first check of an archive, not by the program loader.
#include "archive/zip_library.h"
#include "net/curl_library.h"
#include "net/http_session.h"
#include "trust/sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

#ifndef _WIN32

bool mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/" + library) != std::string::npos)
            return true;
    }
    return false;
}

TEST(LazyLibrariesTest, LibcurlIsOpenedByTheFirstRequestNotByTheProgramOrTheSession)
{
    ASSERT_FALSE(mapped("libcurl")) << "the program loader mapped libcurl";
    varnow::HttpSession session({});
    EXPECT_FALSE(mapped("libcurl")) << "a session that made no request opened libcurl";

    // Port 1 on loopback: refused at once, after the library has been opened.
    EXPECT_THROW(session.get("https://127.0.0.1:1/", std::chrono::milliseconds(2000)), varnow::RequestError);
    EXPECT_TRUE(mapped("libcurl"));
    const varnow::CurlLibrary& library = varnow::curl_library();
    EXPECT_STREQ(library.easy_strerror(CURLE_OK), "No error");
}

// libcurl needs libcrypto too, so each test must run in a process of its own,
// as ctest runs them.
TEST(LazyLibrariesTest, LibcryptoIsOpenedByTheFirstCheckNotByTheProgram)
{
    ASSERT_FALSE(mapped("libcrypto")) << "the program loader mapped libcrypto";
    varnow::Sha256 hash;
    EXPECT_TRUE(mapped("libcrypto"));
    hash.update("abc");
    EXPECT_EQ(hash.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LazyLibrariesTest, LibzipIsOpenedByTheFirstUseNotByTheProgram)
{
    ASSERT_FALSE(mapped("libzip")) << "the program loader mapped libzip";
    const varnow::ZipLibrary& library = varnow::zip_library();
    EXPECT_TRUE(mapped("libzip"));
    zip_error_t error;
    library.error_init_with_code(&error, ZIP_ER_NOENT);
    EXPECT_STREQ(library.error_strerror(&error), "No such file");
    library.error_fini(&error);
}

#endif

}  // namespace

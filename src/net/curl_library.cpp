#include "net/curl_library.h"

#include "net/http_session.h"

#include <stdexcept>
#include <string>

#ifdef VARNOW_CURL_SONAME
#include "platform/shared_library.h"
#endif

namespace varnow {
namespace {

CurlLibrary open_library()
{
    CurlLibrary library;
#ifdef VARNOW_CURL_SONAME
    void* handle = platform::open_shared_library(VARNOW_CURL_SONAME);
#define VARNOW_CURL_RESOLVE(name) platform::resolve_function(library.name, handle, VARNOW_CURL_SONAME, "curl_" #name);
    VARNOW_CURL_FUNCTIONS(VARNOW_CURL_RESOLVE)
#undef VARNOW_CURL_RESOLVE
#else
#define VARNOW_CURL_LINK(name) library.name = &::curl_##name;
    VARNOW_CURL_FUNCTIONS(VARNOW_CURL_LINK)
#undef VARNOW_CURL_LINK
#endif
    return library;
}

CurlLibrary initialised_library()
{
    const std::string failure = "Could not set up the HTTP client: ";
    CurlLibrary library;
    try {
        library = open_library();
    } catch (const std::runtime_error& e) {
        throw RequestError(failure + e.what());
    }
    // libcurl's global state is set up once and never torn down: the process
    // ends while detached threads may still be inside a transfer.
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw RequestError(failure + "libcurl failed to initialise");
    return library;
}

}  // namespace

const CurlLibrary& curl_library()
{
    // A throwing initialiser leaves it to the next call to try again.
    static const CurlLibrary library = initialised_library();
    return library;
}

}  // namespace varnow

#include "net/curl_library.h"

#include "net/http_session.h"

#include <string>

#ifndef VARNOW_CURL_SONAME
#define VARNOW_CURL_LINKED
#endif

#ifndef VARNOW_CURL_LINKED
#include <dlfcn.h>
#endif

namespace varnow {
namespace {

[[noreturn]] void fail(const std::string& reason)
{
    throw RequestError("Could not set up the HTTP client: " + reason);
}

#ifdef VARNOW_CURL_LINKED

CurlLibrary open_library()
{
    CurlLibrary library;
#define VARNOW_CURL_LINK(name) library.name = &::curl_##name;
    VARNOW_CURL_FUNCTIONS(VARNOW_CURL_LINK)
#undef VARNOW_CURL_LINK
    return library;
}

#else

template <typename Function> void resolve(void* handle, const char* symbol, Function& slot)
{
    slot = reinterpret_cast<Function>(dlsym(handle, symbol));
    if (slot == nullptr)
        fail(std::string(VARNOW_CURL_SONAME) + " has no " + symbol);
}

CurlLibrary open_library()
{
    // Never closed: detached transfers may run until the process ends.
    void* handle = dlopen(VARNOW_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        fail(std::string(VARNOW_CURL_SONAME) + " could not be loaded: " + (reason ? reason : "unknown reason"));
    }
    CurlLibrary library;
#define VARNOW_CURL_RESOLVE(name) resolve(handle, "curl_" #name, library.name);
    VARNOW_CURL_FUNCTIONS(VARNOW_CURL_RESOLVE)
#undef VARNOW_CURL_RESOLVE
    return library;
}

#endif

CurlLibrary initialised_library()
{
    CurlLibrary library = open_library();
    // libcurl's global state is set up once and never torn down: the process
    // ends while detached threads may still be inside a transfer.
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        fail("libcurl failed to initialise");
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

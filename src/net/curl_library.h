#pragma once

#include <curl/curl.h>

namespace varnow {

// Every libcurl function that the HTTP session calls.
#define VARNOW_CURL_FUNCTIONS(X)                                                                                       \
    X(global_init)                                                                                                     \
    X(easy_init)                                                                                                       \
    X(easy_cleanup)                                                                                                    \
    X(easy_setopt)                                                                                                     \
    X(easy_getinfo)                                                                                                    \
    X(easy_strerror)                                                                                                   \
    X(multi_init)                                                                                                      \
    X(multi_cleanup)                                                                                                   \
    X(multi_add_handle)                                                                                                \
    X(multi_remove_handle)                                                                                             \
    X(multi_perform)                                                                                                   \
    X(multi_poll)                                                                                                      \
    X(multi_wakeup)                                                                                                    \
    X(multi_info_read)                                                                                                 \
    X(multi_strerror)                                                                                                  \
    X(share_init)                                                                                                      \
    X(share_setopt)                                                                                                    \
    X(share_cleanup)                                                                                                   \
    X(slist_append)                                                                                                    \
    X(slist_free_all)

// libcurl as the HTTP session reaches it. Away from Windows the shared
// library is opened at the first request rather than by the program loader:
// it needs some thirty other libraries, and mapping them all before main()
// costs the launcher a third of a bare window's whole start-up.
struct CurlLibrary {
#define VARNOW_CURL_FUNCTION_POINTER(name) decltype(&::curl_##name) name = nullptr;
    VARNOW_CURL_FUNCTIONS(VARNOW_CURL_FUNCTION_POINTER)
#undef VARNOW_CURL_FUNCTION_POINTER
};

// libcurl, opened and globally initialised on the first call; throws
// RequestError naming the library and the reason when it cannot be, and tries
// again on the next call.
const CurlLibrary& curl_library();

}  // namespace varnow

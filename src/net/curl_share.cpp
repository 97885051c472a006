#include "net/curl_share.h"

#include "net/curl_library.h"

#include "net/http_session.h"

#include <cstddef>

namespace varnow {

CurlShare::CurlShare()
    : share_(curl_library().share_init())
{
    if (share_ == nullptr) {
        throw RequestError("Could not set up the HTTP client: out of memory");
    }
    const bool ok = curl_library().share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK
        && curl_library().share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock) == CURLSHE_OK
        && curl_library().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock) == CURLSHE_OK
        && curl_library().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK
        && curl_library().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
        && curl_library().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
        curl_library().share_cleanup(share_);
        throw RequestError("Could not set up the HTTP client: connection sharing is not available");
    }
}

CurlShare::~CurlShare()
{
    // Every transfer has detached by now: they all run inside calls on the
    // session, which outlives them.
    curl_library().share_cleanup(share_);
}

std::mutex& CurlShare::mutex_for(curl_lock_data data) noexcept
{
    const auto index = static_cast<std::size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    // Shared and single access both take the mutex: the data is touched for
    // moments only, and a reader-writer lock would gain nothing.
    static_cast<CurlShare*>(self)->mutex_for(data).lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self)
{
    static_cast<CurlShare*>(self)->mutex_for(data).unlock();
}

}  // namespace varnow

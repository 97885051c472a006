#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace varnow {

// The connection cache, DNS answers and TLS sessions that every transfer of one
// HTTP session reuses. Transfers on different threads reach the shared data
// through libcurl's lock callbacks, one mutex per kind of data, so that a
// thread reading DNS answers never waits for one that is handing back a
// connection.
class CurlShare {
public:
    CurlShare();  // throws RequestError when libcurl cannot make the handle
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* handle() const noexcept { return share_; }

private:
    static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* self);
    static void unlock(CURL* easy, curl_lock_data data, void* self);
    std::mutex& mutex_for(curl_lock_data data) noexcept;

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    CURLSH* share_ = nullptr;
};

}  // namespace varnow

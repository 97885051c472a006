#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnow {

// A request that did not give a usable answer: no connection, a time-out, a TLS
// failure, a redirect loop or a redirect away from https, a transfer cut short,
// or (through require_success) a status of 400 or more.
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;  // of the last response, after redirects
    std::optional<std::uint64_t> content_length;  // as the last response announced it
    // The last response's Content-Length as it was written, blanks trimmed;
    // empty when there was none, or when a transfer coding made it void.
    std::string content_length_text;
    // The last response's header fields in the order they came, names as
    // written, values with their blanks trimmed.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // raw bytes; empty for HEAD and streamed bodies
};

// The value of the first field called `name` (any case) of `response`.
std::optional<std::string> header_value(const HttpResponse& response, std::string_view name);

struct HttpSessionOptions {
    // PEM file of extra trusted roots; empty uses the system trust store.
    std::string ca_bundle;
    // Multiplies every time-out; tests shorten them, the program keeps 1.
    double timeout_scale = 1.0;
    // Redirects followed before the request counts as a loop.
    int max_redirects = 10;
};

// The one HTTP client through which every request is made, shared by all
// background threads: one transfer per call, connections, DNS answers and TLS
// sessions shared. Only https is spoken, certificates and host names are always
// verified, and nothing of our own is sent (no cookies or credentials, no
// headers but those a caller names for one request).
// Each request takes the proxy that proxy_route_for names for its address at
// its start, or none; the origin's certificate is checked through it as without.
// Each time-out bounds the connection set-up (TLS handshake included) and each
// wait for data, not the whole transfer. Closing the session ends every
// transfer in flight at its next callback.
class HttpSession {
public:
    explicit HttpSession(HttpSessionOptions options);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Follows redirects. Throws RequestError; any status is returned.
    HttpResponse get(const std::string& url, std::chrono::milliseconds timeout);
    // Stops with RequestError when `cancel` becomes true.
    HttpResponse head(
        const std::string& url, std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr);

    // GET whose body goes to `sink` piece by piece as it arrives. `on_headers`
    // runs once the last response's status and length are known, before any
    // body piece. The transfer stops with RequestError when `cancel` becomes
    // true, when `sink` throws, or when the session closes. `request_headers`
    // ("Name: value" each) go with the request, and with every redirect of it.
    // With `http1` the request goes over an HTTP/1.1 connection rather than
    // as a stream of a shared HTTP/2 one, so that requests made at once travel
    // on connections of their own.
    HttpResponse get_streamed(const std::string& url, std::chrono::milliseconds timeout,
        const std::function<void(const HttpResponse& headers)>& on_headers,
        const std::function<void(std::string_view piece)>& sink, const std::atomic<bool>* cancel = nullptr,
        const std::vector<std::string>& request_headers = {}, bool http1 = false);

    void close() noexcept;
    bool is_closed() const noexcept { return closed_.load(); }
    const HttpSessionOptions& options() const { return options_; }

private:
    struct Shared;
    HttpSessionOptions options_;
    std::atomic<bool> closed_ {false};
    Shared& shared();
    std::mutex shared_mutex_;
    std::unique_ptr<Shared> shared_;
};

// Throws RequestError naming the status and the address when `response` has a
// status of 400 or more; returns it otherwise.
const HttpResponse& require_success(const HttpResponse& response, const std::string& url);

// The body as UTF-8 text, invalid bytes replaced.
std::string body_text(const HttpResponse& response);

}  // namespace varnow

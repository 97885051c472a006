#pragma once

#include <atomic>
#include <string>

namespace varnow {

struct HttpSessionOptions {
    // PEM file of extra trusted roots; empty uses the system trust store.
    std::string ca_bundle;
};

// The one HTTP client through which every request is made, shared by all
// background threads. Closing it ends every transfer in flight.
class HttpSession {
public:
    explicit HttpSession(HttpSessionOptions options);

    void close() noexcept;
    bool is_closed() const noexcept { return closed_.load(); }
    const HttpSessionOptions& options() const { return options_; }

private:
    HttpSessionOptions options_;
    std::atomic<bool> closed_ {false};
};

}  // namespace varnow

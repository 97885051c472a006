#include "net/http_session.h"

#include "net/curl_library.h"
#include "net/curl_share.h"
#include "net/proxy_route.h"
#include "platform/ascii_text.h"
#include "versions/utf8_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#ifndef CURL_WRITEFUNC_ERROR
#define CURL_WRITEFUNC_ERROR 0xFFFFFFFF
#endif

namespace varnow {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
    void operator()(CURL* easy) const noexcept { curl_library().easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const noexcept { curl_library().multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
struct HeaderListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_library().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// The multi handles of the transfers in flight, so that close() can wake
// each one from its wait for the network at once.
class ActiveTransfers {
public:
    void add(CURLM* multi)
    {
        const std::lock_guard lock(mutex_);
        multis_.insert(multi);
    }
    void remove(CURLM* multi)
    {
        const std::lock_guard lock(mutex_);
        multis_.erase(multi);
    }
    void wake_all() noexcept
    {
        const std::lock_guard lock(mutex_);
        for (CURLM* multi : multis_) {
            curl_library().multi_wakeup(multi);
        }
    }

private:
    std::mutex mutex_;
    std::set<CURLM*> multis_;
};

std::string seconds_text(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

std::string_view trim_blanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

enum class Method { get, head };

struct TransferRequest {
    const std::string& url;
    Method method;
    std::chrono::milliseconds timeout;  // already scaled
    const std::function<void(const HttpResponse&)>* on_headers = nullptr;
    const std::function<void(std::string_view)>* sink = nullptr;  // none: the body is kept
    const std::atomic<bool>* cancel = nullptr;
    const std::vector<std::string>* headers = nullptr;
    bool http1 = false;
};

struct SessionState {
    const HttpSessionOptions& options;
    const std::atomic<bool>& closed;
    CurlShare& share;
    ActiveTransfers& active;
};

// One request from start to end. libcurl runs it through a multi handle of its
// own so that the wait for the network is cut into short slices: between two
// slices the transfer checks the wait-for-data time-out, the session's close
// and the caller's cancel flag, whether or not libcurl has anything to report.
class Transfer {
public:
    Transfer(const SessionState& session, const TransferRequest& request)
        : session_(session)
        , request_(request)
    {
    }

    HttpResponse run();

private:
    void configure(CURL* easy);
    void configure_proxy(CURL* easy);
    template <typename Value> void set(CURL* easy, CURLoption option, Value value) const
    {
        if (curl_library().easy_setopt(easy, option, value) != CURLE_OK)
            throw RequestError("Could not reach " + request_.url + ": the HTTP client lacks a required feature");
    }
    std::string failure_reason(CURLcode code) const;
    std::optional<std::string> stop_reason(Clock::time_point now) const;
    void report_headers(CURL* easy);
    [[noreturn]] void fail(CURLcode code) const;
    void note_callback_failure() noexcept;

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_request_ready(void* self, char*, char*, int, int);

    const SessionState session_;
    const TransferRequest& request_;
    CURL* easy_ = nullptr;
    ProxyRoute route_;
    HeaderList request_headers_;  // outlives the easy handle that points at it

    // Touched only on the transfer's own thread, inside libcurl's callbacks
    // or between the slices of the wait.
    bool request_sent_ = false;
    bool got_response_ = false;
    Clock::time_point last_activity_ = Clock::now();
    std::optional<std::uint64_t> content_length_;
    std::string content_length_text_;
    std::vector<std::pair<std::string, std::string>> header_fields_;
    bool chunked_ = false;
    bool headers_reported_ = false;
    std::optional<std::string> stopped_;  // why the transfer was ended early
    HttpResponse response_;
    char error_detail_[CURL_ERROR_SIZE] = {};
};

void Transfer::configure(CURL* easy)
{
    const auto& options = session_.options;
    const auto set = [&](CURLoption option, auto value) { this->set(easy, option, value); };
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_ERRORBUFFER, error_detail_);
    set(CURLOPT_SHARE, session_.share.handle());
    set(CURLOPT_NOSIGNAL, 1L);
    // Only https, for the first request and for every redirect: a plain http
    // address fails before any connection is made.
#if LIBCURL_VERSION_NUM >= 0x075500
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
    set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty()) {
        // The file names the roots that vouch for our own server. With
        // OpenSSL it takes the place of the default bundle file; builds that
        // also name a certificate folder (Debian's do) keep trusting that.
        set(CURLOPT_CAINFO, options.ca_bundle.c_str());
    }
#ifdef _WIN32
    // Windows keeps its trusted roots in the system store, not in a file.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // Connection set-up, TLS handshake included. The wait for data is bounded
    // by the transfer loop; the whole transfer is not bounded at all.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.timeout.count()));
    if (request_.http1)
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request_.method == Method::head) {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    // No user agent, cookies, credentials or encodings of our own are set:
    // libcurl sends none of them unless asked to.
    if (request_.headers != nullptr) {
        for (const std::string& header : *request_.headers) {
            curl_slist* longer = curl_library().slist_append(request_headers_.get(), header.c_str());
            if (longer == nullptr)
                throw RequestError("Could not reach " + request_.url + ": out of memory");
            request_headers_.release();
            request_headers_.reset(longer);
        }
        if (request_headers_)
            set(CURLOPT_HTTPHEADER, request_headers_.get());
    }
    configure_proxy(easy);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &Transfer::on_request_ready);
    set(CURLOPT_PREREQDATA, this);
}

void Transfer::configure_proxy(CURL* easy)
{
    // The route is chosen by our own rules alone (see choose_proxy_route): an
    // explicit proxy or "" for none, and an empty no-proxy list, keep libcurl
    // from reading the proxy variables by rules of its own.
    set(easy, CURLOPT_PROXY, route_.proxy ? route_.proxy->curl_address().c_str() : "");
    set(easy, CURLOPT_NOPROXY, "");
    if (!route_.proxy)
        return;
    // The proxy's answer to CONNECT is not the server's: it must not count
    // as a response, nor reach the callers' header fields.
    set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    set(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // Company proxies ask for NTLM or Negotiate as often as for Basic;
    // libcurl picks the safest method the proxy offers.
    if (route_.proxy->has_credentials()) {
        set(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else if (route_.signs_in_as_user) {
        // An empty user name and password: libcurl answers with the signed-in
        // user's own credentials through SSPI, and never sends a password.
        set(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
        set(easy, CURLOPT_PROXYUSERPWD, ":");
    }
}

std::optional<std::string> Transfer::stop_reason(Clock::time_point now) const
{
    if (session_.closed.load()) {
        return "Request to " + request_.url + " cancelled: the session is closed";
    }
    if (request_.cancel != nullptr && request_.cancel->load()) {
        return "Request to " + request_.url + " cancelled";
    }
    if (request_sent_ && now - last_activity_ > request_.timeout) {
        return "Request to " + request_.url + " timed out after " + seconds_text(request_.timeout)
            + " s waiting for data";
    }
    return std::nullopt;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self_ptr)
{
    auto& self = *static_cast<Transfer*>(self_ptr);
    const size_t length = size * count;
    self.last_activity_ = Clock::now();
    self.got_response_ = true;
    const std::string_view line = trim_blanks({data, length});
    if (line.starts_with("HTTP/")) {
        // A new response: what a redirect or an interim answer said is void.
        self.content_length_.reset();
        self.content_length_text_.clear();
        self.header_fields_.clear();
        self.chunked_ = false;
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    self.header_fields_.emplace_back(name, value);
    if (equals_ignoring_ascii_case(name, "Content-Length")) {
        self.content_length_text_ = value;
        std::uint64_t parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error == std::errc() && end == value.data() + value.size() && !value.empty()) {
            self.content_length_ = parsed;
        } else {
            self.content_length_.reset();
        }
    } else if (equals_ignoring_ascii_case(name, "Transfer-Encoding")) {
        self.chunked_ = true;  // any transfer coding makes the length meaningless
    }
    return length;
}

void Transfer::report_headers(CURL* easy)
{
    if (headers_reported_) {
        return;
    }
    headers_reported_ = true;
    HttpResponse headers;
    curl_library().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &headers.status);
    headers.content_length = chunked_ ? std::nullopt : content_length_;
    headers.content_length_text = chunked_ ? std::string() : content_length_text_;
    headers.headers = header_fields_;
    if (request_.on_headers != nullptr && *request_.on_headers) {
        (*request_.on_headers)(headers);
    }
}

void Transfer::note_callback_failure() noexcept
{
    try {
        throw;
    } catch (const std::exception& error) {
        stopped_ = error.what();
    } catch (...) {
        stopped_ = "Transfer from " + request_.url + " stopped by an unknown failure";
    }
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self_ptr)
{
    auto& self = *static_cast<Transfer*>(self_ptr);
    const size_t length = size * count;
    const auto now = Clock::now();
    self.last_activity_ = now;
    if (auto reason = self.stop_reason(now)) {
        self.stopped_ = std::move(reason);
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        // libcurl skips the bodies of redirects it follows, so the first body
        // byte belongs to the last response.
        self.report_headers(self.easy_);
        if (length == 0) {
            return 0;
        }
        if (self.request_.sink != nullptr) {
            (*self.request_.sink)(std::string_view(data, length));
        } else {
            self.response_.body.append(data, length);
        }
        // A slow consumer is not a silent server.
        self.last_activity_ = Clock::now();
    } catch (...) {
        self.note_callback_failure();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

int Transfer::on_request_ready(void* self_ptr, char*, char*, int, int)
{
    // The connection stands (or was reused) and the request goes out now: from
    // here on the connect time-out no longer applies and the wait for data
    // begins. Each redirect starts a new wait.
    auto& self = *static_cast<Transfer*>(self_ptr);
    self.request_sent_ = true;
    self.last_activity_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

std::string Transfer::failure_reason(CURLcode code) const
{
    // libcurl's detail may quote the proxy's address, credentials and all.
    const std::string detail = route_.proxy ? redact_proxy_credentials(error_detail_, *route_.proxy) : error_detail_;
    const std::string with_detail = detail.empty() ? std::string() : " (" + detail + ")";
    if (route_.proxy) {
        const ProxyAddress& proxy = *route_.proxy;
        long connect_status = 0;
        curl_library().easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_status);
        if (connect_status >= 300)
            return proxy_refusal_reason(proxy, connect_status, route_.signs_in_as_user);
        switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "could not find the proxy " + proxy.shown() + " that " + route_.source + " names" + with_detail;
        case CURLE_COULDNT_CONNECT:
            return "could not connect to the proxy " + proxy.shown() + " that " + route_.source + " names"
                + with_detail;
        case CURLE_OPERATION_TIMEDOUT:
            return "timed out after " + seconds_text(request_.timeout) + " s connecting through the proxy "
                + proxy.shown() + with_detail;
        default:
            break;
        }
    }
    std::string reason;
    switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
        reason = "redirect loop (more than " + std::to_string(session_.options.max_redirects) + " redirects)";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        reason = "only https addresses are allowed" + with_detail;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        reason = "timed out after " + seconds_text(request_.timeout) + " s connecting" + with_detail;
        break;
    default:
        reason = curl_library().easy_strerror(code) + with_detail;
        break;
    }
    if (route_.proxy)
        reason += " (through the proxy " + route_.proxy->shown() + ")";
    return reason;
}

void Transfer::fail(CURLcode code) const
{
    const std::string reason = failure_reason(code);
    const bool reached = got_response_ && code != CURLE_TOO_MANY_REDIRECTS && code != CURLE_UNSUPPORTED_PROTOCOL;
    throw RequestError(
        (reached ? "Transfer from " + request_.url + " failed: " : "Could not reach " + request_.url + ": ") + reason);
}

HttpResponse Transfer::run()
{
    if (auto reason = stop_reason(Clock::now())) {
        throw RequestError(*reason);
    }
    // An auto-config lookup can wait on a host that does not answer; a close
    // or a cancel ends the wait.
    route_ = proxy_route_for(request_.url, [this] { return stop_reason(Clock::now()).has_value(); });
    if (auto reason = stop_reason(Clock::now())) {
        throw RequestError(*reason);
    }
    const EasyHandle easy(curl_library().easy_init());
    const MultiHandle multi(curl_library().multi_init());
    if (!easy || !multi) {
        throw RequestError("Could not reach " + request_.url + ": out of memory");
    }
    easy_ = easy.get();
    configure(easy.get());
    if (curl_library().multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
        throw RequestError("Could not reach " + request_.url + ": the HTTP client could not start the request");
    }
    // Undone in reverse order on every way out: no more wake-ups, then the
    // easy handle leaves the multi handle before either is cleaned up.
    struct Attached {
        CURLM* multi;
        CURL* easy;
        ActiveTransfers& active;
        ~Attached()
        {
            active.remove(multi);
            curl_library().multi_remove_handle(multi, easy);
        }
    } attached {multi.get(), easy.get(), session_.active};
    session_.active.add(multi.get());

    // The slice bounds how late a time-out, a close or a cancel is noticed;
    // activity on the connection ends a slice early.
    const auto slice = std::clamp(request_.timeout / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(100));
    int running = 1;
    for (;;) {
        if (const CURLMcode code = curl_library().multi_perform(multi.get(), &running); code != CURLM_OK) {
            throw RequestError("Could not reach " + request_.url + ": " + curl_library().multi_strerror(code));
        }
        if (stopped_ || running == 0) {
            break;
        }
        if (auto reason = stop_reason(Clock::now())) {
            stopped_ = std::move(reason);
            break;
        }
        if (const CURLMcode code
            = curl_library().multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
            code != CURLM_OK) {
            throw RequestError("Could not reach " + request_.url + ": " + curl_library().multi_strerror(code));
        }
    }
    if (stopped_) {
        throw RequestError(*stopped_);
    }

    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_library().multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
            result = message->data.result;
        }
    }
    if (result != CURLE_OK) {
        fail(result);
    }
    curl_library().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response_.status);
    response_.content_length = chunked_ ? std::nullopt : content_length_;
    response_.content_length_text = chunked_ ? std::string() : content_length_text_;
    response_.headers = std::move(header_fields_);
    try {
        report_headers(easy.get());  // a streamed answer without a body
    } catch (...) {
        note_callback_failure();
        throw RequestError(*stopped_);
    }
    return std::move(response_);
}

}  // namespace

struct HttpSession::Shared {
    CurlShare share;
    ActiveTransfers active;
};

HttpSession::HttpSession(HttpSessionOptions options)
    : options_(std::move(options))
{
}

HttpSession::~HttpSession()
{
    close();
}

void HttpSession::close() noexcept
{
    closed_.store(true);
    const std::lock_guard lock(shared_mutex_);
    if (shared_) {
        shared_->active.wake_all();
    }
}

HttpSession::Shared& HttpSession::shared()
{
    // Made at the first request, so that a session costs nothing until then;
    // the library is opened first, so that close() never waits for that.
    curl_library();
    const std::lock_guard lock(shared_mutex_);
    if (!shared_) {
        shared_ = std::make_unique<Shared>();
    }
    return *shared_;
}

namespace {

std::chrono::milliseconds scaled(std::chrono::milliseconds timeout, double scale)
{
    const double ms = std::round(static_cast<double>(timeout.count()) * scale);
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(ms)));
}

}  // namespace

HttpResponse HttpSession::get(const std::string& url, std::chrono::milliseconds timeout)
{
    const TransferRequest request {url, Method::get, scaled(timeout, options_.timeout_scale)};
    Shared& shared_data = shared();
    return Transfer({options_, closed_, shared_data.share, shared_data.active}, request).run();
}

HttpResponse HttpSession::head(
    const std::string& url, std::chrono::milliseconds timeout, const std::atomic<bool>* cancel)
{
    const TransferRequest request {
        url, Method::head, scaled(timeout, options_.timeout_scale), nullptr, nullptr, cancel};
    Shared& shared_data = shared();
    return Transfer({options_, closed_, shared_data.share, shared_data.active}, request).run();
}

HttpResponse HttpSession::get_streamed(const std::string& url, std::chrono::milliseconds timeout,
    const std::function<void(const HttpResponse& headers)>& on_headers,
    const std::function<void(std::string_view piece)>& sink, const std::atomic<bool>* cancel,
    const std::vector<std::string>& request_headers, bool http1)
{
    const TransferRequest request {
        url, Method::get, scaled(timeout, options_.timeout_scale), &on_headers, &sink, cancel, &request_headers, http1};
    Shared& shared_data = shared();
    return Transfer({options_, closed_, shared_data.share, shared_data.active}, request).run();
}

const HttpResponse& require_success(const HttpResponse& response, const std::string& url)
{
    if (response.status >= 400) {
        throw RequestError("Server returned " + std::to_string(response.status) + " for " + url);
    }
    return response;
}

std::optional<std::string> header_value(const HttpResponse& response, std::string_view name)
{
    for (const auto& [field, value] : response.headers)
        if (equals_ignoring_ascii_case(field, name))
            return value;
    return std::nullopt;
}

std::string body_text(const HttpResponse& response)
{
    return decode_utf8_lossy(response.body);
}

}  // namespace varnow

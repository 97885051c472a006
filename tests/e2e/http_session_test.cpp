// The HTTP session against real loopback servers: nginx for ordinary answers
// and tests/e2e/fault_server.py for the misbehaving ones.

#include "net/http_session.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace varnow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Four seconds, the status probe's time-out, become 200 ms.
constexpr double kShortScale = 0.05;
// Bounds that only catch a hang: every request below ends far sooner.
constexpr auto kHangBound = 15s;

// Options for a session that accepts certificates signed by the tests' own authority. `scale`
// shrinks the time-outs passed to requests: with 0.05, a request that asks for 4 s gives up after
// 0.2 s.
HttpSessionOptions trusting(double scale = 1.0)
{
    HttpSessionOptions options;
    options.ca_bundle = test::ca_bundle();
    options.timeout_scale = scale;
    return options;
}

// The two parts are joined as they are, so `path` brings its own leading slash and any query
// string.
std::string faults(const std::string& path)
{
    return test::faults_base() + path;
}

// Leaves an idle connection to the fault server in the session's cache, so
// that the next request is sent at once: a short time-out then measures only
// the server's silence, never how long a busy machine takes for a handshake.
void connect_ahead(HttpSession& session)
{
    // ASSERT_EQ leaves the enclosing function with a bare return, so this helper has to return
    // void.
    ASSERT_EQ(session.get(faults("/ok"), 20s).status, 200);
}

// The message of the RequestError that `request` throws; fails the test when
// it throws nothing.
template <typename Request> std::string request_error(Request&& request)
{
    // Only RequestError is caught. Any other exception type passes through and fails the calling
    // test, so a matching message also proves the type.
    try {
        request();
    } catch (const RequestError& error) {
        return error.what();
    }
    // This failure is not fatal: the caller goes on with an empty message, and its own comparisons
    // then fail too.
    ADD_FAILURE() << "no RequestError";
    return {};
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    // Parent folders that already exist are no error, so tests can write nested paths straight
    // into a fresh site folder.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before a request asks for it.
    std::ofstream(path, std::ios::binary) << content;
}

// A loopback TCP socket that listens but never accepts, so a test can tell
// whether anybody tried to connect to it.
class Listener {
public:
    // The port stays zero in the address, which makes the system pick a free one; getsockname then
    // reads back which one it was. Once listen has succeeded, the system completes TCP handshakes
    // by itself and queues the connections, though nobody accepts them.
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // Takes one waiting connection off the queue, so each call uses up one contact.
    bool was_contacted() const
    {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
            return true;
        }
        // Only an empty queue means that nobody came. Any other error counts as contact, so a
        // broken or closed listener fails the test rather than passing for silence.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    // Resetting the descriptor to -1 lets a test close early, with the destructor's second call
    // doing nothing.
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(HttpSession, GetsAndHeadsAFileFromNginx)
{
    test::SiteDir site;
    const std::string content = "first line\nsecond line\n";
    write_file(site.path() / "status.txt", content);
    HttpSession session(trusting());

    const HttpResponse got = session.get(site.base() + "/status.txt", 4s);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, content);
    EXPECT_EQ(got.content_length, content.size());

    const HttpResponse headed = session.head(site.base() + "/status.txt", 6s);
    EXPECT_EQ(headed.status, 200);
    EXPECT_EQ(headed.body, "");
    // The answer to HEAD announces the length of the file although it carries no body.
    EXPECT_EQ(headed.content_length, content.size());
}

TEST(HttpSession, ReturnsTheStatusOfTheLastResponse)
{
    struct Case {
        const char* path;
        bool head;
        long status;
        const char* body;
    };
    // The /redirect rows expect the target's 200 and body, not the redirect's own status. The
    // /no-head rows ask for one path by both methods: the 405 must come back as an ordinary
    // response, and GET still gets the body.
    const Case cases[] = {
        {"/ok", false, 200, "ok\n"},
        {"/redirect", false, 200, "ok\n"},
        {"/redirect", true, 200, ""},
        {"/no-head", true, 405, ""},
        {"/no-head", false, 200, "body\n"},
        {"/status.txt", false, 503, "unavailable\n"},
        {"/missing", false, 404, "not found\n"},
    };
    HttpSession session(trusting());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.head ? "HEAD " : "GET ") + c.path);
        const std::string url = faults(c.path);
        const HttpResponse response = c.head ? session.head(url, 6s) : session.get(url, 8s);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        // Error statuses do not make get or head throw; require_success is what turns them into a
        // RequestError, for example "Server returned 404 for " followed by the address.
        if (c.status >= 400) {
            const std::string message = request_error([&] { require_success(response, url); });
            EXPECT_EQ(message, "Server returned " + std::to_string(c.status) + " for " + url);
        } else {
            // Comparing addresses shows that require_success hands back the very object it was
            // given, not a copy.
            EXPECT_EQ(&require_success(response, url), &response);
        }
    }
}

TEST(HttpSession, NginxRedirectReportsTheLengthOfTheFinalAnswerOnly)
{
    // nginx answers a folder asked for without its slash with a 301 that has
    // a length of its own, and the listing that follows with none.
    test::SiteDir site;
    write_file(site.path() / "downloads" / "varnow-engine" / "1.0.zip", "zip");
    HttpSession session(trusting());
    const HttpResponse response = session.get(site.base() + "/downloads/varnow-engine", 8s);
    EXPECT_EQ(response.status, 200);
    // A length here would have been left over from the 301.
    EXPECT_EQ(response.content_length, std::nullopt);
    EXPECT_NE(response.body.find("1.0.zip"), std::string::npos);
}

TEST(HttpSession, FailuresNameTheAddressAndTheReason)
{
    // "Transfer from" says the answer had begun: headers and part of the body
    // had arrived when the connection broke.
    struct Case {
        const char* path;
        const char* before_url;
        const char* after_url;
    };
    // The 200 ms passed below appear as "0.2 s" in the messages, since this session does not scale
    // its time-outs.
    const Case cases[] = {
        {"/stall-headers", "Request to ", " timed out after 0.2 s waiting for data"},
        {"/stall-body", "Request to ", " timed out after 0.2 s waiting for data"},
        {"/reset-body", "Transfer from ", " failed: Failure when receiving data from the peer"},
        {"/short-body", "Transfer from ", " failed: Transferred a partial file"},
        {"/loop", "Could not reach ", ": redirect loop (more than 10 redirects)"},
        {"/to-http", "Could not reach ", ": only https addresses are allowed"},
    };
    HttpSession session(trusting());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Done again for each case, because the failure before it may have cost the session its
        // cached connection.
        connect_ahead(session);
        const std::string url = faults(c.path);
        const auto start = Clock::now();
        const std::string message = request_error([&] { session.get(url, 200ms); });
        EXPECT_LT(Clock::now() - start, kHangBound);
        // rfind with position 0 looks only at the start, so it returns 0 when the message begins
        // with the expected text and npos otherwise. Further detail after that text is allowed.
        EXPECT_EQ(message.rfind(c.before_url + url + c.after_url, 0), 0u) << message;
    }
}

TEST(HttpSession, ReusesConnections)
{
    HttpSession session(trusting());
    // The two requests run one after the other, so the first connection is idle again when the
    // second request needs one.
    const std::string first = session.get(faults("/peer-port"), 8s).body;
    const std::string second = session.get(faults("/peer-port"), 8s).body;
    // Two empty bodies would also be equal and prove nothing.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

TEST(HttpSession, RefusedConnectionIsARequestError)
{
    // Borrows a free port and gives it up again, so that nothing listens there. With the listener
    // still open, the TCP connection would succeed and the request would time out instead of being
    // refused.
    Listener closed_port;
    const int port = closed_port.port();
    closed_port.close();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/status.txt";
    HttpSession session(trusting());
    const std::string message = request_error([&] { session.get(url, 4s); });
    EXPECT_EQ(message.rfind("Could not reach " + url + ": Couldn't connect to server", 0), 0u) << message;
}

TEST(HttpSession, TheTimeOutBoundsTheTlsHandshake)
{
    // The listener's system completes the TCP handshake, but nobody ever
    // answers the client's TLS greeting.
    Listener listener;
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/status.txt";
    // The 4 s below shrink to 4 × 0.05 = 0.2 s, the figure the message must show. A stalled
    // handshake is reported as "connecting", not as "waiting for data".
    HttpSession session(trusting(kShortScale));
    const auto start = Clock::now();
    const std::string message = request_error([&] { session.get(url, 4s); });
    EXPECT_LT(Clock::now() - start, kHangBound);
    EXPECT_EQ(message.rfind("Could not reach " + url + ": timed out after 0.2 s connecting", 0), 0u) << message;
}

TEST(HttpSession, PlainHttpIsRefusedBeforeConnecting)
{
    Listener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/status.txt";
    HttpSession session(trusting());
    const std::string message = request_error([&] { session.get(url, 4s); });
    EXPECT_NE(message.find("only https addresses are allowed"), std::string::npos) << message;
    // The message alone would not show that the refusal came first; the empty queue does.
    EXPECT_FALSE(listener.was_contacted());
}

TEST(HttpSession, CertificatesAreVerified)
{
    struct Case {
        const char* name;
        bool trust_our_ca;
        std::string url;
        const char* reason;
    };
    const std::string port = std::to_string(test::server_port("faults.port"));
    const Case cases[] = {
        {"unknown authority, nginx", false, test::nginx_base() + "/", "certificate"},
        {"unknown authority, fault server", false, faults("/ok"), "certificate"},
        // The fault server's second address is not on its certificate.
        {"another host", true, "https://127.0.0.2:" + port + "/ok", "127.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own session, so no connection made under other trust settings can be
        // reused. Default options do not name the tests' authority, which makes both servers'
        // certificates unknown.
        HttpSession session(c.trust_our_ca ? trusting() : HttpSessionOptions {});
        const std::string message = request_error([&] { session.get(c.url, 4s); });
        EXPECT_EQ(message.rfind("Could not reach " + c.url + ": SSL", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // The same server by a name on its certificate is fine.
    HttpSession session(trusting());
    EXPECT_EQ(session.get(faults("/ok"), 4s).status, 200);
}

TEST(HttpSession, SendsNoHeadersOfItsOwn)
{
    HttpSession session(trusting());
    const HttpResponse response = session.get(faults("/echo-headers"), 4s);
    ASSERT_EQ(response.status, 200);
    std::vector<std::string> names;
    std::istringstream lines(response.body);
    for (std::string line; std::getline(lines, line);) {
        // The first colon ends the name, so a value with a colon of its own, such as a host with a
        // port, does no harm. Lines without one are skipped.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Header names ignore case, so they are compared in lower case. The parameter is unsigned
        // because tolower is undefined for negative char values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    // Host is what HTTP/1.1 requires, Accept the client library's neutral default.
    EXPECT_NE(std::find(names.begin(), names.end(), "host"), names.end()) << response.body;
    // Any further header, such as a User-Agent, fails here. The check for Host above keeps an
    // empty list from passing this loop unnoticed.
    for (const std::string& name : names)
        EXPECT_TRUE(name == "host" || name == "accept") << name;
}

TEST(HttpSession, TheTimeOutBoundsEachWaitNotTheWholeTransfer)
{
    // 40 bytes 50 ms apart take 2 s, twice the time-out.
    HttpSession session(trusting());
    connect_ahead(session);
    const auto timeout = 1s;
    const auto start = Clock::now();
    const HttpResponse response = session.get(faults("/trickle?count=40&interval_ms=50"), timeout);
    // Proves that the transfer really outlived its time-out; otherwise the success below would say
    // nothing about it.
    EXPECT_GT(Clock::now() - start, timeout);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::string(40, 't'));
}

TEST(HttpSession, StreamsTheBodyAfterTheHeadersOfTheLastResponse)
{
    test::SiteDir site;
    // Running numbers ("0,1,2,") up to about 3 MB: the text does not simply repeat, so a lost or
    // swapped piece changes the result.
    std::string content;
    for (int i = 0; content.size() < 3'000'000; ++i)
        content += std::to_string(i) + ',';
    write_file(site.path() / "downloads" / "varnow-engine" / "1.0.zip", content);

    struct Case {
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {site.base() + "/downloads/varnow-engine/1.0.zip", content},
        {faults("/redirect"), "ok\n"},
    };
    HttpSession session(trusting());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<HttpResponse> headers;
        std::string received;
        const HttpResponse response = session.get_streamed(
            c.url, 20s,
            [&](const HttpResponse& h) {
                // The header callback must run before the first piece of the body.
                EXPECT_TRUE(received.empty());
                headers.push_back(h);
            },
            [&](std::string_view piece) {
                // Exactly one set of headers by now: for /redirect, the headers of the redirect
                // itself must not have been passed on.
                EXPECT_EQ(headers.size(), 1u);
                received += piece;
            });
        // Fatal, because headers[0] is read next.
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].status, 200);
        EXPECT_EQ(headers[0].content_length, c.body.size());
        EXPECT_EQ(response.status, 200);
        // The body went to the sink alone; the returned response keeps no second copy.
        EXPECT_EQ(response.body, "");
        // Written as a plain truth check so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(received == c.body);
    }
}

TEST(HttpSession, AFailingSinkEndsTheTransferWithItsMessage)
{
    HttpSession session(trusting());
    const std::string message = request_error([&] {
        session.get_streamed(
            faults("/ok"), 20s, [](const HttpResponse&) {},
            [](std::string_view) { throw std::runtime_error("Install cancelled."); });
    });
    // The sink throws a runtime_error, and request_error catches only RequestError, so the session
    // must have converted it. The text has to arrive unchanged, with no address or prefix added.
    EXPECT_EQ(message, "Install cancelled.");
}

// Starts a streamed GET of the stalling body on another thread with a long
// time-out and waits until its headers have arrived, so that the transfer is
// certainly in flight; `stop` then ends it.
void expect_stalled_transfer_ends(
    HttpSession& session, const std::atomic<bool>* cancel, const std::function<void()>& stop, const std::string& reason)
{
    // A promise can be set only once, so this also relies on the header callback running a single
    // time.
    std::promise<void> headers_arrived;
    // Declared after the promise and therefore destroyed first. The destructor of a future from
    // std::async waits for its thread, so even when an assertion below returns early, the thread
    // never uses a promise that is gone.
    auto outcome = std::async(std::launch::async, [&] {
        return request_error([&] {
            session.get_streamed(
                faults("/stall-body"), 60s, [&](const HttpResponse&) { headers_arrived.set_value(); },
                [](std::string_view) {}, cancel);
        });
    });
    ASSERT_EQ(headers_arrived.get_future().wait_for(kHangBound), std::future_status::ready);
    const auto start = Clock::now();
    stop();
    ASSERT_EQ(outcome.wait_for(kHangBound), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, kHangBound);
    const std::string message = outcome.get();
    EXPECT_NE(message.find(reason), std::string::npos) << message;
}

TEST(HttpSession, CancelFlagEndsAStreamedTransfer)
{
    HttpSession session(trusting());
    // The session gets only a pointer to this flag, so it must outlive the transfer; the helper
    // does not return before the transfer's thread has ended.
    std::atomic<bool> cancel {false};
    expect_stalled_transfer_ends(
        session, &cancel, [&] { cancel = true; }, "Request to " + faults("/stall-body") + " cancelled");
    // Only that transfer ended; the session goes on.
    EXPECT_EQ(session.get(faults("/ok"), 4s).status, 200);
}

TEST(HttpSession, CloseEndsTransfersInFlightAndRefusesLaterOnes)
{
    HttpSession session(trusting());
    // Without a cancel flag, close is the only thing that can end the transfer. It is called from
    // this thread while the other one is still inside get_streamed.
    expect_stalled_transfer_ends(
        session, nullptr, [&] { session.close(); }, "the session is closed");
    EXPECT_TRUE(session.is_closed());

    Listener listener;
    const std::string message
        = request_error([&] { session.get("https://127.0.0.1:" + std::to_string(listener.port()) + "/", 4s); });
    EXPECT_NE(message.find("the session is closed"), std::string::npos) << message;
    // A closed session refuses the request itself, before any connection is tried.
    EXPECT_FALSE(listener.was_contacted());
}

TEST(HttpSession, ServesManyThreadsAtOnce)
{
    test::SiteDir site;
    write_file(site.path() / "status.txt", "online\n");
    HttpSession session(trusting());
    constexpr int kThreads = 8;
    constexpr int kRequests = 12;
    std::vector<std::future<int>> workers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it while the threads run. The rest is shared by
        // reference, and `workers` is declared last, so its futures wait for the threads before
        // the session and the site go away.
        workers.push_back(std::async(std::launch::async, [&, t] {
            int good = 0;
            for (int i = 0; i < kRequests; ++i) {
                // Even threads start with nginx and odd ones with the fault server, then each
                // alternates. Thread 0 asks nginx for i = 0, 2, 4 and so on, 6 of its 12 requests,
                // so both servers are in use at the same time.
                const bool from_nginx = (t + i) % 2 == 0;
                const HttpResponse response
                    = from_nginx ? session.get(site.base() + "/status.txt", 8s) : session.get(faults("/redirect"), 8s);
                // Adds 1 only when status and body both fit, so an answer handed to the wrong
                // thread lowers the count.
                good += response.status == 200 && response.body == (from_nginx ? "online\n" : "ok\n");
            }
            return good;
        }));
    }
    for (auto& worker : workers)
        EXPECT_EQ(worker.get(), kRequests);
}

TEST(HttpSession, BodyTextReplacesInvalidUtf8)
{
    HttpSession session(trusting());
    const HttpResponse response = session.get(faults("/invalid-utf8"), 8s);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. Two stand side by side in
    // the middle and one ends the text, so neighbouring ones are not merged and invalid input at
    // the very end is not dropped.
    EXPECT_EQ(body_text(response), "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
}

}  // namespace
}  // namespace varnow

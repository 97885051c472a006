/*
 * Opens the launcher window against a site folder served by the test server and checks what a
 * refresh does to the online flag, the version list, the placeholder labels, the dialogs and
 * config.json. The tests write the site's files with serve, start the window, run the event loop
 * until the first probe's cycle is applied, then read widgets, dialogs and captured stdout.
 * server_setup reads base and ca when called, so a test that changes them must do so before
 * opening the window. settle ends a stdout capture, so one must be running whenever it is called.
 */
#include "support/demo_engine.h"
#include "support/test_servers.h"
#include "support/window_fixture.h"

#include "storage/launcher_config.h"
#include "support/window_probe.h"
#include "ui/scrollable_frame.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::test::wait_until;
using varnow::test::write_file;

namespace {

// A port on which nothing listens: bound, read, then released.
int closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    // sin_port stays 0 from the initialisation above, which makes bind pick a free port;
    // getsockname then reads back which one it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port comes back in network byte order, while the URL built from it needs the host's
    // number.
    return ntohs(address.sin_port);
}

// Counts the times config.json is replaced or written in `folder` from its
// construction on.
class ConfigWrites {
public:
    // Non-blocking, so that count() returns once the queue is empty instead of waiting for another
    // event.
    explicit ConfigWrites(const fs::path& folder)
        : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(_fd, 0);
        // IN_MOVED_TO reports a file renamed into place and IN_CLOSE_WRITE one written directly. A
        // temporary file that is written and then renamed closes under its own name, so the name
        // check in count() keeps that replacement at one.
        EXPECT_GE(::inotify_add_watch(_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    ConfigWrites(const ConfigWrites&) = delete;
    ConfigWrites& operator=(const ConfigWrites&) = delete;
    ~ConfigWrites() { ::close(_fd); }

    // Drains the queued events into the running total, so a second call returns everything since
    // construction, not just what is new.
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(_fd, buffer, sizeof buffer);
            // An empty queue ends here with -1, since the descriptor does not block.
            if (got <= 0)
                return _count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The name is padded with NULs up to len, so it is read as a C string; an event
                // without a name has len 0.
                if (event->len > 0 && std::string(event->name) == "config.json")
                    ++_count;
                // Records vary in length: a 16-byte header plus the padded name. "config.json"
                // with its NUL takes 12 bytes, padded to 16, so the next record starts 32 bytes
                // on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int _fd;
    int _count = 0;
};

// The window against a site of its own on the test server.
class ServerRefreshTest : public varnow::test::WindowTest {
protected:
    varnow::test::SiteDir site;
    // Members initialise in declaration order, so site has to stay above base.
    std::string base = site.base();
    std::string ca = varnow::test::ca_bundle();

    varnow::LauncherSetup server_setup() const
    {
        varnow::LauncherSetup s = setup();
        s.server_base = base;
        s.ca_bundle = ca;
        s.timeout_scale = 1.0;  // none of these tests waits for a time-out
        return s;
    }

    void serve(const std::string& relative, const std::string& body) { write_file(site.path() / relative, body); }

    // Starts the window and lets the event loop run until the first probe's
    // refresh cycle has happened; returns what stdout carried meanwhile.
    std::string start_and_await_probe()
    {
        ::testing::internal::CaptureStdout();
        // The capture is already running, so output from the window's construction is part of the
        // returned text too.
        open_window(server_setup());
        EXPECT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
        return settle();
    }

    // Runs the event loop until the status line stops saying work is under way.
    std::string settle()
    {
        // The fetch posts its log lines before its result, so they have run by then.
        EXPECT_TRUE(wait_until([&] { return !ui().engine_status->text().endsWith(QStringLiteral("…")); }));
        return ::testing::internal::GetCapturedStdout();
    }

    // The version box's entries in display order, so comparisons check the sorting as well.
    QStringList entries() const
    {
        QStringList list;
        for (int i = 0; i < ui().engine_version_combo->count(); ++i)
            list.push_back(ui().engine_version_combo->itemText(i));
        return list;
    }
};

TEST_F(ServerRefreshTest, StatusTextsDecideTheOnlineFlag)
{
    // The first text has leading blanks, capitals and words around the one that matters, and still
    // counts as offline.
    const std::vector<std::pair<std::string, OnlineState>> cases = {
        {"  Server OFFLINE for maintenance\n", OnlineState::offline},
        {"online\n", OnlineState::online},
        {"", OnlineState::online},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        serve("status.txt", text);
        start_and_await_probe();
        EXPECT_EQ(run()._is_online->load(), expected);
        EXPECT_EQ(ui().install_btn->isEnabled(), expected == OnlineState::online);
        EXPECT_TRUE(ui().check_updates_btn->isEnabled());
    }
}

TEST_F(ServerRefreshTest, OfflineShowsPlaceholdersEveryTimeAndWarnsOncePerRun)
{
    serve("status.txt", "offline");
    start_and_await_probe();
    EXPECT_EQ(varnow::test::label_texts(ui().engine_changelog_list),
        std::vector<QString> {QStringLiteral("Offline — changelog unavailable")});
    EXPECT_EQ(
        varnow::test::label_texts(ui().news), std::vector<QString> {QStringLiteral("Offline — news unavailable")});
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "warning");
    EXPECT_EQ(dialogs->shown[0].text,
        QStringLiteral("You appear to be offline (or Varnow servers are unreachable).\n"
                       "Downloads and changelogs may not work."));

    // Going online first makes the next offline answer a real change of state rather than a
    // repeat.
    serve("status.txt", "online");
    serve("downloads/varnow-engine/versions.txt", "1.0\n");
    window->refresh_status();
    ASSERT_TRUE(wait_until([&] { return run()._is_online->load() == OnlineState::online; }));
    serve("status.txt", "offline");
    // Overwrites the news, so the wait below can only end when the second offline refresh has
    // rendered the placeholder again.
    steps()._render_news_placeholders(QStringLiteral("something else"));
    window->refresh_status();
    ASSERT_TRUE(wait_until([&] {
        return varnow::test::label_texts(ui().news)
            == std::vector<QString> {QStringLiteral("Offline — news unavailable")};
    }));
    EXPECT_EQ(dialogs->shown.size(), 1u) << "the warning is shown once per run";
}

TEST_F(ServerRefreshTest, FailedRequestsMeanOffline)
{
    // The site itself says online, so the untrusted certificate case can only come out offline
    // because the request failed.
    serve("status.txt", "online");
    const std::string faults_port = varnow::test::faults_base().substr(std::string("https://127.0.0.1:").size());
    struct Case {
        const char* name;
        std::string base;
        std::string ca;
    };
    const std::vector<Case> cases = {
        {"404: no status text", site.base() + "/missing", varnow::test::ca_bundle()},
        {"503", varnow::test::faults_base(), varnow::test::ca_bundle()},
        {"refused connection", "https://127.0.0.1:" + std::to_string(closed_port()), varnow::test::ca_bundle()},
        {"untrusted certificate", site.base(), ""},
        {"certificate for another host", "https://127.0.0.2:" + faults_port, varnow::test::ca_bundle()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base = c.base;
        ca = c.ca;
        start_and_await_probe();
        EXPECT_EQ(run()._is_online->load(), OnlineState::offline);
        EXPECT_FALSE(ui().install_btn->isEnabled());
    }
}

TEST_F(ServerRefreshTest, OnlineServerVersionsJoinTheInstalledOnes)
{
    serve("status.txt", "online");
    // The comment line is skipped, the quotes and the leading v are stripped, which leaves 1.0,
    // 1.1 and 2.0.
    serve("downloads/varnow-engine/versions.txt", "# catalogue\n1.0\n\"1.1\"\nv2.0\n");
    fs::create_directories(data_dir / "engines" / "0.5");
    varnow::LauncherConfig seeded;
    // 0.9 is neither on the server nor installed, so the refresh must drop it from the list and
    // the saved configuration.
    seeded.known_versions = {"0.9"};
    seeded.save(setup().storage);

    std::string log = start_and_await_probe();
    // Counts the server's three versions only; the box below has four entries because the
    // installed 0.5 joins them.
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("3 version(s) available"));
    EXPECT_EQ(entries(),
        (QStringList {QStringLiteral("2.0"), QStringLiteral("1.1"), QStringLiteral("1.0"), QStringLiteral("0.5")}));
    EXPECT_EQ(varnow::LauncherConfig::load(setup().storage).known_versions,
        (std::vector<std::string> {"2.0", "1.1", "1.0", "0.5"}));
    EXPECT_EQ(log.find("fallback"), std::string::npos) << log;
}

// One refresh changes the known versions, sorts them and selects one: all of it
// reaches config.json in one write, and a refresh that finds what the file
// already holds writes nothing. Counted from the end of the window's
// construction, whose own write is a step of its start.
TEST_F(ServerRefreshTest, AStartUpRefreshWritesTheConfigurationOnceAndNotAtAllWhenNothingChanged)
{
    serve("status.txt", "online");
    serve("downloads/varnow-engine/versions.txt", "1.0\n1.1\n");
    fs::create_directories(data_dir / "engines" / "0.5");
    // This first start saves 1.0, 1.1 and the installed 0.5, the state the first case is compared
    // with.
    start_and_await_probe();
    destroy_window();

    // Each case starts from what the one before it saved. Adding 2.0 writes once, the same list
    // writes nothing, another order sorts to the same list and writes nothing, and 1.0 alone drops
    // 2.0 and 1.1, which writes once.
    const struct {
        const char* catalogue;
        int writes;
    } cases[] = {
        {"1.0\n1.1\n2.0\n", 1},
        {"1.0\n1.1\n2.0\n", 0},
        {"2.0\n1.0\n1.1\n", 0},
        {"1.0\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catalogue);
        serve("downloads/varnow-engine/versions.txt", c.catalogue);
        ::testing::internal::CaptureStdout();
        open_window(server_setup());
        // Must be created before the wait below, which lets the refresh run; a later watch would
        // miss its write.
        ConfigWrites writes(data_dir);
        EXPECT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
        settle();
        drain_events();
        EXPECT_EQ(writes.count(), c.writes);
        destroy_window();
    }
    EXPECT_EQ(varnow::LauncherConfig::load(setup().storage).known_versions, (std::vector<std::string> {"1.0", "0.5"}));
}

TEST_F(ServerRefreshTest, AMissingVersionsTxtFallsBackToTheDirectoryListing)
{
    serve("status.txt", "online");
    serve("downloads/varnow-engine/1.0.zip", "zip");
    serve("downloads/varnow-engine/1.1.zip", "zip");
    // Only the zip names become versions, so this file must not raise the count of two.
    serve("downloads/varnow-engine/notes.txt", "not a version");
    std::string log = start_and_await_probe();
    EXPECT_NE(log.find("versions.txt unavailable; used directory parsing fallback.\n"), std::string::npos) << log;
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("2 version(s) available"));
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("1.1"), QStringLiteral("1.0")}));
}

TEST_F(ServerRefreshTest, BothCataloguesFailingNamesTheFirstError)
{
    serve("status.txt", "online");
    std::string log = start_and_await_probe();
    const std::string expected = "Could not load online versions: ";
    const auto at = log.find(expected);
    ASSERT_NE(at, std::string::npos) << log;
    // Takes the one log line, from the prefix up to its newline, so that the checks below cannot
    // match text elsewhere in the log.
    const std::string error = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(error.find("versions.txt"), std::string::npos) << error;
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("No versions found"));
    EXPECT_TRUE(dialogs->shown.empty()) << "the silent refresh shows no box";

    ::testing::internal::CaptureStdout();
    // With false the same failure also opens a box. settle ended the earlier capture, hence the
    // new one above.
    window->refresh_versions_online(false);
    settle();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text,
        QStringLiteral("No online versions were found (versions.txt was empty or unavailable)."));
}

TEST_F(ServerRefreshTest, ACommentOnlyCatalogueIsEmptyWithoutFallback)
{
    serve("status.txt", "online");
    serve("downloads/varnow-engine/versions.txt", "# nothing yet\n");
    // The directory fallback would find this archive, so an empty list shows that a catalogue
    // which was read but names no version is final.
    serve("downloads/varnow-engine/1.0.zip", "zip");
    std::string log = start_and_await_probe();
    EXPECT_EQ(log.find("fallback"), std::string::npos) << log;
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("No versions found"));
    EXPECT_EQ(entries(), QStringList {QStringLiteral("(none)")});
}

TEST_F(ServerRefreshTest, OfflineRefreshesWarnOnlyWhenAsked)
{
    serve("status.txt", "offline");
    start_and_await_probe();
    // Removes the warning from the start, so that the checks below see only what the two direct
    // calls show.
    dialogs->shown.clear();
    window->refresh_versions_online(true);
    // Checked without running the event loop: when offline is already known, the call answers
    // before it returns.
    EXPECT_TRUE(dialogs->shown.empty());
    window->refresh_versions_online(false);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Offline detected. Cannot fetch online versions."));
}

}  // namespace

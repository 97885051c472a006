/*
 * Tests the launcher's window inside the test process, from its first start to what happens after
 * it is closed. The tests build the window on temporary folders, compare config.json byte for
 * byte, read internal state through run() and ui(), and call handlers through steps(). Work posted
 * by other threads runs only when drain_events turns the event loop, so a test decides when it
 * happens. Message boxes are collected in dialogs and can be counted.
 */
#include "support/window_fixture.h"

#include "app/background.h"
#include "storage/launcher_config.h"
#include "support/window_probe.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QThread>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

namespace fs = std::filesystem;
using varnow::LauncherConfig;
using varnow::OnlineState;
using varnow::test::read_file;
using varnow::test::write_file;

namespace {

// What a launcher that knows no versions writes: two-space indentation and no newline at the end.
// The tests compare it whole, so a change of format shows here.
constexpr const char* DEFAULT_CONFIG
    = "{\n  \"active_version\": null,\n  \"known_versions\": [],\n  \"version_executables\": {}\n}";

class LauncherWindowTest : public varnow::test::WindowTest { };

TEST_F(LauncherWindowTest, FirstStartCreatesTheFoldersAndWritesTheConfiguration)
{
    open_window();
    EXPECT_TRUE(fs::is_directory(data_dir / "engines"));
    EXPECT_EQ(read_file(data_dir / "config.json"), DEFAULT_CONFIG);
    EXPECT_FALSE(fs::exists(root / "workspace" / "data"));
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(LauncherWindowTest, WindowHasItsTitleFixedSizeAndInitialState)
{
    open_window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Varnow Launcher"));
    EXPECT_EQ(window->size(), QSize(980, 560));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window must not be resizable";
    EXPECT_TRUE(varnow::PREFERRED_FONT_FAMILIES.contains(run()._font_family));
    EXPECT_EQ(run()._is_online->load(), OnlineState::undetermined);
    EXPECT_FALSE(run()._download_thread.has_value());
    EXPECT_FALSE(run()._stop_flag->load());
    EXPECT_FALSE(run()._update_notified_this_run);
    EXPECT_FALSE(run()._offline_notified_this_run);
    EXPECT_TRUE(run()._did_initial_version_select) << "the constructor makes the first fill";
    EXPECT_TRUE(run()._running_procs.empty());
    EXPECT_FALSE(run().session->is_closed());
    ASSERT_NE(ui().version_label, nullptr);
    // The version is written out, so it has to be changed here whenever the label's version
    // changes.
    EXPECT_EQ(ui().version_label->text(), QStringLiteral("v0.0.12"));
    EXPECT_EQ(ui().version_label->textFormat(), Qt::PlainText);
}

TEST_F(LauncherWindowTest, EveryStartRewritesTheConfigurationFromWhatItCouldRead)
{
    struct Case {
        const char* name;
        std::string seeded;
        std::string written;
    };
    // The first four end in the default: the 1.0 after the byte-order mark is not kept, and
    // members of the wrong type come out empty. The last drops the unknown member, keeps the
    // non-ASCII letters unescaped, and keeps 2.0 although this test installs no engine for it.
    const std::vector<Case> cases = {
        {"unchanged file", DEFAULT_CONFIG, DEFAULT_CONFIG},
        {"byte-order mark", std::string("\xEF\xBB\xBF") + "{\"active_version\": \"1.0\"}", DEFAULT_CONFIG},
        {"broken JSON", "{\"active_version\": ", DEFAULT_CONFIG},
        {"wrong shapes", "{\"known_versions\": {\"a\": 1}, \"version_executables\": [1]}", DEFAULT_CONFIG},
        {"unknown member and non-ASCII path",
            "{\"other\": true, \"active_version\": \"2.0\", \"known_versions\": [\"2.0\"],"
            " \"version_executables\": {\"2.0\": \"C:\\\\Spiele\\\\Größe\\\\VarnowEngine.exe\"}}",
            "{\n  \"active_version\": \"2.0\",\n  \"known_versions\": [\n    \"2.0\"\n  ],\n"
            "  \"version_executables\": {\n    \"2.0\": \"C:\\\\Spiele\\\\Größe\\\\VarnowEngine.exe\"\n  }\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(data_dir / "config.json", c.seeded);
        auto window = make_window();
        EXPECT_EQ(read_file(data_dir / "config.json"), c.written);
    }
}

TEST_F(LauncherWindowTest, ConfigurationIsWrittenOnlyWhenItsBytesWouldChange)
{
    // A replacement is a new file: its identity tells a write from none.
    const auto file_identity = [&] {
        struct stat info { };
        EXPECT_EQ(::stat((data_dir / "config.json").c_str(), &info), 0);
        // Writing in place would keep the inode, so the test compares the bytes as well.
        return info.st_ino;
    };
    // The seed has the exact layout the launcher writes; other spacing would make the first start
    // rewrite it.
    const std::string seeded = "{\n  \"active_version\": \"2.0\",\n  \"known_versions\": [\n    \"2.0\",\n    \"1.0\"\n"
                               "  ],\n  \"version_executables\": {}\n}";
    write_file(data_dir / "config.json", seeded);
    const auto seeded_file = file_identity();

    open_window();
    steps()._refresh_versions();
    steps()._on_version_selected();
    EXPECT_EQ(file_identity(), seeded_file) << "a start and refreshes that change nothing write nothing";
    EXPECT_EQ(read_file(data_dir / "config.json"), seeded);

    // 1.0 can be chosen because the seed lists it in known_versions. The handler is then called
    // directly, and the configuration is loaded again to see that the choice reached the disk.
    ui().engine_version_combo->setCurrentText(QStringLiteral("1.0"));
    steps()._on_version_selected();
    EXPECT_NE(file_identity(), seeded_file) << "a change is written";
    EXPECT_EQ(LauncherConfig::load(setup().storage).active_version, "1.0");
}

TEST_F(LauncherWindowTest, StartUpFailuresNameThePathAndTheReason)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // The path the message must contain. It is the folder that could not be made, not always
        // the file in its way: in the first case a file at appdata blocks the folder below it.
        fs::path named;
    };
    const std::vector<Case> cases = {
        {"data folder blocked by a file", [&] { write_file(root / "appdata", "x"); },
            root / "appdata" / "Varnow Launcher"},
        {"engines folder blocked by a file", [&] { write_file(data_dir / "engines", "x"); }, data_dir / "engines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that each case fails for its own reason.
        fs::remove_all(root / "appdata");
        c.prepare();
        try {
            make_window();
            ADD_FAILURE() << "start-up must fail";
        } catch (const std::system_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.named.string()), std::string::npos) << what;
            EXPECT_NE(what.find(e.code().message()), std::string::npos) << what;
        }
    }
}

TEST_F(LauncherWindowTest, AConfigurationThatCannotBeReplacedIsToldAndTheWindowStarts)
{
    // A folder standing where the file belongs makes the replacement fail with EISDIR, and its
    // content shows later whether the launcher deleted it.
    fs::create_directories(data_dir / "config.json" / "inside");
    open_window();
    drain_events();
    const auto warnings = dialogs->of_kind("warning");
    ASSERT_EQ(warnings.size(), 1U);
    const std::string text = warnings.front().text.toStdString();
    EXPECT_TRUE(text.starts_with("The launcher's settings could not be saved; changes last until it closes.\n\n"))
        << text;
    EXPECT_NE(text.find((data_dir / "config.json").string()), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(EISDIR)), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(data_dir / "config.json" / "inside")) << "what stood there stays";
}

TEST_F(LauncherWindowTest, PostsRunOnTheUiThreadAndAFailingPostEndsOnlyItself)
{
    open_window();
    auto poster = window->ui_poster();
    std::vector<int> order;
    bool on_ui_thread = false;
    // The middle post throws and the last must still run, which gives 1, 2. The posts run in this
    // thread after the join, so order needs no lock.
    std::thread worker([&] {
        poster->post([&] { order.push_back(1); });
        poster->post([] { throw std::runtime_error("posted failure"); });
        poster->post([&] {
            order.push_back(2);
            on_ui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "posts run from the event loop, not in the worker";
    drain_events();
    EXPECT_EQ(order, (std::vector<int> {1, 2}));
    EXPECT_TRUE(on_ui_thread);
}

TEST_F(LauncherWindowTest, CloseStopsDownloadsClosesTheSessionAndDropsLaterPosts)
{
    open_window();
    // These copies outlive the window, which is gone by the end of the test.
    auto poster = window->ui_poster();
    auto stop_flag = run()._stop_flag;
    auto session = run().session;
    bool ran = false;
    poster->post([&] { ran = true; });  // queued before the close, must not run after it

    window->close();
    EXPECT_TRUE(stop_flag->load());
    EXPECT_TRUE(session->is_closed());
    EXPECT_FALSE(poster->post([&] { ran = true; }));
    drain_events();
    EXPECT_TRUE(window.isNull()) << "closing destroys the window";
    EXPECT_FALSE(ran);
}

TEST_F(LauncherWindowTest, WorkerThatOutlivesTheWindowPostsIntoNothing)
{
    open_window();
    std::promise<void> release;
    std::promise<bool> posted;
    bool ran = false;
    // share() makes the future copyable, and with it the task. The worker holds the poster but not
    // the window, and posts only after the test has seen the window destroyed.
    auto handle = varnow::start_background(
        "test worker", [poster = window->ui_poster(), go = release.get_future().share(), &posted, &ran]() mutable {
            go.wait();
            posted.set_value(poster->post([&ran] { ran = true; }));
        });
    EXPECT_TRUE(handle.is_alive());
    steps()._on_close();
    drain_events();
    ASSERT_TRUE(window.isNull());

    release.set_value();
    // get() waits until the worker has tried to post, so anything queued by mistake would run in
    // the drain below and show in ran.
    EXPECT_FALSE(posted.get_future().get());
    drain_events();
    EXPECT_FALSE(ran);
}

}  // namespace

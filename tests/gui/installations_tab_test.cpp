/*
 * Checks what the Installations tab lists, when it reads the engines folder again, and what a
 * removal changes or refuses to change. A test lays out version folders, usually with install(),
 * records them with seed() where the configuration matters, and then calls open_installations() to
 * bring the tab to the front. Rows appear at once with a placeholder for the disk use, and the
 * sizes follow through the event loop: rows() gives what shows now, settled_rows() waits for the
 * sizes. Removals go through press_remove(), a mouse click whose question is answered by
 * dialogs->answer_yes, so that has to be set first. The outcome is read from the disk, the saved
 * configuration and the widgets.
 */
#include "support/demo_engine.h"
#include "support/window_fixture.h"

#include "app/background.h"
#include "engine/engine_install.h"
#include "platform/child_process.h"
#include "storage/launcher_config.h"
#include "support/window_probe.h"
#include "ui/installations_list.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <csignal>
#include <future>
#include <utility>

namespace fs = std::filesystem;
using varnow::InstallationsList;
using varnow::LauncherConfig;
using varnow::test::install_demo_engine;
using varnow::test::process_alive;
using varnow::test::started_pid;
using varnow::test::wait_until;
using varnow::test::write_file;

namespace {

using Row = std::pair<std::string, std::string>;  // version, disk use

// The Installations tab of a real window over a data folder the tests fill.
class InstallationsTabTest : public varnow::test::WindowTest {
protected:
    fs::path engines = data_dir / "engines";

    // Kills demo engines that a test left running, for instance because an assertion ended it
    // early. The process is looked up through the version's folder, so this comes before the
    // fixture's own teardown. Only the versions named here are covered: a test that launches
    // another one has to add it.
    void TearDown() override
    {
        for (const char* version : {"1.0", "2.0"}) {
            if (auto pid = started_pid(engines / version); pid && process_alive(*pid))
                ::kill(static_cast<pid_t>(*pid), SIGKILL);
        }
        WindowTest::TearDown();
    }

    // An engine that the launcher knows by its executable, as after an install.
    void install(const std::string& version, std::size_t extra_bytes = 0)
    {
        // These two bytes count towards the disk use, so a version without extra bytes shows "2
        // bytes". The file is no program that could run; tests that launch use
        // install_demo_engine() instead.
        write_file(engines / version / "VarnowEngine.exe", "MZ");
        if (extra_bytes > 0)
            write_file(engines / version / "data" / "pak0", std::string(extra_bytes, 'x'));
        write_file(manifest(version), "{}");
    }

    // The ending is appended to the string because a version contains dots: replace_extension()
    // would turn 1.0 into 1.json. The file lies outside the engines folder and so adds nothing to
    // the disk use.
    fs::path manifest(const std::string& version) const { return data_dir / "manifests" / (version + ".json"); }

    // Stores an executable only for versions whose file is already there, so install() has to come
    // first. The others are merely known, as from the catalogue.
    void seed(const std::vector<std::string>& known)
    {
        LauncherConfig config;
        config.known_versions = known;
        for (const std::string& version : known) {
            if (fs::exists(engines / version / "VarnowEngine.exe"))
                config.version_executables.set(version, (engines / version / "VarnowEngine.exe").string());
        }
        config.save(setup().storage);
    }

    LauncherConfig saved() const { return LauncherConfig::load(setup().storage); }

    void show_tab(const QString& title)
    {
        QTabWidget* tabs = ui().settings_tabs;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == title)
                tabs->setCurrentIndex(i);
        }
        // Catches a title that no tab has, for which the loop changes nothing. A failure here ends
        // only this function, not the test that called it.
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), title);
    }

    void open_installations()
    {
        open_window();
        // The window has to be shown and the settings view be the current one before the tab is
        // chosen: button() accepts visible buttons only, and the list is read again when its tab
        // comes into view.
        window->show();
        steps()._set_main_view(QStringLiteral("settings"));
        show_tab(QStringLiteral("Installations"));
    }

    InstallationsList& list() const { return *ui().installations; }

    std::vector<QFrame*> cards() const
    {
        std::vector<QFrame*> found;
        const auto* rows = list().findChild<varnow::ScrollableFrame*>();
        // QLabel derives from QFrame, so the search also returns labels that lie directly in the
        // body, such as the text of an empty list. The role property picks out the cards, and the
        // direct-children option keeps frames inside a card from being counted.
        for (QFrame* frame : rows->body()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
            if (frame->property("role").toString() == QStringLiteral("list_card"))
                found.push_back(frame);
        }
        return found;
    }

    std::vector<Row> rows() const
    {
        std::vector<Row> found;
        for (QFrame* card : cards()) {
            const auto labels = card->findChildren<QLabel*>();
            // Not an ASSERT, as that cannot be used in a function that returns a value. A card
            // with another number of labels is reported and left out. The order of the two labels
            // decides which is taken as version and which as size.
            EXPECT_EQ(labels.size(), 2);
            if (labels.size() == 2)
                found.emplace_back(labels[0]->text().toStdString(), labels[1]->text().toStdString());
        }
        return found;
    }

    // True for an empty list too, so settled_rows() does not wait when nothing is installed.
    bool sizes_known() const
    {
        for (const auto& [version, size] : rows()) {
            if (size == InstallationsList::DISK_USE_PENDING.toStdString())
                return false;
        }
        return true;
    }

    std::vector<Row> settled_rows() const
    {
        EXPECT_TRUE(wait_until([&] { return sizes_known(); })) << "the disk use never arrived";
        return rows();
    }

    // Searches by accessible name because the Remove buttons all carry the same text. Returns null
    // after recording a failure that does not end the test, so callers have to check the result.
    QPushButton* button(const QString& accessible_name) const
    {
        for (QPushButton* found : list().findChildren<QPushButton*>()) {
            if (found->accessibleName() == accessible_name && found->isVisible())
                return found;
        }
        ADD_FAILURE() << "no button " << accessible_name.toStdString();
        return nullptr;
    }

    // The click is handled before this returns, including the question and its answer. Deleting
    // the files may go on in the background after that.
    void press_remove(const std::string& version) const
    {
        if (QPushButton* remove = button(QStringLiteral("Remove ") + QString::fromStdString(version)))
            QTest::mouseClick(remove, Qt::LeftButton);
    }

    std::optional<std::string> selected() const { return steps()._selected_version(); }
};

TEST_F(InstallationsTabTest, ListsTheInstalledVersionsNewestFirstWithTheirDiskUse)
{
    // Together with the two bytes of the executable this makes 1536 bytes, shown as 1.5 KiB; the
    // next version comes to exactly 2 MiB.
    install("1.2", 1536 - 2);
    install("10.0", 2 * 1024 * 1024 - 2);
    // An empty folder still counts as an installed version, with 0 bytes. The plain file and the
    // version inside the .unpack staging folder must not be listed.
    fs::create_directories(engines / "9.0");
    write_file(engines / "notes.txt", "not a version");
    write_file(engines / ".unpack" / "extract" / "3.0" / "pak0", "half an install");

    open_installations();
    ASSERT_NE(ui().open_installs_btn, nullptr);
    EXPECT_TRUE(ui().open_installs_btn->isVisible());
    // Has to be compared before anything lets the event loop run, or sizes could already have
    // replaced the placeholders. The order is by number: 10.0 stands before 9.0.
    const std::vector<Row> pending {{"10.0", "…"}, {"9.0", "…"}, {"1.2", "…"}};
    EXPECT_EQ(rows(), pending) << "the walk's answers only come through the event loop";

    const std::vector<Row> expected {{"10.0", "2.0 MiB"}, {"9.0", "0 bytes"}, {"1.2", "1.5 KiB"}};
    EXPECT_EQ(settled_rows(), expected);

    for (const char* action : {"Remove 10.0", "Remove 9.0", "Remove 1.2"}) {
        QPushButton* found = button(QString::fromLatin1(action));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->text(), QStringLiteral("Remove"));
        EXPECT_TRUE(found->focusPolicy() & Qt::TabFocus) << action << " is out of the keyboard's reach";
    }
    EXPECT_EQ(cards().front()->accessibleName(), QStringLiteral("Version 10.0"));

    const QDir screenshots(QStringLiteral(VARNOW_SCREENSHOT_DIR));
    // save() does not create folders, so the target folder is made first.
    ASSERT_TRUE(screenshots.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(window->grab().save(screenshots.filePath(QStringLiteral("installations_tab.png"))));
}

TEST_F(InstallationsTabTest, NoVersionsSaySoAndTheListFollowsTheFolderEachTimeTheTabIsShown)
{
    open_installations();
    EXPECT_EQ(rows(), std::vector<Row> {});
    EXPECT_EQ(varnow::test::label_texts(list().findChild<varnow::ScrollableFrame*>()),
        std::vector<QString> {QStringLiteral("No engine versions are installed.")});

    // The folder changes behind the window's back. Coming back from another tab reads it again:
    // 100 bytes of data and 2 of the executable give 102.
    install("2.0", 100);
    show_tab(QStringLiteral("Updates"));
    show_tab(QStringLiteral("Installations"));
    EXPECT_EQ(settled_rows(), (std::vector<Row> {{"2.0", "102 bytes"}}));

    fs::remove_all(engines / "2.0");
    // The other way to hide the tab: the settings view is left while the tab stays chosen within
    // it. Returning has to read the folder again as well.
    steps()._set_main_view(QStringLiteral("news"));
    steps()._set_main_view(QStringLiteral("settings"));
    EXPECT_EQ(rows(), std::vector<Row> {});
}

TEST_F(InstallationsTabTest, TheListFollowsAnInstallsEnd)
{
    open_installations();
    install("3.0");
    // Reports a finished install directly, with no download before it. The tab stays in view
    // throughout, so the new row comes from the install's end and not from showing the tab again.
    steps()._finish_install("3.0", varnow::EngineInstalled {engines / "3.0", engines / "3.0" / "VarnowEngine.exe"});
    EXPECT_EQ(settled_rows(), (std::vector<Row> {{"3.0", "2 bytes"}}));
}

TEST_F(InstallationsTabTest, ADeclinedRemovalChangesNothing)
{
    install("1.0");
    install("2.0");
    seed({"2.0", "1.0"});
    open_installations();
    const std::vector<Row> before = settled_rows();
    // The whole configuration is kept for comparison, so a change to any field that takes part in
    // its equality would be noticed.
    const LauncherConfig config_before = saved();

    dialogs->answer_yes = false;
    press_remove("1.0");
    ASSERT_EQ(dialogs->of_kind("question").size(), 1u);
    EXPECT_EQ(dialogs->of_kind("question")[0].text,
        QStringLiteral("Remove Varnow Engine 1.0? Its folder and everything in it will be deleted."));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "VarnowEngine.exe"));
    EXPECT_TRUE(fs::exists(manifest("1.0")));
    EXPECT_EQ(saved(), config_before);
    EXPECT_EQ(rows(), before);
}

TEST_F(InstallationsTabTest, AConfirmedRemovalTakesTheFolderTheRecordAndTheExecutableAway)
{
    install("1.0", 5000);
    install("2.0");
    seed({"2.0", "1.0"});
    open_installations();
    // Waits for the first sizes, so that the sizes awaited after the removal belong to the new
    // list.
    settled_rows();
    ASSERT_EQ(selected(), "2.0");

    dialogs->answer_yes = true;
    press_remove("1.0");
    EXPECT_EQ(dialogs->of_kind("question").size(), 1u);
    EXPECT_EQ(dialogs->of_kind("error").size(), 0u);
    EXPECT_FALSE(fs::exists(engines / "1.0")) << "out of the engines folder before the deletion ends";
    EXPECT_FALSE(fs::exists(manifest("1.0")));
    EXPECT_TRUE(fs::exists(manifest("2.0")));
    EXPECT_EQ(saved().version_executables.find("1.0"), nullptr);
    EXPECT_NE(saved().version_executables.find("2.0"), nullptr);
    EXPECT_EQ(settled_rows(), (std::vector<Row> {{"2.0", "2 bytes"}}));
    // The version's folder is first moved into .unpack and deleted there in the background. The
    // disappearance of .unpack is the sign that this has ended.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(engines / ".unpack"); })) << "the deletion never ended";

    // Still known from the catalogue, it can be installed again, and nothing
    // makes it look installed.
    EXPECT_EQ(selected(), "2.0");
    // Index 1 puts it right after 2.0: the removal takes the executable from the configuration but
    // leaves the version among the known ones.
    ASSERT_EQ(ui().engine_version_combo->findText(QStringLiteral("1.0")), 1);
    ui().engine_version_combo->setCurrentText(QStringLiteral("1.0"));
    steps()._on_version_selected();
    EXPECT_EQ(ui().path_value->text(), QStringLiteral("—"));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Install"));
    EXPECT_FALSE(ui().launch_btn->isEnabled());
}

// Removing the selected version moves the selection on as a refill does when
// the selected version is gone: not to the remembered active version, which
// is the removed one, but to the newest other entry, whether installed or only
// known from the catalogue.
TEST_F(InstallationsTabTest, RemovingTheSelectedVersionSelectsTheNewestOther)
{
    // In the second case 3.0 is known but not installed; it is still chosen over the installed
    // 1.0, so no executable shows and the launch is off. In the third case the removal of 1.0
    // moves the selection up to 2.0. An executable is given as the end of its path, since the data
    // folder in front of it varies.
    const struct {
        std::vector<std::string> known;
        std::vector<std::string> installed;
        std::string removed;
        std::string then_selected;
        QString executable;
    } cases[] = {
        {{"2.0", "1.0"}, {"2.0", "1.0"}, "2.0", "1.0", QStringLiteral("1.0/VarnowEngine.exe")},
        {{"3.0", "2.0", "1.0"}, {"2.0", "1.0"}, "2.0", "3.0", QStringLiteral("—")},
        {{"2.0", "1.0"}, {"2.0", "1.0"}, "1.0", "2.0", QStringLiteral("2.0/VarnowEngine.exe")},
        {{"2.0"}, {"2.0"}, "2.0", "2.0", QStringLiteral("—")},  // nothing else to choose
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("removing " + c.removed);
        // Clears the folders and the configuration of the case before, so that each case starts
        // from its own state.
        fs::remove_all(data_dir);
        for (const std::string& version : c.installed)
            install(version);
        seed(c.known);
        open_installations();
        // The first fill selects the newest known version, which is not the one to remove in the
        // second and third cases, so it is picked explicitly.
        ui().engine_version_combo->setCurrentText(QString::fromStdString(c.removed));
        steps()._on_version_selected();
        ASSERT_EQ(selected(), c.removed);

        dialogs->answer_yes = true;
        press_remove(c.removed);
        EXPECT_EQ(selected(), c.then_selected);
        EXPECT_EQ(saved().active_version, c.then_selected);
        const QString path = ui().path_value->text();
        if (c.executable == QStringLiteral("—"))
            EXPECT_EQ(path, c.executable);
        else
            EXPECT_TRUE(path.endsWith(c.executable)) << path.toStdString();
        EXPECT_EQ(ui().launch_btn->isEnabled(), c.executable != QStringLiteral("—"));
        // Lets the deletion end before the window is destroyed and the next case clears the same
        // folders.
        EXPECT_TRUE(wait_until([&] { return !fs::exists(engines / ".unpack"); }));
        destroy_window();
    }
}

TEST_F(InstallationsTabTest, ARunningEngineIsNotRemoved)
{
    install_demo_engine(engines / "1.0");
    open_installations();
    window->launch_active();
    // The engine is a separate process and needs a moment to start. The removal is tried only once
    // its process id can be found.
    ASSERT_TRUE(wait_until([&] { return started_pid(engines / "1.0").has_value(); }));

    dialogs->answer_yes = true;
    press_remove("1.0");
    ASSERT_EQ(dialogs->of_kind("info").size(), 1u);
    EXPECT_EQ(dialogs->of_kind("info")[0].text, QStringLiteral("Version 1.0 is running. Stop it before removing it."));
    // The running engine is noticed before the question is put, so the prepared "yes" is never
    // used.
    EXPECT_EQ(dialogs->of_kind("question").size(), 0u);
    EXPECT_TRUE(fs::exists(engines / "1.0" / "VarnowEngine.exe"));
    EXPECT_NE(saved().version_executables.find("1.0"), nullptr);

    // Once it has ended, it goes.
    varnow::test::stop_demo_engine(engines / "1.0");
    // The process may have ended before the launcher takes note of it. As long as it is still in
    // _running_procs, the removal would be refused again.
    ASSERT_TRUE(wait_until([&] { return run()._running_procs.empty(); }));
    press_remove("1.0");
    EXPECT_FALSE(fs::exists(engines / "1.0"));
}

TEST_F(InstallationsTabTest, NothingIsRemovedWhileADownloadRuns)
{
    install("1.0");
    open_installations();
    // The background thread waits on this promise, so to the launcher a download is in progress
    // for as long as the test wants. share() gives a future that can be copied, and with it the
    // lambda.
    std::promise<void> release;
    run()._download_thread
        = varnow::start_background("A held download", [held = release.get_future().share()] { held.wait(); });

    dialogs->answer_yes = true;
    press_remove("1.0");
    // The click has been dealt with by now, so the thread may end. The last check waits until it
    // has, before the fixture is torn down.
    release.set_value();
    ASSERT_EQ(dialogs->of_kind("info").size(), 1u);
    EXPECT_EQ(dialogs->of_kind("info")[0].text,
        QStringLiteral("A download is in progress. Remove versions once it has ended."));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "VarnowEngine.exe"));
    ASSERT_TRUE(wait_until([&] { return !run()._download_thread->is_alive(); }));
}

TEST_F(InstallationsTabTest, AFolderThatCannotBeMovedStaysInstalledAndTheFailureIsShown)
{
    install("1.0");
    seed({"1.0"});
    // A file where the staging folder goes: the version cannot be moved there.
    write_file(engines / ".unpack", "in the way");
    open_installations();
    settled_rows();

    dialogs->answer_yes = true;
    press_remove("1.0");
    ASSERT_EQ(dialogs->of_kind("error").size(), 1u);
    EXPECT_TRUE(dialogs->of_kind("error")[0].text.startsWith(QStringLiteral("Could not remove Varnow Engine 1.0.\n\n")))
        << dialogs->of_kind("error")[0].text.toStdString();
    // The move is what fails, and a failed move leaves everything else alone: the manifest, the
    // stored executable and the selection are as before, so the version can still be launched.
    EXPECT_TRUE(fs::exists(engines / "1.0" / "VarnowEngine.exe"));
    EXPECT_TRUE(fs::exists(manifest("1.0")));
    EXPECT_NE(saved().version_executables.find("1.0"), nullptr);
    EXPECT_EQ(selected(), "1.0");
    EXPECT_TRUE(ui().launch_btn->isEnabled());
    EXPECT_EQ(settled_rows(), (std::vector<Row> {{"1.0", "2 bytes"}}));
}

}  // namespace

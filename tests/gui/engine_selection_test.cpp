/*
 * Checks that the version selector, the path and active labels, the buttons and the saved
 * configuration agree as engine versions are known, installed or picked. A test first puts its
 * state on disk, with seed() or as folders under engines, and then calls open_window(), which
 * fills the selector from it. From there it acts through pick(), the window's launch and stop
 * calls, or a changed config_state followed by _refresh_versions(). Results are read from two
 * sides: the widgets, and saved(), which loads the configuration from storage again. The last test
 * makes saves fail by limiting how large a file the process may write.
 */
#include "support/demo_engine.h"
#include "support/window_fixture.h"

#include "storage/launcher_config.h"
#include "support/window_probe.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace fs = std::filesystem;
using varnow::LauncherConfig;
using varnow::test::read_file;
using varnow::test::write_file;

namespace {

class EngineSelectionTest : public varnow::test::WindowTest {
protected:
    fs::path engines = data_dir / "engines";

    // Saves a fresh configuration in place of the stored one, so it has to run before
    // open_window() to have an effect on the first fill. The paths in executables are stored
    // without a check that they exist, which lets a test remember a file that is gone.
    void seed(const std::vector<std::string>& known, std::optional<std::string> active,
        std::vector<std::pair<std::string, std::string>> executables = {})
    {
        LauncherConfig config;
        config.known_versions = known;
        config.active_version = std::move(active);
        for (auto& [version, path] : executables)
            config.version_executables.set(version, path);
        config.save(setup().storage);
    }

    // Loads anew on each call and returns a temporary, so use what find() gives on it within the
    // same expression.
    LauncherConfig saved() const { return LauncherConfig::load(setup().storage); }

    QStringList entries() const
    {
        QStringList list;
        for (int i = 0; i < ui().engine_version_combo->count(); ++i)
            list.push_back(ui().engine_version_combo->itemText(i));
        return list;
    }

    // As the user picking an entry of the selector.
    void pick(const QString& version) const
    {
        // Qt emits activated() for a choice made by the user but not for setCurrentText(), so the
        // handler is called by hand afterwards.
        ui().engine_version_combo->setCurrentText(version);
        steps()._on_version_selected();
    }
};

TEST_F(EngineSelectionTest, NothingKnownShowsNoneAndKeepsTheRememberedActiveVersion)
{
    seed({}, "3.0");
    open_window();
    EXPECT_EQ(entries(), QStringList {QStringLiteral("(none)")});
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("(none)"));
    EXPECT_EQ(ui().active_value->text(), QStringLiteral("—"));
    EXPECT_EQ(ui().path_value->text(), QStringLiteral("—"));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Install"));
    EXPECT_FALSE(ui().launch_btn->isEnabled());
    // "(none)" is only a text in the selector: it counts as no selection and does not replace the
    // remembered version, which a later fill may still need.
    EXPECT_EQ(saved().active_version, "3.0");
    EXPECT_EQ(steps()._selected_version(), std::nullopt);
}

TEST_F(EngineSelectionTest, FirstFillSelectsTheNewestAndRemembersIt)
{
    // The versions are given oldest first and the older one is active, so neither the stored order
    // nor the remembered version can lead to 2.0 by chance.
    seed({"1.0", "2.0"}, "1.0");
    open_window();
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("2.0"));
    EXPECT_EQ(ui().active_value->text(), QStringLiteral("2.0"));
    EXPECT_EQ(saved().active_version, "2.0");
}

TEST_F(EngineSelectionTest, LaterFillsKeepTheUsersChoiceWhileItIsListed)
{
    seed({"1.0", "2.0"}, std::nullopt);
    open_window();
    pick(QStringLiteral("1.0"));
    EXPECT_EQ(saved().active_version, "1.0");

    // Changes the list in memory only. 1.0 is no longer the newest but is still listed, so it
    // stays selected; in the next list it is missing, and the newest, 3.0, takes over.
    run().config_state.known_versions = {"3.0", "1.0"};
    steps()._refresh_versions();
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("1.0"));

    run().config_state.known_versions = {"3.0", "2.5"};
    steps()._refresh_versions();
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("3.0"));
}

// With nothing selected, a later fill looks for the remembered active version first and falls back
// to the newest. The first fill differs: it takes the newest even if another version is
// remembered.
TEST_F(EngineSelectionTest, LaterFillPrefersTheRememberedActiveVersionWhenNothingIsSelected)
{
    seed({}, "1.5");
    open_window();
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("(none)"));
    run().config_state.known_versions = {"2.0", "1.5"};
    steps()._refresh_versions();
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("1.5"));

    // The empty list brings the selector back to no selection. 9.9 is then not among the new
    // entries, so the fill ends at 2.0.
    run().config_state.active_version = "9.9";
    run().config_state.known_versions = {};
    steps()._refresh_versions();
    run().config_state.known_versions = {"2.0", "1.0"};
    steps()._refresh_versions();
    EXPECT_EQ(ui().engine_version_combo->currentText(), QStringLiteral("2.0"));
}

TEST_F(EngineSelectionTest, RememberedAndInstalledVersionsMergeNewestFirst)
{
    // 1.0 is both remembered and on disk and must appear once; 1.5 is found only on disk and is
    // sorted in between; the plain file is passed over. The merged list is also saved.
    seed({"2.0", "1.0"}, std::nullopt);
    fs::create_directories(engines / "1.0");
    fs::create_directories(engines / "1.5");
    write_file(engines / "notes.txt", "not a version");
    open_window();
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("2.0"), QStringLiteral("1.5"), QStringLiteral("1.0")}));
    EXPECT_EQ(saved().known_versions, (std::vector<std::string> {"2.0", "1.5", "1.0"}));
}

TEST_F(EngineSelectionTest, AFolderThatIsNotAVersionIsListedAndRanksFirst)
{
    // Numbers are compared by value, so 10.2 comes before 9.1, although as text it would come
    // after. A name that is no version goes ahead of both and is therefore what the first fill
    // selects.
    fs::create_directories(engines / "backup");
    fs::create_directories(engines / "10.2");
    fs::create_directories(engines / "9.1");
    open_window();
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("backup"), QStringLiteral("10.2"), QStringLiteral("9.1")}));
    EXPECT_EQ(steps()._selected_version(), "backup");
}

TEST_F(EngineSelectionTest, SelectingAnInstalledVersionFindsAndRemembersItsExecutable)
{
    // The executable lies one folder below the version's own, so the search has to descend. The
    // uninstaller beside it is also an .exe and must not be chosen. No configuration is seeded:
    // the folder alone makes 1.0 known.
    const fs::path exe = varnow::test::install_demo_engine(engines / "1.0" / "bin");
    write_file(engines / "1.0" / "unins000.exe", "uninstaller");
    open_window();
    EXPECT_EQ(ui().path_value->text(), QString::fromStdString(exe.string()));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Update"));
    EXPECT_EQ(ui().launch_btn->text(), QStringLiteral("Launch"));
    EXPECT_TRUE(ui().launch_btn->isEnabled());
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(saved().version_executables.find("1.0"), nullptr);
    EXPECT_EQ(*saved().version_executables.find("1.0"), exe.string());
}

TEST_F(EngineSelectionTest, AVersionWithoutCandidatesHasNoExecutableAndNothingIsStored)
{
    // An installer ends in .exe but does not count as an engine, so the version is listed and
    // active while it has no path and cannot be launched.
    write_file(engines / "1.0" / "Setup.exe", "installer");
    write_file(engines / "1.0" / "readme.txt", "text");
    open_window();
    EXPECT_EQ(ui().active_value->text(), QStringLiteral("1.0"));
    EXPECT_EQ(ui().path_value->text(), QStringLiteral("—"));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Install"));
    EXPECT_FALSE(ui().launch_btn->isEnabled());
    EXPECT_EQ(saved().version_executables.find("1.0"), nullptr);
}

TEST_F(EngineSelectionTest, ARememberedExecutableThatHasGoneStillCountsButCannotLaunch)
{
    const fs::path gone = engines / "1.0" / "VarnowEngine.exe";
    // This engine would turn up if the version's folder were searched. The remembered path wins
    // without a look at the disk, so the window shows it and offers the launch; that the file is
    // missing comes out only when launching.
    varnow::test::install_demo_engine(engines / "1.0" / "other", "Game.exe");
    seed({"1.0"}, "1.0", {{"1.0", gone.string()}});
    open_window();
    EXPECT_EQ(ui().path_value->text(), QString::fromStdString(gone.string()));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Update"));
    EXPECT_TRUE(ui().launch_btn->isEnabled());

    window->launch_active();
    ASSERT_EQ(dialogs->of_kind("error").size(), 1u);
    EXPECT_EQ(dialogs->of_kind("error")[0].text,
        QStringLiteral("Executable not found for this version.\n"
                       "Install it first, or ensure the extracted folder contains a .exe."));
    EXPECT_TRUE(platform->started.empty()) << "no search is made for a remembered executable";
    EXPECT_EQ(*saved().version_executables.find("1.0"), gone.string());
}

TEST_F(EngineSelectionTest, OperationsThatNeedAVersionAskForOneFirst)
{
    open_window();
    // Both calls stop at the missing selection, before anything reaches the platform.
    window->launch_active();
    window->stop_active();
    ASSERT_EQ(dialogs->of_kind("info").size(), 2u);
    for (const auto& shown : dialogs->of_kind("info"))
        EXPECT_EQ(shown.text, QStringLiteral("Select a version first."));
    EXPECT_TRUE(platform->started.empty());
    EXPECT_TRUE(platform->taskkills.empty());
}

TEST_F(EngineSelectionTest, SelectionsOfUnsafeNamesDoNotSearchOutsideTheEnginesFolder)
{
    // Joined to the engines folder, "../elsewhere" leads to this very engine, so a path would show
    // up if the name were used as it is. The entry stays selectable, but no search is made for it.
    varnow::test::install_demo_engine(data_dir / "elsewhere");
    seed({"../elsewhere"}, std::nullopt);
    open_window();
    EXPECT_EQ(steps()._selected_version(), "../elsewhere");
    EXPECT_EQ(ui().path_value->text(), QStringLiteral("—"));
    EXPECT_EQ(saved().version_executables.find("../elsewhere"), nullptr);
}

// While it lives, no file of this process may grow past a few bytes: writes
// beyond fail with EFBIG, also for root, whom permissions would not stop.
class TinyFileSizeLimit {
public:
    TinyFileSizeLimit()
    {
        // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, so
        // that a write past it returns EFBIG instead.
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit tiny = previous_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        tiny.rlim_cur = 8;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0) << std::strerror(errno);
    }
    ~TinyFileSizeLimit()
    {
        // The limit goes back before the signal handler: the other way round, a write in between
        // could end the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still relies on them.
    TinyFileSizeLimit(const TinyFileSizeLimit&) = delete;
    TinyFileSizeLimit& operator=(const TinyFileSizeLimit&) = delete;

private:
    rlimit previous_ {};
    void (*previous_signal_)(int) = SIG_DFL;
};

TEST_F(EngineSelectionTest, AFailedSaveIsShownOnceWithPathAndReasonAndThePreviousFileStays)
{
    const QString notice
        = QStringLiteral("The launcher's settings could not be saved; changes last until it closes.\n\n");
    // Gives what follows the fixed opening, the path and the reason, for each warning box that
    // begins with it; other warnings are left out.
    const auto notices = [&] {
        std::vector<std::string> texts;
        for (const auto& box : dialogs->of_kind("warning")) {
            if (box.text.startsWith(notice))
                texts.push_back(box.text.mid(notice.size()).toStdString());
        }
        return texts;
    };
    seed({"1.0", "2.0"}, "1.0");
    open_window();
    const fs::path config = data_dir / "config.json";
    const std::string before = read_file(config);
    // The first fill has already moved the active version from 1.0 to 2.0 and saved it, so this is
    // the state that the failed saves must leave in the file.
    ASSERT_EQ(saved().active_version, "2.0");

    {
        const TinyFileSizeLimit full;
        // Two picks and a refill under the limit make up one run of failures. The last pick
        // returns to 2.0, so window and file agree again once the limit is lifted.
        pick(QStringLiteral("1.0"));
        pick(QStringLiteral("2.0"));
        steps()._refresh_versions();
        drain_events();
    }
    ASSERT_EQ(notices().size(), 1U) << "one notice for a run of failures";
    EXPECT_NE(notices()[0].find(data_dir.string()), std::string::npos) << notices()[0];
    EXPECT_NE(notices()[0].find(std::strerror(EFBIG)), std::string::npos) << notices()[0];
    EXPECT_EQ(read_file(config), before) << "the previous file stays";
    EXPECT_EQ(ui().active_value->text(), QStringLiteral("2.0")) << "the window goes on";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"config.json", "engines"})) << "no half-written file is left";

    // A save that works ends the run; the next failure is told again.
    pick(QStringLiteral("1.0"));
    drain_events();
    EXPECT_EQ(saved().active_version, "1.0");
    {
        const TinyFileSizeLimit full;
        pick(QStringLiteral("2.0"));
        drain_events();
    }
    EXPECT_EQ(notices().size(), 2U);
    // The file keeps 1.0 from the save that worked, not the 2.0 picked under the limit.
    EXPECT_EQ(saved().active_version, "1.0");
}

}  // namespace

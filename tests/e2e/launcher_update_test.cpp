/*
 * Drives the launcher window through its own update, from the check of the server's catalogue to
 * the start of the updater, with dialogs and platform calls recorded. A test opens the window with
 * start(), then makes its window calls inside logged_while(), which waits for the background
 * threads and hands back the printed lines. The checks read those lines, the recordings, the
 * server's access log and the files on disk. A window pointer that has become null is the sign of
 * a hand-off, so a further update needs start() again.
 */
#include "support/test_servers.h"
#include "support/wait_until.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "support/zip_builder.h"

#include "app/background.h"
#include "net/http_session.h"
#include "selfupdate/posix_updater_script.h"
#include "selfupdate/updater_scripts.h"
#include "trust/sha256.h"
#include "ui/scrollable_frame.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <set>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::test::read_file;
using varnow::test::wait_until;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

const QString QUESTION_13
    = QStringLiteral("An update is available for Varnow Launcher.\n\nCurrent: v0.0.12\nLatest: v0.0.13\n\nUpdate now?");

// Splits at newlines and keeps empty lines and carriage returns. Text after the last newline is
// dropped, so an "a" with its newline followed by a bare "b" gives just "a".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Compares whole lines, so a longer line that merely contains the wanted words does not match, nor
// does a last line without its newline.
bool has_line(const std::string& text, const std::string& line)
{
    const auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The window against a site of its own, started offline so that only the
// test's own calls reach the server; then told it is online.
class LauncherUpdateTest : public varnow::test::WindowTest {
protected:
    varnow::test::SiteDir site;
    varnow::test::ScopedEnv temp {"TEMP", (root / "temp").string()};
    fs::path scratch = data_dir / "tmp";
    fs::path updater_dir = root / "temp" / "VarnowLauncher" / "tmp";
    fs::path launcher_downloads = site.path() / "downloads" / "varnow-launcher";

    void start(const std::string& base)
    {
        // Loops call start() again while the window of the round before may still be open, so that
        // one goes first.
        destroy_window();
        write_file(site.path() / "status.txt", "offline for now");
        varnow::LauncherSetup s = setup();
        s.server_base = base;
        s.ca_bundle = varnow::test::ca_bundle();
        open_window(std::move(s));
        // A failed ASSERT in here returns from start() alone, so a caller that must not go on
        // after a failed start has to ask HasFatalFailure().
        ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
        ASSERT_EQ(run()._is_online->load(), OnlineState::offline);
        run()._is_online->store(OnlineState::online);
        dialogs->shown.clear();
    }
    void start() { start(site.base()); }

    // Runs the event loop until every background thread has ended and what
    // they posted has run; returns what the window logged meanwhile.
    template <typename Fn> std::string logged_while(Fn fn)
    {
        ::testing::internal::CaptureStdout();
        fn();
        // Not an ASSERT: the capture begun above has to be ended even when the wait times out.
        EXPECT_TRUE(wait_until([] { return varnow::background_threads_running() == 0; }));
        // The last thread may have posted its result just before it ended, so the queue is emptied
        // once more.
        drain_events();
        return ::testing::internal::GetCapturedStdout();
    }

    // Requests for `path_in_site` that nginx has logged so far.
    std::size_t requests_for(const std::string& path_in_site) const
    {
        // The site's folder name keeps requests to other sites out of the count, and the spaces
        // around the path match it whole: a request for /downloads/varnow-launcher/versions.txt
        // does not count as one for /downloads/varnow-launcher/.
        const std::string needle = " /" + site.path().filename().string() + path_in_site + " ";
        const std::string log = read_file(varnow::test::e2e_state_dir() / "access.log");
        std::size_t count = 0;
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    std::vector<std::string> questions() const
    {
        std::vector<std::string> texts;
        for (const auto& box : dialogs->of_kind("question"))
            texts.push_back(box.text.toStdString());
        return texts;
    }
};

// ---- The update check ----------------------------------------------------

TEST_F(LauncherUpdateTest, CheckReportsWhatTheCatalogueOffers)
{
    start();
    // Both requests fail; the line names the first.
    const std::string first_error
        = "Server returned 404 for " + site.base() + "/downloads/varnow-launcher/versions.txt";
    struct Case {
        std::optional<std::string> versions_txt;  // nullopt: 404
        std::vector<std::string> listed_zips;  // the folder exists only when some are listed
        std::string line;
        std::optional<std::string> offered;
    };
    const std::vector<Case> cases = {
        {"0.0.11\n0.0.13\n0.0.9\n", {}, "Launcher update available: v0.0.13 (current v0.0.12).", "0.0.13"},
        {"v0.0.13\n", {}, "Launcher update available: v0.0.13 (current v0.0.12).", "0.0.13"},
        {std::nullopt, {"0.0.10.zip", "0.0.14.zip"}, "Launcher update available: v0.0.14 (current v0.0.12).", "0.0.14"},
        {"# nothing yet\n", {"0.0.15.zip"}, "No launcher updates found.", std::nullopt},
        {"0.0.12.0\n", {}, "Launcher up-to-date (v0.0.12).", std::nullopt},
        {"0.0.11\n", {}, "Launcher up-to-date (v0.0.12).", std::nullopt},
        {std::nullopt, {}, "Could not check launcher updates: " + first_error, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Removed whole, so that a row without files also makes the request for the folder listing
        // fail.
        fs::remove_all(launcher_downloads);
        if (c.versions_txt)
            write_file(launcher_downloads / "versions.txt", *c.versions_txt);
        for (const std::string& zip : c.listed_zips)
            write_file(launcher_downloads / zip, "not really a zip");
        dialogs->shown.clear();
        const std::size_t listings_before = requests_for("/downloads/varnow-launcher/");

        const std::string log = logged_while([&] { window->check_launcher_updates(); });

        EXPECT_EQ(lines_of(log), std::vector<std::string> {c.line});
        if (c.offered) {
            const std::string current = "v0.0.12";
            EXPECT_EQ(questions(),
                std::vector<std::string> {"An update is available for Varnow Launcher.\n\nCurrent: " + current
                    + "\nLatest: v" + *c.offered + "\n\nUpdate now?"});
        } else {
            EXPECT_TRUE(questions().empty());
        }
        // The folder listing is a fallback for a missing versions.txt: a row with the file expects
        // 0 listing requests, a row without it 1. The log keeps growing from row to row, hence the
        // difference.
        const bool listing_expected = !c.versions_txt.has_value();
        EXPECT_EQ(requests_for("/downloads/varnow-launcher/") - listings_before, listing_expected ? 1u : 0u);
        EXPECT_FALSE(run()._download_thread.has_value()) << "answering no starts nothing";
    }
}

TEST_F(LauncherUpdateTest, SilentChecksAskOncePerRunAndTheButtonAsksEveryTime)
{
    write_file(launcher_downloads / "versions.txt", "0.0.13\n");
    start();
    const std::string available = "Launcher update available: v0.0.13 (current v0.0.12).";
    // The second number is the total of questions so far, as the boxes are not cleared between
    // calls: the first silent check asks, the later silent ones do not, and each check by the
    // button adds one.
    for (const auto& [silent, questions_after] :
        std::vector<std::pair<bool, std::size_t>> {{true, 1}, {true, 1}, {false, 2}, {true, 2}, {false, 3}}) {
        // Captured by an init-capture: clang before 16 cannot capture a structured binding.
        const std::string log = logged_while([&, silent = silent] { window->check_launcher_updates(silent); });
        EXPECT_EQ(lines_of(log), std::vector<std::string> {available});
        EXPECT_EQ(questions().size(), questions_after);
    }
    for (const auto& question : questions())
        EXPECT_EQ(question, QUESTION_13.toStdString());
    EXPECT_TRUE(run()._update_notified_this_run);
}

TEST_F(LauncherUpdateTest, OfflineOrUndeterminedChecksNothing)
{
    write_file(launcher_downloads / "versions.txt", "0.0.13\n");
    start();
    const std::size_t requests_before = requests_for("/downloads/varnow-launcher/versions.txt");
    for (const OnlineState state : {OnlineState::offline, OnlineState::undetermined}) {
        run()._is_online->store(state);
        dialogs->shown.clear();
        // Two calls, one box: the silent check gives up without a word and the button's check
        // warns.
        const std::string log = logged_while([&] {
            window->check_launcher_updates(true);
            window->check_launcher_updates(false);
        });
        EXPECT_EQ(log, "");
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].kind, "warning");
        EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Offline detected. Cannot check for launcher updates."));
    }
    EXPECT_EQ(requests_for("/downloads/varnow-launcher/versions.txt"), requests_before);
}

TEST_F(LauncherUpdateTest, AYesStartsTheUpdateOfTheVersionOffered)
{
    write_file(launcher_downloads / "versions.txt", "0.0.13\n");
    write_zip(launcher_downloads / "0.0.13.zip", {{"VarnowLauncher.exe", "MZ new launcher"}});
    start();
    dialogs->answer_yes = true;
    const std::string log = logged_while([&] { window->check_launcher_updates(false); });
    EXPECT_TRUE(has_line(log, "Updating launcher to v0.0.13…")) << log;
    EXPECT_TRUE(wait_until([&] { return window.isNull(); })) << "the window closes for the updater";
    ASSERT_EQ(platform->shell_calls.size(), 1u);
}

// Where the user cannot replace the launcher, the updater still starts as the
// user, told to have the executable replaced with administrator rights and
// what the staged one's SHA-256 is; the window closes for it.
TEST_F(LauncherUpdateTest, AFolderOnlyAdministratorsChangeStartsTheUpdaterAsTheUserToo)
{
    // Kept in a variable because the digest below must be taken over the same bytes as the
    // archive's entry, not over the zip.
    const std::string new_launcher = "MZ new launcher";
    write_file(launcher_downloads / "versions.txt", "0.0.13\n");
    write_zip(launcher_downloads / "0.0.13.zip", {{"VarnowLauncher.exe", new_launcher}});
    start();
    platform->writable_folders = false;
    const std::string log = logged_while([&] { window->install_launcher_update("0.0.13"); });
    EXPECT_TRUE(wait_until([&] { return window.isNull(); })) << "the window closes for the updater";
    EXPECT_TRUE(has_line(log,
        "Updater launched; it asks for administrator rights to replace the launcher; logs: "
            + (updater_dir / "launcher_update_0.0.13.log").string()))
        << log;
    ASSERT_EQ(platform->shell_calls.size(), 1u);
    varnow::Sha256 digest;
    digest.update(new_launcher);
    const std::string& arguments = platform->shell_calls[0].arguments;
    EXPECT_NE(arguments.find(" -Sha256 " + digest.hex_digest() + " -Rights administrator"), std::string::npos)
        << arguments;
}

// ---- Download and staging ------------------------------------------------

struct StagingCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool packaged;
    std::string stage_root;  // relative to the staging folder; "-" when the update fails
    std::string staged = "";  // the executable handed to the updater, relative to the staging folder
};

class LauncherStagingTest : public LauncherUpdateTest {
protected:
    // Installs 0.0.13 from `entries`; true when the window closed for the updater.
    bool update_from(const std::vector<std::pair<std::string, std::string>>& entries, std::string* log = nullptr)
    {
        write_zip(launcher_downloads / "0.0.13.zip", entries);
        start();
        // start() reports failures by ASSERT, which ends start() and not this method. Without this
        // check the next line could use a window that is missing or not ready.
        if (HasFatalFailure())
            return false;
        const std::string logged = logged_while([&] { window->install_launcher_update("0.0.13"); });
        if (log != nullptr)
            *log = logged;
        return window.isNull();
    }
};

TEST_F(LauncherStagingTest, StageRootCurrentFolderAndTarget)
{
    const std::string main_source = "src/app/main.cpp";
    // A lone top folder becomes the stage root, with __MACOSX not counted; otherwise the root is
    // the staging folder itself. An executable is found even three folders deep, but the
    // shallowest wins: a/launcher.exe and b/Launcher.exe lie one folder down and beat
    // x/deep/A.exe, then a comes before b. docs/main.cpp does not help, since the source has to be
    // src/app/main.cpp under the root.
    const std::vector<StagingCase> cases = {
        {"a lone top folder beside __MACOSX",
            {{"VarnowLauncher-0.0.13/VarnowLauncher.exe", "MZ"}, {"__MACOSX/._VarnowLauncher.exe", "meta"}}, true,
            "VarnowLauncher-0.0.13", "VarnowLauncher-0.0.13/VarnowLauncher.exe"},
        {"two top entries", {{"VarnowLauncher.exe", "MZ"}, {"readme.txt", "hi"}}, true, "", "VarnowLauncher.exe"},
        {"a lone top file", {{"VarnowLauncher.exe", "MZ"}}, true, "", "VarnowLauncher.exe"},
        {"an executable three folders deep", {{"a/b/c/Tool.EXE", "MZ"}, {"top.txt", "hi"}}, false, "",
            "a/b/c/Tool.EXE"},
        {"the shallowest of several, then the first by name",
            {{"x/deep/A.exe", "MZ"}, {"b/Launcher.exe", "MZ"}, {"a/launcher.exe", "MZ"}, {"notes.txt", "hi"}}, true, "",
            "a/launcher.exe"},
        {"the workspace's sources", {{"tree/" + main_source, "int main() {}"}, {"tree/README.md", "hi"}}, false,
            "tree"},
        {"main outside the stage root's top", {{"docs/main.cpp", "int main() {}"}, {"notes.txt", "hi"}}, false, "-"},
        {"only text", {{"notes.txt", "hi"}}, true, "-"},
    };
    for (const StagingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The resources folder decides the mode, so it has to be made or removed before
        // update_from opens the window.
        if (c.packaged)
            fs::create_directories(root / "program" / "resources");
        else
            fs::remove_all(root / "program");
        platform->shell_calls.clear();
        // The workspace of these cases is not there to be written to; the
        // way the updater starts is not what they are about.
        platform->writable_folders = true;
        dialogs->shown.clear();
        std::string log;
        const bool handed_off = update_from(c.entries, &log);

        const fs::path staging = scratch / "stage_0.0.13";
        EXPECT_TRUE(fs::exists(scratch / "VarnowLauncher-0.0.13.zip"));
        if (c.stage_root == "-") {
            EXPECT_FALSE(handed_off);
            const std::string error = "Update zip did not contain main or an executable to launch";
            EXPECT_TRUE(has_line(log, "Launcher update failed: " + error)) << log;
            ASSERT_EQ(dialogs->of_kind("error").size(), 1u);
            EXPECT_EQ(dialogs->of_kind("error")[0].text,
                QStringLiteral("Update failed.\n\n") + QString::fromStdString(error));
            EXPECT_TRUE(platform->shell_calls.empty());
            EXPECT_TRUE(fs::exists(staging)) << "a failed update leaves its staging folder";
            EXPECT_TRUE(ui().launcher_progress->isHidden());
            EXPECT_TRUE(ui().check_updates_btn->isEnabled()) << "the busy state is off again";
            continue;
        }
        ASSERT_TRUE(handed_off) << log;
        ASSERT_EQ(platform->shell_calls.size(), 1u);
        const std::vector<std::string>& parameters = platform->shell_calls[0].update.parameters;
        ASSERT_EQ(parameters.size(), 5u);
        // The window runs in the test's own process, so the process id passed on is this one.
        EXPECT_EQ(parameters[0], std::to_string(::getpid()));
        // Joining an empty name to a path adds a trailing separator, and the result compares
        // unequal to the plain folder, so an empty root is handled apart.
        EXPECT_EQ(fs::path(parameters[1]), c.stage_root.empty() ? staging : staging / c.stage_root);
        EXPECT_EQ(fs::path(parameters[3]), scratch / "VarnowLauncher-0.0.13.zip");
        // Workspace sources have no executable to hand over, and the update then carries an empty
        // path.
        EXPECT_EQ(
            platform->shell_calls[0].update.staged_executable, c.staged.empty() ? fs::path() : staging / c.staged);
        if (c.packaged) {
            // Packaged mode replaces the running program, found here from its first argument.
            // canonical() resolves links and relative parts, so that both sides compare as the
            // same path.
            const fs::path self = fs::canonical(QCoreApplication::arguments().value(0).toStdString());
            EXPECT_EQ(fs::path(parameters[2]), self.parent_path());
            EXPECT_EQ(parameters[4], self.filename().string());
        } else {
            EXPECT_EQ(fs::path(parameters[2]), root / "workspace");
            EXPECT_EQ(parameters[4], "");
        }
        // The order counts: the update is staged before the updater is reported as launched, and
        // no other line may appear.
        EXPECT_EQ(lines_of(log),
            (std::vector<std::string> {"Updating launcher to v0.0.13…",
                "Update staged. Restarting into the new launcher…",
                "Updater launched (no-elevate); logs: " + (updater_dir / "launcher_update_0.0.13.log").string()}));
    }
}

TEST_F(LauncherStagingTest, ScriptsDebugFileAndLogAreWrittenForTheUpdater)
{
    fs::create_directories(root / "program" / "resources");
    ASSERT_TRUE(update_from({{"VarnowLauncher.exe", "MZ"}}));
    const fs::path batch = updater_dir / "apply_update.bat";
    EXPECT_EQ(read_file(batch), varnow::apply_update_bat());
    EXPECT_EQ(read_file(updater_dir / "apply_update.ps1"), varnow::apply_update_ps1());
    EXPECT_EQ(read_file(updater_dir / "apply_update.sh"), varnow::apply_update_sh());
    const std::string plain_route
        = "The launcher's folder can be written by this user; starting the updater without elevation\r\n";
    // With no shell_results set, the recorded start answers 42; ShellExecuteW reports success with
    // values above 32.
    EXPECT_EQ(read_file(updater_dir / "launcher_update_0.0.13.log"),
        plain_route + "ShellExecuteW open succeeded: res=42\r\n");

    const std::string debug = read_file(updater_dir / "updater_debug.txt");
    const std::string head = "updater_path=" + batch.string() + "\r\nexists=True\r\nlisting:\r\n";
    ASSERT_EQ(debug.substr(0, head.size()), head);
    // A set, because a folder listing comes in no fixed order.
    std::set<std::string> listed;
    for (std::string line : lines_of(debug.substr(head.size()))) {
        ASSERT_TRUE(line.size() > 3 && line.substr(0, 2) == "  " && line.back() == '\r') << line;
        // Takes off the two leading spaces and the carriage return that lines_of leaves in place:
        // for a line of 8 characters holding a.bat, substr(2, 5) gives a.bat.
        listed.insert(line.substr(2, line.size() - 3));
    }
    // The log and the debug file lie in the same folder by the end, but the listing names neither.
    EXPECT_EQ(listed, (std::set<std::string> {"apply_update.bat", "apply_update.ps1", "apply_update.sh"}));

    // A second update to the same version appends to the same log.
    platform->shell_results = {2};
    // A result of 2 counts as a failed start, and the launcher falls back: update_from still
    // returns true, and the log gains two more lines behind those of the first update.
    ASSERT_TRUE(update_from({{"VarnowLauncher.exe", "MZ"}}));
    EXPECT_EQ(read_file(updater_dir / "launcher_update_0.0.13.log"),
        plain_route + "ShellExecuteW open succeeded: res=42\r\n" + plain_route
            + "ShellExecuteW open failed/res=2; falling back\r\n");
}

TEST_F(LauncherStagingTest, AStaleStagingFolderIsRemovedFirst)
{
    // An executable from an earlier attempt; were it still there, the new archive would be
    // unpacked among files that do not belong to it.
    write_file(scratch / "stage_0.0.13" / "left-over" / "old.exe", "MZ old");
    ASSERT_TRUE(update_from({{"VarnowLauncher.exe", "MZ"}}));
    EXPECT_FALSE(fs::exists(scratch / "stage_0.0.13" / "left-over"));
    EXPECT_TRUE(fs::exists(scratch / "stage_0.0.13" / "VarnowLauncher.exe"));
}

// The bar follows the download when the server gives a length and stays at 0
// without one; the download completes either way.
TEST_F(LauncherStagingTest, ProgressFollowsTheAnnouncedLengthOnly)
{
    // Three pieces of 262144 bytes and a short rest, 787432 bytes in all, so that the download
    // takes several steps.
    std::string big(3 * 262144 + 1000, '\0');
    // The pattern repeats only after 2097152 bytes, well past the end of the string; the zeros it
    // replaces would shrink to almost nothing in the zip.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_zip(launcher_downloads / "0.0.13.zip", {{"VarnowLauncher.exe", big}});
    // The round with a length comes first, because the chunked marker stays on the site once it is
    // written.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "without Content-Length" : "with Content-Length");
        if (chunked)
            write_file(site.path() / "chunked", "");
        start(site.gated_base());
        std::vector<int> values;
        // Read now, and the values gathered as they change, because the bar no longer exists once
        // the update has closed the window.
        const int full = ui().launcher_progress->maximum();
        QObject::connect(
            ui().launcher_progress, &QProgressBar::valueChanged, [&values](int v) { values.push_back(v); });
        const std::string log = logged_while([&] { window->install_launcher_update("0.0.13"); });
        EXPECT_TRUE(window.isNull()) << log;
        EXPECT_EQ(read_file(scratch / "stage_0.0.13" / "VarnowLauncher.exe"), big);
        // max_element on an empty list returns end(), which must not be dereferenced, and a bar
        // that stays at 0 reports no change.
        const int highest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
        if (chunked)
            EXPECT_EQ(highest, 0);
        else
            EXPECT_EQ(highest, full) << "the last piece fills the bar";
    }
}

struct UpdateCancelCase {
    std::string behaviour;  // the fault server's archive route, also the version
    bool bar_moves;  // whether a piece is written before the body stalls
};

void PrintTo(const UpdateCancelCase& c, std::ostream* out)
{
    *out << c.behaviour;
}

class LauncherUpdateCancelCases : public LauncherUpdateTest, public ::testing::WithParamInterface<UpdateCancelCase> { };

TEST_P(LauncherUpdateCancelCases, TheCancelButtonEndsAStalledDownloadWithoutAnUpdater)
{
    const UpdateCancelCase& c = GetParam();
    start(varnow::test::faults_base());
    // The update check button doubles as Cancel while the job runs. The pointer stays valid
    // afterwards because a cancelled update leaves the window open.
    QPushButton* button = ui().check_updates_btn;
    const std::string log = logged_while([&] {
        window->install_launcher_update(c.behaviour);
        // A failed ASSERT leaves just this lambda; the checks after logged_while still run.
        ASSERT_TRUE(run()._download_thread.has_value());
        // A copy of the handle, so is_alive() can be asked whatever the window does with its own
        // field when the job ends.
        const varnow::BackgroundThread worker = *run()._download_thread;
        EXPECT_EQ(button->text(), QStringLiteral("Cancel update"));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(ui().install_btn->isEnabled());
        EXPECT_FALSE(ui().open_installs_btn->isEnabled());
        // The download is in progress once its file is open, or its bar has
        // moved; the server then sends nothing more.
        ASSERT_TRUE(wait_until([&] {
            // stallpiece moves the bar before it stalls; with stallbody no piece is written, so
            // the .part file is the sign to wait for.
            return c.bar_moves ? ui().launcher_progress->value() > 0
                               : fs::exists(scratch / ("VarnowLauncher-" + c.behaviour + ".zip.part"));
        }));
        // The job must still be running, or the click would meet a button that no longer means
        // Cancel.
        ASSERT_TRUE(worker.is_alive());
        button->click();
        // Far below the 20 s wait for data that would end it otherwise.
        EXPECT_TRUE(wait_until([&] { return !worker.is_alive(); }, std::chrono::seconds(10)));
    });

    ASSERT_FALSE(window.isNull()) << log;
    EXPECT_TRUE(has_line(log, "Update cancelled.")) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_TRUE(dialogs->of_kind("error").empty());
    EXPECT_EQ(button->text(), QStringLiteral("Check for Updates"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(ui().launcher_progress->isHidden());
    EXPECT_FALSE(fs::exists(updater_dir)) << "no updater is written";
    EXPECT_EQ(fs::exists(scratch) ? varnow::test::files_under(scratch) : std::vector<std::string> {},
        std::vector<std::string> {});
    EXPECT_FALSE(fs::exists(scratch / ("stage_" + c.behaviour)));
}

// The behaviour becomes the test's name, where googletest accepts letters, digits and underscores
// and no duplicates.
INSTANTIATE_TEST_SUITE_P(Stalls, LauncherUpdateCancelCases,
    ::testing::Values(UpdateCancelCase {"stallbody", false}, UpdateCancelCase {"stallpiece", true}),
    [](const ::testing::TestParamInfo<UpdateCancelCase>& info) { return info.param.behaviour; });

TEST_F(LauncherStagingTest, ADownloadInProgressBlocksTheUpdate)
{
    start();
    std::promise<void> release;
    // Fills the window's download slot with a thread that lasts until `release` is set. The shared
    // future can be copied along with the lambda, which a plain future would not allow.
    run()._download_thread
        = varnow::start_background("held download", [go = release.get_future().share()] { go.wait(); });
    const std::string log = logged_while([&] {
        window->install_launcher_update("0.0.13");
        // Has to happen inside the lambda: logged_while waits for the thread to end, and would
        // time out on one that is still held.
        release.set_value();
    });
    EXPECT_EQ(log, "");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "info");
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("A download is already in progress."));
    EXPECT_TRUE(ui().launcher_progress->isHidden());
}

TEST_F(LauncherStagingTest, AVersionThatCannotNameAFolderFailsBeforeAnyRequest)
{
    // A file that survives if the name is refused before any staging folder is cleared; stage_x is
    // the first part of stage_x/../../x.
    write_file(scratch / "stage_x" / "keep.txt", "kept");
    start();
    const std::size_t before = requests_for("/downloads/varnow-launcher/x/../../x.zip");
    const std::string log = logged_while([&] { window->install_launcher_update("x/../../x"); });
    ASSERT_FALSE(window.isNull());
    ASSERT_EQ(dialogs->of_kind("error").size(), 1u);
    EXPECT_TRUE(dialogs->of_kind("error")[0].text.startsWith(
        QStringLiteral("Update failed.\n\n\"x/../../x\" cannot name a folder")));
    EXPECT_EQ(requests_for("/downloads/varnow-launcher/x/../../x.zip"), before);
    EXPECT_TRUE(fs::exists(scratch / "stage_x" / "keep.txt"));
    EXPECT_TRUE(platform->shell_calls.empty());
}

}  // namespace

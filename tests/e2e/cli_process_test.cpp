// The command line of the launcher, through real processes: the built
// program for what needs no server, a harness that names this test's own
// nginx site for the rest, and a real window holding the data folder.
#include "support/demo_engine.h"
#include "support/eventually.h"
#include "support/launcher_process.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/zip_builder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using varnow::test::read_file;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

// Bounds the waits made through eventually. It is reached only when something has gone wrong, so
// it costs a passing run nothing.
constexpr std::chrono::seconds HANG_GUARD {60};
// A port where nothing listens: the server cannot be reached.
constexpr char UNREACHABLE[] = "https://127.0.0.1:9";

// How a process ended and what it wrote. The defaults describe a failure, so a result that was
// never filled in cannot pass for a success.
struct Ran {
    int status = -1;
    bool crashed = true;
    std::string out;
    std::string err;
};

// An empty part is found in every text, which the table of cases uses to say that anything will
// do.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test has a root of its own for the data folder, the temporary files and the workspace.
// Commands run one after another as separate processes and share nothing but what they leave on
// disk there, so a later command sees what an earlier one wrote.
class CliProcessTest : public ::testing::Test {
protected:
    TempDir root;
    // Must match where the program looks: environment points APPDATA at the folder above this one.
    // It is built from root and so has to be declared after it.
    fs::path data = root / "appdata" / "Varnow Launcher";
    // The site offers two versions; the newer one's archive holds the demo engine.
    varnow::test::SiteDir site;
    varnow::test::SiteDir offline_site;

    void SetUp() override
    {
        // 1.0.0 is listed without an archive, which is enough for a version that the tests only
        // list and do not install.
        write_file(site.path() / "status.txt", "online\n");
        write_file(site.path() / "downloads" / "varnow-engine" / "versions.txt", "1.0.0\n2.0.0\n");
        varnow::test::write_zip(site.path() / "downloads" / "varnow-engine" / "2.0.0.zip",
            {{"VarnowEngine.exe", read_file(VARNOW_DEMO_ENGINE)}, {"readme.txt", "the engine\n"}});
        // This site offers 2.0.0 as well, so that a refused install can only be due to the status
        // text.
        write_file(offline_site.path() / "status.txt", "offline for maintenance\n");
        write_file(offline_site.path() / "downloads" / "varnow-engine" / "versions.txt", "2.0.0\n");
    }

    // Starts from the test's own environment and replaces three entries in the copy, so only the
    // child processes see them. The offscreen platform lets Qt run without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), QString::fromStdString((root / "appdata").string()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString((root / "tmp").string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Runs a program to its end and collects its status and output. One that hangs is killed and
    // reported as a test failure, and the caller still gets a result, marked as crashed because
    // the kill ended it.
    static Ran run_process(const char* program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QString::fromUtf8(program), arguments);
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(process.waitForStarted(varnow::test::PROCESS_HANG_MS));
        if (!process.waitForFinished(varnow::test::PROCESS_HANG_MS)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << program << ": the process did not end";
        }
        return {process.exitCode(), process.exitStatus() == QProcess::CrashExit,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }

    // The program's start with `arguments`, talking to `server`.
    Ran run(const std::vector<std::string>& arguments, const std::string& server)
    {
        // TMPDIR names this folder, so it has to exist before the process starts.
        fs::create_directories(root / "tmp");
        // The harness takes these three by position, workspace, server and certificates; whatever
        // follows them reaches the launcher as its own command line.
        QStringList words {QString::fromStdString((root / "workspace").string()), QString::fromStdString(server),
            QString::fromStdString(varnow::test::ca_bundle())};
        for (const std::string& argument : arguments)
            words.push_back(QString::fromStdString(argument));
        return run_process(VARNOW_CLI_HARNESS, words, environment());
    }

    // A snapshot for comparing before and after: relative path to content. Folders are entered
    // with an empty text, so a new empty folder shows up as a difference too, while a changed file
    // time does not. Without a data folder the map is empty.
    std::map<fs::path, std::string> data_files() const
    {
        std::map<fs::path, std::string> files;
        if (fs::exists(data))
            for (const auto& entry : fs::recursive_directory_iterator(data))
                files[fs::relative(entry.path(), data)] = entry.is_regular_file() ? read_file(entry.path()) : "";
        return files;
    }

    // Read again on each call, so it shows what the latest command wrote.
    nlohmann::json config() const { return nlohmann::json::parse(read_file(data / "config.json")); }

    // Starts `--install 3.0.0` from `held`, whose server sends the archive up
    // to byte 300000 and then waits until the site holds "release"; returns
    // once the download has begun.
    void start_held_install(QProcess& install, const varnow::test::SiteDir& held)
    {
        write_file(held.path() / "status.txt", "online\n");
        write_file(held.path() / "downloads" / "varnow-engine" / "versions.txt", "3.0.0\n");
        // The incompressible 1 MiB (1048576 bytes) keeps the archive well above the hold at byte
        // 300000, so the server stops in the middle of the download. Data that shrank could end
        // before that point and the install would not be held.
        varnow::test::write_zip(held.path() / "downloads" / "varnow-engine" / "3.0.0.zip",
            {{"VarnowEngine.exe", read_file(VARNOW_DEMO_ENGINE)},
                {"data.bin", varnow::test::incompressible_bytes(1024 * 1024)}});
        write_file(held.path() / "hold-at", "300000");
        // The faults server finds the site by its folder name in the address.
        const std::string base = varnow::test::faults_base() + "/ranged/" + held.path().filename().string();

        fs::create_directories(root / "tmp");
        install.setProcessEnvironment(environment());
        install.start(QStringLiteral(VARNOW_CLI_HARNESS),
            {QString::fromStdString((root / "workspace").string()), QString::fromStdString(base),
                QString::fromStdString(varnow::test::ca_bundle()), QStringLiteral("--install"),
                QStringLiteral("3.0.0")});
        ASSERT_TRUE(install.waitForStarted(varnow::test::PROCESS_HANG_MS));
        // A partial file that is no longer empty is the sign that the download runs; a started
        // process alone would not show it. The ASSERTs end only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        const fs::path part = data / "tmp" / "VarnowEngine-3.0.0.zip.part";
        ASSERT_TRUE(varnow::test::eventually([&] { return fs::exists(part) && fs::file_size(part) > 0; }, HANG_GUARD))
            << install.readAllStandardError().toStdString();
    }
};

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // "site", "offline" (the site says so) or "unreachable"; "program" runs
    // the built launcher itself, which needs no server for these.
    std::string server;
    // In the table, 2 stands for a wrong command line, 3 for a version that is not offered or not
    // installed, and 4 for a server that is offline or out of reach. Help and a listing end with
    // 0, the listing even without a server.
    int status;
    // A part of standard output and of standard error; empty: anything.
    std::string out;
    std::string err;
};

// No case may leave anything on disk, which is also what lets all of them share one data folder in
// any order.
TEST_F(CliProcessTest, EachCommandEndsWithItsDocumentedStatus)
{
    const std::vector<Case> cases {
        {"help of the built program", {"--help"}, "program", 0, "VarnowLauncher --install VERSION", ""},
        {"help lists the exit statuses", {"--help"}, "site", 0, "5  another launcher is running", ""},
        {"unknown option, built program", {"--frobnicate"}, "program", 2, "", "Unknown option: --frobnicate\n\nUsage:"},
        {"missing version", {"--install"}, "site", 2, "", "--install needs a VERSION"},
        {"unknown version", {"--install", "9.9.9"}, "site", 3, "", "Version 9.9.9 is not offered by the server"},
        {"launch of a version not installed", {"--launch", "2.0.0"}, "site", 3, "", "Version 2.0.0 is not installed"},
        {"server unreachable", {"--install", "2.0.0"}, "unreachable", 4, "", "Cannot install 2.0.0: "},
        {"server says offline", {"--install", "2.0.0"}, "offline", 4, "",
            "Cannot install 2.0.0: the server says it is offline."},
        {"listing while unreachable", {"--list"}, "unreachable", 0, "", "Offline ("},
        {"verify of a version not installed", {"--verify", "2.0.0"}, "site", 3, "", "Version 2.0.0 is not installed"},
        {"repair of a version not installed", {"--repair", "2.0.0"}, "site", 3, "", "Version 2.0.0 is not installed"},
        {"yes without repair", {"--install", "2.0.0", "--yes"}, "site", 2, "", "--yes goes only with --repair."},
    };
    // "program" is not among the keys, since those cases take the other branch below. A misspelt
    // server name makes at() throw instead of running against an empty address.
    const std::map<std::string, std::string> servers {
        {"site", site.base()}, {"offline", offline_site.base()}, {"unreachable", UNREACHABLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran ran;
        if (c.server == "program") {
            QStringList words;
            for (const std::string& argument : c.arguments)
                words.push_back(QString::fromStdString(argument));
            ran = run_process(VARNOW_LAUNCHER, words, environment());
        } else {
            ran = run(c.arguments, servers.at(c.server));
        }
        EXPECT_FALSE(ran.crashed);
        EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
        EXPECT_TRUE(contains(ran.out, c.out)) << ran.out;
        EXPECT_TRUE(contains(ran.err, c.err)) << ran.err;
        EXPECT_FALSE(fs::exists(data / "engines" / "2.0.0")) << "nothing may be installed";
        EXPECT_FALSE(fs::exists(data / "config.json")) << "nothing may be written";
    }
}

TEST_F(CliProcessTest, InstallRecordsTheEngineAndLaunchStartsIt)
{
    const Ran installed = run({"--install", "2.0.0"}, site.base());
    ASSERT_EQ(installed.status, 0) << installed.err;
    // Progress and results go to standard error, which leaves standard output to what a script
    // would read.
    EXPECT_EQ(installed.out, "");
    EXPECT_TRUE(contains(installed.err, "Downloading 2.0.0…")) << installed.err;
    EXPECT_TRUE(contains(installed.err, "Downloading 2.0.0… 100%")) << installed.err;
    const fs::path engine = data / "engines" / "2.0.0" / "VarnowEngine.exe";
    EXPECT_TRUE(contains(installed.err, "Installed 2.0.0: " + engine.string())) << installed.err;
    ASSERT_TRUE(fs::is_regular_file(engine));
    const nlohmann::json recorded = config();
    // The install has to record the path it reported and also make the version the active one.
    EXPECT_EQ(recorded["version_executables"]["2.0.0"], engine.string());
    EXPECT_EQ(recorded["active_version"], "2.0.0");
    EXPECT_TRUE(contains(recorded["known_versions"].dump(), "\"2.0.0\""));

    // The command ends as soon as the engine is started and does not wait for it, so the engine's
    // own sign of life is awaited separately below.
    const Ran launched = run({"--launch", "2.0.0"}, site.base());
    ASSERT_EQ(launched.status, 0) << launched.err;
    EXPECT_TRUE(contains(launched.err, "Started 2.0.0 (process ")) << launched.err;
    const fs::path folder = engine.parent_path();
    ASSERT_TRUE(varnow::test::eventually([&] { return varnow::test::started_pid(folder).has_value(); }, HANG_GUARD))
        << "the engine did not start";
    // An engine started by an earlier command holds its folder as one the
    // window started would.
    for (const std::string command : {"--install", "--verify", "--repair"}) {
        const Ran refused = run({command, "2.0.0"}, site.base());
        EXPECT_EQ(refused.status, 1) << command << refused.err;
        EXPECT_TRUE(contains(refused.err, "Version 2.0.0 is running. Stop it before ")) << refused.err;
    }
    EXPECT_TRUE(fs::is_regular_file(engine));
    // Awaited: once the test's folder is gone the engine could never see its stop.
    const long pid = *varnow::test::started_pid(folder);
    // The process id was read beforehand, while the engine was known to be running, so that its
    // end can be checked after the stop.
    varnow::test::stop_demo_engine(folder);
    EXPECT_TRUE(varnow::test::eventually([&] { return !varnow::test::process_alive(pid); }, HANG_GUARD));
}

TEST_F(CliProcessTest, VerifyAndRepairKeepTheEnginesFilesAndAskBeforeTheWholeArchive)
{
    // The install also writes the record of its files that --verify compares against; the later
    // part of the test removes it.
    ASSERT_EQ(run({"--install", "2.0.0"}, site.base()).status, 0);
    const fs::path folder = data / "engines" / "2.0.0";
    Ran ran = run({"--verify", "2.0.0"}, site.base());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(contains(ran.err, "2.0.0 is as it was installed.")) << ran.err;

    // One file from the archive is changed and one that the archive does not hold is added. Only
    // the first may be treated as damage.
    write_file(folder / "readme.txt", "changed by hand\n");
    write_file(folder / "settings.ini", "written by the engine\n");
    ran = run({"--verify", "2.0.0"}, site.base());
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_TRUE(contains(ran.err, "Changed:\n  readme.txt\n")) << ran.err;

    ran = run({"--repair", "2.0.0"}, site.base());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(contains(ran.err, "Put back:\n  readme.txt\n")) << ran.err;
    EXPECT_EQ(read_file(folder / "readme.txt"), "the engine\n");
    // settings.ini is still in the folder here, so a status of 0 also shows that an added file
    // does not count as a change.
    EXPECT_EQ(run({"--verify", "2.0.0"}, site.base()).status, 0);

    // Without a record, the window would ask: the command refuses unless
    // told yes, and changes nothing.
    fs::remove(data / "manifests" / "2.0.0.json");
    // Changed once more, so that the refused repair below can be seen to have left the file alone.
    write_file(folder / "readme.txt", "changed by hand\n");
    ran = run({"--verify", "2.0.0"}, site.base());
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_TRUE(contains(ran.err, "cannot be checked")) << ran.err;
    ran = run({"--repair", "2.0.0"}, site.base());
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_TRUE(contains(ran.err, "were not recorded")) << ran.err;
    EXPECT_TRUE(contains(ran.err, "Run --repair 2.0.0 --yes")) << ran.err;
    EXPECT_EQ(read_file(folder / "readme.txt"), "changed by hand\n");

    // With the consent given, the archive's files are put back over the folder, while
    // settings.ini, which is not among them, has to survive.
    ran = run({"--repair", "2.0.0", "--yes"}, site.base());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(read_file(folder / "readme.txt"), "the engine\n");
    EXPECT_EQ(read_file(folder / "settings.ini"), "written by the engine\n");
    // Without a record this same command ended with 1 above, so 0 now shows that the repair wrote
    // a new one.
    EXPECT_EQ(run({"--verify", "2.0.0"}, site.base()).status, 0);
}

// An install killed between the two renames of its swap leaves the version
// only in the staging folder; a command's start puts it back.
TEST_F(CliProcessTest, ACommandPutsBackAVersionThatAKilledInstallHadMovedAside)
{
    ASSERT_EQ(run({"--install", "2.0.0"}, site.base()).status, 0);
    const fs::path folder = data / "engines" / "2.0.0";
    const fs::path aside = data / "engines" / ".unpack" / "replaced" / "2.0.0";
    // The rename does not create folders, so the place it moves to has to exist first.
    fs::create_directories(aside.parent_path());
    // Reproduces the moment after the first rename: the old version is set aside and nothing has
    // taken its place yet.
    fs::rename(folder, aside);

    const Ran ran = run({"--verify", "2.0.0"}, site.base());
    // Success here means that the version was back before the command looked for it; a version
    // that is not installed ends with 3.
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(contains(ran.err, "Put back ")) << ran.err;
    EXPECT_TRUE(fs::is_regular_file(folder / "VarnowEngine.exe"));
    EXPECT_FALSE(fs::exists(aside));
}

TEST_F(CliProcessTest, ListAsJsonMarksInstalledActiveAndAvailableVersions)
{
    ASSERT_EQ(run({"--install", "2.0.0"}, site.base()).status, 0);
    // A version installed by hand, which the server does not offer.
    const fs::path own = varnow::test::install_demo_engine(data / "engines" / "0.9");

    // Indexes the entries by version so that each can be compared by name. The order is checked on
    // the array itself, since a map would lose it.
    const auto versions_of = [](const nlohmann::json& document) {
        std::map<std::string, nlohmann::json> by_version;
        for (const nlohmann::json& entry : document.at("versions"))
            by_version[entry.at("version").get<std::string>()] = entry;
        return by_version;
    };
    const Ran online = run({"--list", "--json"}, site.base());
    ASSERT_EQ(online.status, 0) << online.err;
    const nlohmann::json document = nlohmann::json::parse(online.out);
    EXPECT_EQ(document.at("online"), true);
    // The version installed by hand is sorted in with the offered ones by its number rather than
    // put in a group of its own.
    const std::vector<std::string> order {"2.0.0", "1.0.0", "0.9"};
    ASSERT_EQ(document.at("versions").size(), order.size()) << online.out;
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(document["versions"][i]["version"], order[i]) << "newest first";
    auto listed = versions_of(document);
    // Comparing whole objects makes a missing or an additional key fail too. The version without
    // an installation must carry "executable" as null, not leave it out.
    EXPECT_EQ(listed["2.0.0"],
        nlohmann::json({{"version", "2.0.0"}, {"installed", true}, {"active", true}, {"available", true},
            {"executable", (data / "engines" / "2.0.0" / "VarnowEngine.exe").string()}}));
    EXPECT_EQ(listed["1.0.0"],
        nlohmann::json({{"version", "1.0.0"}, {"installed", false}, {"active", false}, {"available", true},
            {"executable", nullptr}}));
    EXPECT_EQ(listed["0.9"],
        nlohmann::json({{"version", "0.9"}, {"installed", true}, {"active", false}, {"available", false},
            {"executable", own.string()}}));

    // The same data folder without a server: 1.0.0 was known only from the server's offer and
    // drops out, which leaves the two installed versions.
    const Ran offline = run({"--list", "--json"}, UNREACHABLE);
    ASSERT_EQ(offline.status, 0) << offline.err;
    EXPECT_TRUE(contains(offline.err, "Offline (")) << offline.err;
    const nlohmann::json cut_off = nlohmann::json::parse(offline.out);
    EXPECT_EQ(cut_off.at("online"), false);
    listed = versions_of(cut_off);
    // The size is checked before the lookups because operator[] would add an empty entry for a
    // version that is missing.
    EXPECT_EQ(listed.size(), 2u) << offline.out;
    EXPECT_EQ(listed["2.0.0"]["installed"], true);
    EXPECT_EQ(listed["2.0.0"]["available"], false);
    EXPECT_EQ(listed["0.9"]["installed"], true);

    const Ran text = run({"--list"}, site.base());
    EXPECT_TRUE(contains(text.out, "2.0.0  installed  active  available  ")) << text.out;
    // The line ends right after "available": a version that is not installed has no further marks
    // and no path to show.
    EXPECT_TRUE(contains(text.out, "1.0.0  available\n")) << text.out;
}

TEST_F(CliProcessTest, CommandsThatWriteRefuseWhileAWindowHoldsTheDataFolder)
{
    varnow::test::LauncherProcess window(root.path(), "report-paint");
    // Once painted, the window holds the folder and has written its configuration, so the snapshot
    // below has something to compare and is not taken too early.
    ASSERT_TRUE(window.wait_for_output("window painted")) << window.output;
    const auto before = data_files();
    ASSERT_TRUE(before.contains("config.json"));

    // 2.0.0 is not installed, so --launch would end with 3 if it got as far as looking. Status 5
    // shows that the hold on the folder is checked first.
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string> {"--install", "2.0.0"}, std::vector<std::string> {"--launch", "2.0.0"}}) {
        SCOPED_TRACE(arguments.front());
        const Ran refused = run(arguments, site.base());
        EXPECT_EQ(refused.status, 5) << refused.err;
        EXPECT_TRUE(contains(refused.err, "Another launcher is running on this data folder.")) << refused.err;
    }
    // A listing only reads, so it may run beside the window.
    const Ran listed = run({"--list"}, site.base());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "2.0.0  available")) << listed.out;
    EXPECT_EQ(data_files(), before) << "a refused command changed the data folder";
    EXPECT_EQ(window.process.state(), QProcess::Running);
}

// A window started while a command installs neither waits for it nor runs
// beside it: it says why and ends, and the install goes on to its end.
TEST_F(CliProcessTest, AWindowStartedDuringAnInstallEndsAndTheInstallGoesOn)
{
    // Declared before the process, so it is destroyed after it: QProcess kills a child that is
    // still running, and the site is there until then.
    varnow::test::SiteDir held;
    QProcess install;
    ASSERT_NO_FATAL_FAILURE(start_held_install(install, held));

    varnow::test::LauncherProcess window(root.path(), "report-paint");
    // The archive is still held back here, so the window must have ended on its own and not
    // because the install had finished.
    ASSERT_TRUE(window.wait_for_end()) << window.output;
    EXPECT_TRUE(window.exited_with(1)) << window.output;
    EXPECT_TRUE(contains(window.output, "A command of the launcher is using this data folder")) << window.output;
    EXPECT_TRUE(contains(window.output, "error box: Varnow Launcher is running a command")) << window.output;
    EXPECT_FALSE(contains(window.output, "window painted")) << window.output;

    // Released only after the window is gone. The install then has to complete as if nothing had
    // come between.
    write_file(held.path() / "release", "");
    ASSERT_TRUE(install.waitForFinished(varnow::test::PROCESS_HANG_MS));
    EXPECT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_EQ(config()["active_version"], "3.0.0");
}

// Ctrl-C stops an install as the window's Cancel does: nothing of it stays,
// and the status tells a script that it was stopped.
TEST_F(CliProcessTest, CtrlCStopsAnInstallAndNothingOfItStays)
{
    varnow::test::SiteDir held;
    QProcess install;
    ASSERT_NO_FATAL_FAILURE(start_held_install(install, held));

    ASSERT_EQ(::kill(static_cast<pid_t>(install.processId()), SIGINT), 0);
    // The server is still holding the rest of the archive, so the process can end in time only by
    // breaking off a download that is waiting for data.
    const bool ended = install.waitForFinished(varnow::test::PROCESS_HANG_MS);
    // Written before the result is asserted, so that the server's held reply is let go even when
    // the process did not end.
    write_file(held.path() / "release", "");
    ASSERT_TRUE(ended);
    const std::string err = install.readAllStandardError().toStdString();
    // A process that the signal itself had ended would count as crashed; a normal exit shows that
    // it was caught and the clean-up ran.
    EXPECT_EQ(install.exitStatus(), QProcess::NormalExit) << err;
    // 128 plus 2, the number of SIGINT: the status by which shells report an interrupted command.
    EXPECT_EQ(install.exitCode(), 130) << err;
    EXPECT_TRUE(contains(err, "Install cancelled.\n")) << err;
    EXPECT_FALSE(contains(err, "Install failed")) << err;
    // Walks the whole root, temporary files included, so a partial download, an unpacked folder or
    // a record named after the version would be found.
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        EXPECT_EQ(entry.path().string().find("3.0.0"), std::string::npos) << entry.path();
}

}  // namespace

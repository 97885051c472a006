#include "support/command_output.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using varnow::test::eventually;
using varnow::test::process_alive;
using varnow::test::read_file;
using varnow::test::ScopedEnv;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

struct Start {
    std::string version;
    pid_t pid = 0;
    fs::path path;
};

// A launcher build of ours installed in a packaged folder updates itself from
// the test server through the real POSIX updater.
class SelfUpdateTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    varnow::test::SiteDir site;
    fs::path program = root / "program";
    fs::path target = program / "VarnowLauncher";
    fs::path report = root / "report" / "starts.txt";
    fs::path scratch = root / "appdata" / "Varnow Launcher" / "tmp";
    fs::path updater_dir = root / "temp" / "VarnowLauncher" / "tmp";
    ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    ScopedEnv temp {"TEMP", (root / "temp").string()};
    ScopedEnv report_env {"VARNOW_TEST_REPORT", report.string()};
    ScopedEnv offscreen {"QT_QPA_PLATFORM", std::string("offscreen")};
    std::string old_build = read_file(VARNOW_UPDATE_HARNESS);
    std::string new_build = read_file(VARNOW_UPDATE_HARNESS_NEXT);

    void SetUp() override
    {
        fs::create_directories(program / "resources");  // packaged mode
        fs::create_directories(report.parent_path());
        fs::create_directories(root / "temp");
        fs::copy_file(VARNOW_UPDATE_HARNESS, target);
        fs::permissions(target,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
        write_file(site.path() / "status.txt", "online\n");
        write_file(site.path() / "downloads" / "varnow-launcher" / "versions.txt", "0.0.13\n");
        write_zip(site.path() / "downloads" / "varnow-launcher" / "0.0.13.zip", {{"VarnowLauncher.exe", new_build}});
    }

    void TearDown() override
    {
        write_file(report.parent_path() / "stop", "");
        for (const Start& start : starts())
            eventually([&] { return !process_alive(start.pid); }, std::chrono::seconds(10));
    }

    // Starts the installed build, which installs 0.0.13 and ends; returns its exit code.
    int run_old_build_update() { return run_installed_build({site.base(), varnow::test::ca_bundle(), "0.0.13"}); }

    // Runs the installed build with `arguments` to its end; returns its exit
    // code, or -1 when it did not start, -2 when it had not ended after 90
    // seconds and -3 when a signal ended it.
    int run_installed_build(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> args = {target.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        const bool ended
            = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(90));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }

    std::vector<Start> starts() const
    {
        std::vector<Start> found;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            Start start;
            std::string path;
            fields >> start.version >> start.pid;
            std::getline(fields >> std::ws, path);
            start.path = path;
            found.push_back(start);
        }
        return found;
    }

    bool started_again(const std::string& version) const
    {
        const auto list = starts();
        return list.size() >= 2 && list[1].version == version;
    }
};

TEST_F(SelfUpdateTest, TheNewBuildReplacesTheOldAndRunsFromTheSamePath)
{
    ASSERT_EQ(run_old_build_update(), 0);
    ASSERT_TRUE(eventually([&] { return started_again("0.0.13"); }, std::chrono::seconds(60)))
        << read_file(updater_dir / "launcher_update_0.0.13.log");
    const auto list = starts();
    EXPECT_EQ(list[0].version, "0.0.12");
    EXPECT_EQ(list[1].path, fs::canonical(target));
    EXPECT_NE(list[1].pid, list[0].pid);

    // The updater cleans up once the new build has run for 2 seconds.
    EXPECT_TRUE(eventually(
        [&] {
            return !fs::exists(program / "VarnowLauncher.bak") && !fs::exists(scratch / "stage_0.0.13")
                && !fs::exists(scratch / "VarnowLauncher-0.0.13.zip");
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(read_file(target) == new_build);
    EXPECT_EQ(::kill(list[1].pid, 0), 0) << "the new build still runs";
    EXPECT_TRUE(process_alive(list[1].pid)) << "not a zombie";
    EXPECT_NE(read_file(updater_dir / "launcher_update_0.0.13.log").find("ShellExecuteW open succeeded: res=42\r\n"),
        std::string::npos);
    for (const char* script : {"apply_update.bat", "apply_update.ps1", "updater_debug.txt"})
        EXPECT_TRUE(fs::exists(updater_dir / script)) << script;
}

// The process, other than those the test knows, whose program is `program`.
std::optional<pid_t> process_running(const fs::path& program)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// The demo site as scripts/run makes it: published and signed by the tools,
// its launcher update the real launcher built as the next version. The old
// build runs as a user's would, asks whether to update after its first
// probe, is answered yes, and the next build runs in its place.
TEST_F(SelfUpdateTest, TheDemoSitesUpdateIsAcceptedAndTheNextLauncherRunsFromTheSamePath)
{
    const std::string tools = varnow::test::tools_dir();
    const fs::path key = root / "demo.pem";
    varnow::test::command_output("openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>&1");
    std::string public_key
        = varnow::test::command_output("python3 '" + tools + "/publish_site.py' public-key '" + key.string() + "'");
    public_key.erase(public_key.find_last_not_of('\n') + 1);
    fs::remove_all(site.path() / "downloads");
    fs::remove(site.path() / "status.txt");
    varnow::test::command_output("python3 '" + tools + "/make_demo_catalogue.py' '" + site.path().string() + "' '"
        + VARNOW_DEMO_ENGINE + "' '" + VARNOW_NEXT_LAUNCHER + "' --key '" + key.string() + "'");

    // Resolved now: during the swap the path is briefly missing.
    const fs::path installed = fs::canonical(target);
    ASSERT_EQ(run_installed_build({site.base(), varnow::test::ca_bundle(), public_key, "--accept-update"}), 0)
        << "the old build did not close for the update";

    const std::string next_build = read_file(VARNOW_NEXT_LAUNCHER);
    std::optional<pid_t> next;
    ASSERT_TRUE(eventually(
        [&] {
            next = process_running(installed);
            return next.has_value() && read_file(target) == next_build;
        },
        std::chrono::seconds(60)))
        << read_file(updater_dir / "launcher_update_0.0.13.log");
    // Kept running past the updater's two seconds, it is the launcher now.
    EXPECT_TRUE(eventually([&] { return !fs::exists(program / "VarnowLauncher.bak"); }, std::chrono::seconds(30)))
        << read_file(updater_dir / "launcher_update_0.0.13.log");
    EXPECT_TRUE(process_alive(*next));
    ::kill(*next, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !process_alive(*next); }, std::chrono::seconds(10)));
}

TEST_F(SelfUpdateTest, ANewBuildThatEndsAtOnceIsRolledBack)
{
    write_file(report.parent_path() / "exit-at-once", "");
    ASSERT_EQ(run_old_build_update(), 0);
    ASSERT_TRUE(eventually([&] { return started_again("0.0.13"); }, std::chrono::seconds(60)));
    // The updater's last word, so that a start of the restored build would
    // already be on record.
    const fs::path update_log = updater_dir / "launcher_update_0.0.13.log";
    ASSERT_TRUE(eventually(
        [&] {
            return read_file(update_log).find("update failed: the new launcher did not keep running")
                != std::string::npos;
        },
        std::chrono::seconds(30)))
        << read_file(update_log);
    EXPECT_NE(read_file(update_log).find("rolled back: copied "), std::string::npos);
    EXPECT_TRUE(read_file(target) == old_build) << "the old build is back, byte for byte";
    EXPECT_TRUE(fs::exists(scratch / "VarnowLauncher-0.0.13.zip")) << "a failed update keeps its archive";
    EXPECT_TRUE(fs::exists(scratch / "stage_0.0.13"));
    EXPECT_EQ(starts().size(), 2u) << "the restored build is not started";
}

// Neither moved aside nor overwritten: after its retries the updater starts
// the old build again, unchanged.
TEST_F(SelfUpdateTest, ATargetFolderThatCannotBeWrittenKeepsTheOldBuild)
{
    struct Locked {
        fs::path folder;
        fs::path file;
        bool immutable = false;
        ~Locked()
        {
            if (immutable) {
                std::system(("chattr -i '" + file.string() + "' '" + folder.string() + "' 2>/dev/null").c_str());
            } else {
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
                fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
            }
        }
    } locked {program, target};
    if (::geteuid() == 0) {
        // Permissions do not stop root; the immutable flag does, where the file system has it.
        locked.immutable
            = std::system(("chattr +i '" + target.string() + "' '" + program.string() + "' 2>/dev/null").c_str()) == 0;
    } else {
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::remove);
        fs::permissions(program, fs::perms::owner_write, fs::perm_options::remove);
    }
    {
        std::ofstream probe(program / "probe");
        if (probe) {
            fs::remove(program / "probe");
            GTEST_SKIP() << "this system cannot make a folder unwritable for this user";
        }
    }

    ASSERT_EQ(run_old_build_update(), 0);
    // 30 failed renames and 30 failed copies, a second apart.
    ASSERT_TRUE(eventually([&] { return started_again("0.0.12"); }, std::chrono::seconds(120)))
        << read_file(updater_dir / "launcher_update_0.0.13.log");
    EXPECT_EQ(starts()[1].path, fs::canonical(target));
    EXPECT_TRUE(read_file(target) == old_build);
    EXPECT_FALSE(fs::exists(program / "VarnowLauncher.bak"));
}

}  // namespace

/*
 * Runs the text of apply_update_sh() with a real shell on folders in a temporary directory and
 * checks the exit code, the log and the files left behind. A typical test describes its folders in
 * an Update, fills them with lay_out, starts the script through the fixture and collects the
 * result with UpdaterRun::finish. The launchers being swapped are small shell scripts that write a
 * start record into their working folder; that record gives a test the pid, path and argument
 * count of what the updater started. The record is awaited after finish, and the fixture kills the
 * recorded process in TearDown, since it is meant to outlive the updater.
 */
#include "selfupdate/posix_updater_script.h"

#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::test::eventually;
using varnow::test::process_alive;
using varnow::test::process_state;
using varnow::test::read_file;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

using Args = std::vector<std::string>;

// Only catches a hang; no run comes near it.
constexpr auto HANG_GUARD = 60s;

// A stand-in launcher. It records its pid, its $0 and its argument count,
// separated by NUL, in the file started-<tag> of its working folder, then
// runs `then`. `note` tells programs with the same tag apart.
std::string program(const std::string& tag, const std::string& then, const std::string& note = "")
{
    // The record is written under a hidden name and renamed once complete, because
    // await_start_record reads the file as soon as it exists and could otherwise catch it half
    // written.
    const std::string part = ".started-" + tag + ".part";
    return "#!/bin/sh\n# " + note + "\nprintf '%s\\0%s\\0%s' \"$$\" \"$0\" \"$#\" > " + part + "\nmv " + part
        + " started-" + tag + "\n" + then + "\n";
}

// exec puts sleep into the shell's own process, so the recorded pid is the one to look at and to
// kill. The 120 seconds are twice HANG_GUARD, so the program is still there when a slow test gets
// round to checking it.
std::string lasting_program(const std::string& tag, const std::string& note = "")
{
    return program(tag, "exec sleep 120", note);
}

// The record is written before the exit, so a test can tell a program that ran and quit from one
// that could not be started at all.
std::string quitting_program(const std::string& tag)
{
    return program(tag, "exit 3");
}

const std::string OLD_PROGRAM = lasting_program("old");
const std::string NEW_PROGRAM = lasting_program("new");

// The argument count stays text, as the program printed it; a launcher started without arguments
// gives "0".
struct StartRecord {
    pid_t pid = 0;
    std::string arg0;
    std::string argc;
};

// The record appears moments after the program has started.
std::optional<StartRecord> await_start_record(const fs::path& file)
{
    // The result of the wait is not looked at: a record that never appears shows up below as a
    // wrong number of fields and gives nullopt.
    eventually([&] { return fs::exists(file); }, HANG_GUARD, 10ms);
    std::vector<std::string> fields;
    std::istringstream in(read_file(file));
    // NUL is the one byte that a path cannot hold, so a $0 with blanks or line breaks comes back
    // as one field. The last field has no NUL after it; getline still returns it at the end of the
    // text.
    for (std::string field; std::getline(in, field, '\0');)
        fields.push_back(field);
    if (fields.size() != 3)
        return std::nullopt;
    return StartRecord {static_cast<pid_t>(std::stol(fields[0])), fields[1], fields[2]};
}

// The mask is hexadecimal, with signal n at bit n - 1. If the line cannot be found, every bit is
// set, so that a check for signals that are not ignored fails instead of passing by accident.
unsigned long long ignored_signals(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return ~0ULL;
}

// Looks for an executable file of that name in the folders of PATH, in order. Empty entries, which
// a shell takes for the working folder, are skipped, and an unset PATH finds nothing for a plain
// name.
bool in_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts `argv` (looked up in PATH) in `cwd` and a process group of its own,
// standard input from /dev/null, standard output and error on `out_fd`.
pid_t spawn(const Args& argv, const fs::path& cwd, int out_fd)
{
    // The pointers refer to the strings in `argv`, which therefore must stay unchanged until the
    // fork. execvp wants a null pointer at the end and does not write to the strings, so casting
    // away const is harmless.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Made before the fork, as the argument list is: another thread could hold the heap's lock at
    // the moment of the fork, and the child, which has only the forking thread, would then block
    // on an allocation.
    const std::string dir = cwd.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // The group set just above has the child's pid as its id, which is what lets await_exit
        // and UpdaterRun kill the child together with its own children through -pid. Exit code 125
        // means that this preparation failed, 127 that the program could not be executed.
        const int in = ::open("/dev/null", O_RDONLY);
        // dup2 leaves the copies without close-on-exec, so an `out_fd` opened with O_CLOEXEC
        // reaches the program as descriptors 1 and 2 and under no other number.
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(125);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// The exit code of child `pid`, or 128 + the signal that ended it; -1 after a
// hang, when its process group is killed and the test fails. `while_running`
// is called between looks.
int await_exit(pid_t pid, const std::function<void()>& while_running = {})
{
    // The steady clock keeps the limit right when the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs; the loop then checks the
        // deadline, calls back and sleeps. For a child ended by SIGKILL, signal 9, the result is
        // 128 + 9 = 137.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
        // The whole group is killed, so that a sleep started by the script does not outlive it.
        // The second waitpid may block, as SIGKILL cannot be ignored, and it reaps the child, so
        // callers never have to wait for it again.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "process " << pid << " hung";
            return -1;
        }
        // Called on the test's own thread about every 5 ms, so a callback may change the test's
        // local variables without locking. It runs again and again and has to remember for itself
        // what it has already done.
        if (while_running)
            while_running();
        std::this_thread::sleep_for(5ms);
    }
}

// Runs a tool to its end, its output discarded.
int run_tool(const Args& argv, const fs::path& cwd)
{
    // The parent's descriptor can be closed right after spawn, because the child has its own
    // copies by way of the fork.
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(argv, cwd, out);
    ::close(out);
    return await_exit(pid);
}

// The id of a process that has ended and been reaped.
pid_t ended_process_id()
{
    // Waiting for the child frees its id, so kill -0 no longer finds it. An updater given this id
    // as its launcher has nothing to wait for.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// One update's files and folders.
struct Update {
    // The order of these fields matters: tests fill them by position in braces, as stage, cur,
    // zip, cwd, target, staged_name.
    fs::path stage, cur, zip, cwd;
    std::string target = "VarnowLauncher.exe";
    std::string staged_name = "VarnowLauncher.exe";

    fs::path target_path() const { return cur / target; }
    fs::path backup_path() const { return cur / (target + ".bak"); }
    fs::path staged_path() const { return stage / staged_name; }
    // The order is the script's command line: process id, stage, current folder, archive, target
    // name. The staged file's name is not passed, so the updater has to find the executable
    // itself. Tests that spoil the process id rely on its being element 0.
    Args args(pid_t parent) const
    {
        return {std::to_string(parent), stage.string(), cur.string(), zip.string(), target};
    }
};

Update update_below(const fs::path& root)
{
    return {root / "stage", root / "current", root / "VarnowLauncher-0.0.13.zip", root / "work"};
}

// The staged executable holds `new_program` without mode bits, as extracted
// from an archive made on Windows; the old launcher is in place unless
// `old_in_place` is false.
void lay_out(const Update& update, const std::string& new_program, bool old_in_place = true)
{
    // All three folders are created even if nothing is put in them, since the updater is started
    // with `cwd` as its working folder.
    fs::create_directories(update.stage);
    fs::create_directories(update.cur);
    fs::create_directories(update.cwd);
    write_file(update.staged_path(), new_program);
    // Mode 0644: the new launcher can only be started if the updater itself adds the execute
    // permission.
    fs::permissions(update.staged_path(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    write_file(update.zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    if (old_in_place) {
        write_file(update.target_path(), OLD_PROGRAM);
        // Mode 0755, which a rollback has to bring back along with the contents.
        fs::permissions(update.target_path(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
}

bool is_executable(const fs::path& file)
{
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Every entry below `dir` with its kind, mode and contents.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    // Keys are paths relative to `dir`, and the map sorts them, so two snapshots are equal
    // whatever order the file system lists its entries in. A missing folder gives an empty map.
    std::map<std::string, std::string> entries;
    if (!fs::exists(dir))
        return entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Links are looked at themselves and not followed, so a link put in the place of a file
        // counts as a change and is described as "other".
        const auto status = entry.symlink_status();
        std::string described = std::to_string(static_cast<int>(status.permissions())) + " ";
        if (fs::is_directory(status))
            described += "folder";
        else if (fs::is_regular_file(status))
            described += "file " + read_file(entry.path());
        else
            described += "other";
        entries[fs::relative(entry.path(), dir).string()] = described;
    }
    return entries;
}

// Compares the last part of each path as a whole: "redirect>PWNED" is not a match for "PWNED".
std::vector<fs::path> entries_named(const fs::path& root, const std::string& name)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
        if (entry.path().filename() == name)
            found.push_back(entry.path());
    return found;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// `log` is empty when the run was started without a log file, whatever the updater wrote.
struct Outcome {
    int code;
    std::string log;
};

// One run of the updater with /bin/sh, its output on `out_fd`, which is the
// file `log` when given; killed with its process group if the test leaves it
// running.
class UpdaterRun {
public:
    // `out_fd` stays the caller's to close; the updater works with copies of it.
    UpdaterRun(const fs::path& script, const Args& args, const fs::path& cwd, int out_fd, fs::path log = {})
        : log_(std::move(log))
    {
        // The shell is named explicitly, so the script file needs no execute permission.
        Args argv {"/bin/sh", script.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = spawn(argv, cwd, out_fd);
    }
    ~UpdaterRun()
    {
        // Reached with the updater still running when a failed ASSERT leaves the test before
        // finish. After finish the child has been reaped and its id may belong to another process,
        // so it must not be signalled any more.
        if (!finished_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same pid a second time.
    UpdaterRun(const UpdaterRun&) = delete;
    UpdaterRun& operator=(const UpdaterRun&) = delete;

    Outcome finish(const std::function<void()>& while_running = {})
    {
        // Set before the wait, since await_exit reaps the child both when it ends and when it
        // hangs. For the same reason finish may be called only once on a run.
        finished_ = true;
        const int code = await_exit(pid_, while_running);
        // The log is read after the updater has ended, so it holds everything the updater wrote.
        return {code, log_.empty() ? "" : read_file(log_)};
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
    bool finished_ = false;
};

class PosixUpdater : public ::testing::Test {
protected:
    void SetUp() override { write_file(script_, varnow::apply_update_sh()); }

    void TearDown() override
    {
        // The started launchers may sit in sessions of their own, out of reach of the kill that
        // UpdaterRun sends to the updater's group, so each is ended by its pid.
        for (const pid_t pid : started_)
            ::kill(pid, SIGKILL);
    }

    // Runs count from 1, so log_path(runs_) is the log of the run started last. Callbacks use this
    // to read a log while its updater is still writing it.
    fs::path log_path(int run) const { return tmp_ / "logs" / (std::to_string(run) + ".log"); }

    std::unique_ptr<UpdaterRun> start(const Args& args, const fs::path& cwd)
    {
        // The logs lie outside the folders of the update, where they do not disturb a snapshot.
        const fs::path log = log_path(++runs_);
        fs::create_directories(log.parent_path());
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        auto run = std::make_unique<UpdaterRun>(script_, args, cwd, fd, log);
        ::close(fd);
        return run;
    }

    // The updater for `update`, after a launcher that has already ended.
    std::unique_ptr<UpdaterRun> start(const Update& update)
    {
        return start(update.args(ended_process_id()), update.cwd);
    }

    // Several updates at once, so that their two-second health waits overlap.
    std::vector<std::unique_ptr<UpdaterRun>> start_all(const std::vector<Update>& updates)
    {
        // The runs keep the order of `updates`: runs[i] belongs to updates[i].
        std::vector<std::unique_ptr<UpdaterRun>> runs;
        for (const auto& update : updates)
            runs.push_back(start(update));
        return runs;
    }

    // The new launcher's start record, once it has written it; its process is
    // ended at the end of the test.
    std::optional<StartRecord> started_program(const fs::path& record)
    {
        // Only a process that is still alive is noted for TearDown. The id of one that has already
        // ended could be in use by another process by then.
        auto started = await_start_record(record);
        if (started && process_alive(started->pid))
            started_.push_back(started->pid);
        return started;
    }

    // Must stay before `script_`, whose initial value is built from it: members are initialised in
    // the order of their declaration. It is also destroyed after `script_`, and only after
    // TearDown has ended the launchers.
    TempDir tmp_;
    fs::path script_ = tmp_ / "updater" / "apply_update.sh";
    std::vector<pid_t> started_;
    int runs_ = 0;
};

TEST(PosixUpdaterScript, IsPortableShellWithLfLineEnds)
{
    const std::string text = varnow::apply_update_sh();
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // pass the comparison.
    for (const char c : text)
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "not ASCII: " << static_cast<int>(c);

    TempDir tmp;
    write_file(tmp / "apply_update.sh", text);
    const std::vector<std::vector<std::string>> checks = {
        {"/bin/sh", "-n", "apply_update.sh"},
        {"dash", "-n", "apply_update.sh"},
        {"shellcheck", "-s", "sh", "apply_update.sh"},
    };
    std::string missing;
    for (const auto& check : checks) {
        // The check with an absolute path is always made, so /bin/sh has to accept the script on
        // every machine. The other tools count only where they are installed.
        if (in_path(check.front()) || check.front().front() == '/')
            EXPECT_EQ(run_tool(check, tmp.path()), 0) << check.front();
        else
            missing += " " + check.front();
    }
    // Skipping comes last, after the available tools have run; a failure they reported still fails
    // the test.
    if (!missing.empty())
        GTEST_SKIP() << "not installed, so not checked:" << missing;
}

TEST_F(PosixUpdater, SwapsInTheNewLauncherStartsItAndCleansUp)
{
    struct Row {
        const char* name;
        bool old_in_place;
    };
    const Row rows[] = {{"old launcher in place", true}, {"no file at the target path", false}};
    // A probe for an env that can reset signals: without the option it ends with an error. A shell
    // without job control starts background commands with SIGINT and SIGQUIT ignored, so the check
    // further down is made only where env offers a way to undo that.
    const bool resets_signals = run_tool({"env", "--default-signal=INT", "true"}, tmp_.path()) == 0;

    std::vector<Update> updates;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        updates.push_back(update_below(tmp_ / ("row " + std::to_string(i))));
        lay_out(updates[i], NEW_PROGRAM, rows[i].old_in_place);
    }
    auto runs = start_all(updates);
    // The updaters all run already, so finishing them one after the other costs about as much time
    // as the slowest one.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Update& u = updates[i];
        const auto [code, log] = runs[i]->finish();
        EXPECT_EQ(code, 0) << log;
        const auto started = started_program(u.cur / "started-new");
        ASSERT_TRUE(started) << log;
        EXPECT_EQ(started->arg0, u.target_path().string());
        EXPECT_EQ(started->argc, "0");
        EXPECT_TRUE(process_alive(started->pid)) << log;
        if (in_path("setsid")) {
            // A process whose session id equals its own pid leads that session, so it no longer
            // belongs to the updater's.
            EXPECT_EQ(::getsid(started->pid), started->pid) << "not in a session of its own";
        }
        if (resets_signals) {
            // SIGINT is 2 and SIGQUIT is 3, so the mask is 0x2 | 0x4 = 0x6. A process that ignores
            // both fails here with 0x6.
            EXPECT_EQ(ignored_signals(started->pid) & ((1ULL << (SIGINT - 1)) | (1ULL << (SIGQUIT - 1))), 0ULL);
        }

        EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
        EXPECT_TRUE(is_executable(u.target_path()));
        EXPECT_FALSE(fs::exists(u.backup_path()));
        EXPECT_FALSE(fs::exists(u.stage));
        EXPECT_FALSE(fs::exists(u.zip));
        EXPECT_FALSE(fs::exists(u.cur / "started-old"));

        const std::regex stamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \S.*)");
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        // The line break belongs to the text looked for: without it, pid 123 would also be found
        // in a line that names pid 1234.
        EXPECT_TRUE(contains(log, "started new launcher pid " + std::to_string(started->pid) + "\n")) << log;
    }
}

TEST_F(PosixUpdater, RollsBackWhenTheNewLauncherDoesNotKeepRunning)
{
    struct Row {
        const char* name;
        std::string new_program;
        // Whether the program gets far enough to write its start record. A file that the system
        // cannot execute never does.
        bool starts;
    };
    // The second program is built with an explicit length of 8, because its NUL bytes would
    // otherwise end the string early.
    const Row rows[] = {
        {"it ends at once", quitting_program("new"), true},
        {"it is a Windows program", std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + "This program cannot be run", false},
        {"its interpreter is missing", "#!/nonexistent/interpreter\n", false},
    };
    std::vector<Update> updates;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        updates.push_back(update_below(tmp_ / ("row " + std::to_string(i))));
        lay_out(updates[i], rows[i].new_program);
    }
    auto runs = start_all(updates);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Update& u = updates[i];
        const auto [code, log] = runs[i]->finish();
        EXPECT_EQ(code, 1) << log;
        EXPECT_EQ(read_file(u.target_path()), OLD_PROGRAM);
        EXPECT_TRUE(is_executable(u.target_path()));
        // The backup and the staged file both have to survive, so a rollback must copy the backup
        // over the target instead of moving it, and leaves everything there for another attempt.
        EXPECT_EQ(read_file(u.backup_path()), OLD_PROGRAM);
        EXPECT_EQ(read_file(u.staged_path()), rows[i].new_program);
        EXPECT_TRUE(fs::exists(u.zip));
        EXPECT_EQ(fs::exists(u.cur / "started-new"), rows[i].starts);
        EXPECT_FALSE(fs::exists(u.cur / "started-old")) << "the restored launcher was started";
        EXPECT_TRUE(contains(log, "rolled back")) << log;
    }
}

// With no launcher to move aside, a stale backup left in place would be copied
// over the failed new launcher as if it were the old one.
TEST_F(PosixUpdater, DeletesAStaleBackupBeforeMovingAside)
{
    const Update u = update_below(tmp_.path());
    lay_out(u, quitting_program("new"), false);
    write_file(u.backup_path(), "stale backup of an earlier update");

    const auto [code, log] = start(u)->finish();
    EXPECT_EQ(code, 1) << log;
    EXPECT_FALSE(fs::exists(u.backup_path()));
    // Nothing was moved aside, so there is nothing to restore and the failed launcher stays where
    // it is.
    EXPECT_EQ(read_file(u.target_path()), quitting_program("new"));
}

// A failed move leaves a folder in the backup's place until the test clears
// it: mv must not move the launcher into that folder, and the next attempt,
// a second later, succeeds.
TEST_F(PosixUpdater, RetriesMovingAsideUntilItWorks)
{
    const Update u = update_below(tmp_.path());
    lay_out(u, NEW_PROGRAM);
    write_file(u.backup_path() / "held.txt", "keeps rm -f from deleting the folder");

    auto updater = start(u);
    bool cleared = false;
    const auto [code, log] = updater->finish([&] {
        // The log is polled until it reports the first failed attempt. Clearing the folder earlier
        // could let that attempt succeed, and the retry would go untested.
        if (!cleared && contains(read_file(log_path(runs_)), "(attempt 1 of 30)")) {
            // One entry is held.txt alone. If mv had put the launcher into the folder, there would
            // be two.
            EXPECT_EQ(snapshot(u.backup_path()).size(), 1u) << "the launcher went into the folder";
            fs::remove_all(u.backup_path());
            cleared = true;
        }
    });
    EXPECT_EQ(code, 0) << log;
    EXPECT_TRUE(cleared) << log;
    EXPECT_TRUE(contains(log, "moved ")) << log;
    EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
    EXPECT_TRUE(started_program(u.cur / "started-new"));
}

// The launcher reads the target just before it ends, which it does only once
// the updater has said that it waits for it: it must still see the old one.
TEST_F(PosixUpdater, WaitsUntilTheLauncherHasEnded)
{
    const Update u = update_below(tmp_.path());
    lay_out(u, NEW_PROGRAM);
    const fs::path seen = tmp_ / "seen by the launcher at its end";
    const fs::path go = tmp_ / "go";
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The "sh" after the command becomes $0, so $1 is the target, $2 the file for what was seen
    // and $3 the file that lets the launcher end. Passed as arguments, the paths need no quoting
    // inside the command.
    const pid_t launcher = spawn({"/bin/sh", "-c", R"(while [ ! -e "$3" ]; do sleep 0.05; done; cat -- "$1" > "$2")",
                                     "sh", u.target_path().string(), seen.string(), go.string()},
        tmp_.path(), quiet);
    ::close(quiet);
    // Its parent reaps it as soon as it ends.
    std::thread reaper([launcher] { ::waitpid(launcher, nullptr, 0); });

    const std::string waiting = "waiting for launcher " + std::to_string(launcher) + " to end";
    auto updater = start(u.args(launcher), u.cwd);
    bool released = false;
    const auto [code, log] = updater->finish([&] {
        // Only the log line shows that the updater has reached its wait. Releasing the launcher
        // before that could let it end first, and the test would pass without any waiting.
        if (!released && contains(read_file(log_path(runs_)), waiting)) {
            EXPECT_EQ(read_file(u.target_path()), OLD_PROGRAM) << "changed while the launcher runs";
            write_file(go, "");
            released = true;
        }
    });
    // A thread must be joined before it is destroyed, or the program is terminated.
    reaper.join();
    EXPECT_EQ(code, 0) << log;
    EXPECT_TRUE(released) << log;
    EXPECT_EQ(read_file(seen), OLD_PROGRAM);
    EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
    EXPECT_TRUE(started_program(u.cur / "started-new"));
}

// The launcher is the test's child and stays unreaped: kill -0 still finds it,
// and its name puts " S " right after the first ")" of /proc/PID/stat.
TEST_F(PosixUpdater, TakesAnUnreapedLauncherForEnded)
{
    const pid_t zombie = ::fork();
    if (zombie == 0) {
        ::prctl(PR_SET_NAME, "x) S (y", 0, 0, 0);
        ::_exit(0);
    }
    // The child needs a moment to rename itself and end, and its state is 'Z' only after that. It
    // stays so until the waitpid after the run.
    eventually([&] { return process_state(zombie) == 'Z'; }, HANG_GUARD);
    ASSERT_EQ(process_state(zombie), 'Z');
    ASSERT_EQ(::kill(zombie, 0), 0);
    const std::string stat = read_file("/proc/" + std::to_string(zombie) + "/stat");
    // The line reads "PID (x) S (y) Z ...". Taking the state after the first ")" gives S, a
    // sleeping process that would be waited for without end; only the text after the last ")"
    // gives the true Z.
    ASSERT_EQ(stat.substr(stat.find(')'), 4), ") S ");

    const Update u = update_below(tmp_.path());
    lay_out(u, NEW_PROGRAM);
    const auto [code, log] = start(u.args(zombie), u.cwd)->finish();
    ::waitpid(zombie, nullptr, 0);
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
    EXPECT_TRUE(started_program(u.cur / "started-new"));
}

TEST_F(PosixUpdater, CopiesTheStagedTreeWhenNoExecutableIsStaged)
{
    // An empty target name is accepted here, while RefusesBeforeAnyChange has it refused: the name
    // matters only if an executable is staged.
    for (const std::string target : {"", "VarnowLauncher.exe"}) {
        SCOPED_TRACE("target name \"" + target + "\"");
        // A fresh root for each round, since the first round has already changed the current
        // folder and removed the stage.
        TempDir root;
        Update u = update_below(root.path());
        u.target = target;
        fs::create_directories(u.cwd);
        write_file(u.zip, "zip");
        write_file(u.stage / "main.cpp", "int main() { return 13; }\n");
        write_file(u.stage / "src" / "engine" / "part.cpp", "new part\n");
        // Only files may count as executables. If this folder did, the updater would try to swap
        // in a launcher instead of copying the tree.
        write_file(u.stage / "build.exe" / "notes.txt", "a folder named like an executable\n");
        // A copy that goes file by file would leave this folder out.
        fs::create_directories(u.stage / "assets" / "empty");
        write_file(u.cur / "main.cpp", "int main() { return 12; }\n");
        write_file(u.cur / "src" / "engine" / "part.cpp", "old part\n");
        // The staged tree is laid over the current folder and does not replace it: files that
        // exist only there must stay, even inside a folder that is copied into.
        write_file(u.cur / "src" / "keep.cpp", "only in the current folder\n");
        write_file(u.cur / "notes.txt", "mine\n");
        // With no executable staged, the launcher is neither moved aside nor started, hence the
        // checks that no backup and no start record exist.
        write_file(u.cur / "VarnowLauncher.exe", OLD_PROGRAM);

        const auto [code, log] = start(u)->finish();
        EXPECT_EQ(code, 0) << log;
        EXPECT_EQ(read_file(u.cur / "main.cpp"), "int main() { return 13; }\n");
        EXPECT_EQ(read_file(u.cur / "src" / "engine" / "part.cpp"), "new part\n");
        EXPECT_EQ(read_file(u.cur / "build.exe" / "notes.txt"), "a folder named like an executable\n");
        EXPECT_TRUE(fs::is_directory(u.cur / "assets" / "empty"));
        EXPECT_EQ(read_file(u.cur / "src" / "keep.cpp"), "only in the current folder\n");
        EXPECT_EQ(read_file(u.cur / "notes.txt"), "mine\n");
        EXPECT_EQ(read_file(u.cur / "VarnowLauncher.exe"), OLD_PROGRAM);
        EXPECT_FALSE(fs::exists(u.cur / "VarnowLauncher.exe.bak"));
        EXPECT_FALSE(fs::exists(u.cur / "started-old"));
        EXPECT_FALSE(fs::exists(u.stage));
        EXPECT_FALSE(fs::exists(u.zip));
    }
}

TEST_F(PosixUpdater, TakesTheShallowestExecutableInAnyLetterCase)
{
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string chosen;
    };
    // The number of folders above a file decides. In the second row Mid.Exe has two, deep.exe
    // three and v.exe four, so Mid.Exe wins. In the first row top.exe.txt and the folder dir.exe
    // lie higher than sub/B.EXE, but the one does not end in .exe and the other is no file.
    const Row rows[] = {
        {"upper case, one level down", {"deep/deeper/a.exe", "sub/B.EXE", "top.exe.txt", "dir.exe/inner.txt"},
            "sub/B.EXE"},
        {"mixed case beats deeper", {"a/b/c/deep.exe", "a/b/Mid.Exe", "z/y/x/w/v.exe"}, "a/b/Mid.Exe"},
        {"stage root first", {"x/y.exe", "top.exe", "x/z/w.EXE"}, "top.exe"},
        {"inside a hidden folder", {".cache/h.exe", "a/b/c.exe"}, ".cache/h.exe"},
    };
    std::vector<Update> updates;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        Update u = update_below(tmp_ / ("row " + std::to_string(i)));
        // lay_out then writes one of the row's own files. With the default name it would add
        // VarnowLauncher.exe at the stage root, which would win in every row.
        u.staged_name = rows[i].files.front();
        lay_out(u, lasting_program("new", u.staged_name));
        // The file's path goes into its text as the note, so the contents of the target tell
        // afterwards which one was chosen.
        for (const auto& file : rows[i].files)
            write_file(u.stage / file, lasting_program("new", file));
        updates.push_back(u);
    }
    auto runs = start_all(updates);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto [code, log] = runs[i]->finish();
        EXPECT_EQ(code, 0) << log;
        EXPECT_EQ(read_file(updates[i].target_path()), lasting_program("new", rows[i].chosen));
        EXPECT_TRUE(started_program(updates[i].cur / "started-new"));
    }
}

// Each of these ends with exit code 1 at once, with nothing changed; a process
// id that kill -0 takes for a group would keep the updater waiting for ever.
TEST_F(PosixUpdater, RefusesBeforeAnyChange)
{
    // `change_update` alters the folders and names before the arguments are built from them;
    // `change_args` alters the finished arguments. An empty function means that the step is left
    // out.
    struct Row {
        const char* name;
        std::function<void(Update&)> change_update;
        std::function<void(Args&)> change_args;
    };
    const Row rows[] = {
        {"empty target name", [](Update& u) { u.target = ""; }, {}},
        {"target name \".\"", [](Update& u) { u.target = "."; }, {}},
        {"target name \"..\"", [](Update& u) { u.target = ".."; }, {}},
        {"target name with a slash", [](Update& u) { u.target = "../work/VarnowLauncher.exe"; }, {}},
        {"target is a folder",
            [](Update& u) {
                u.target = "plugins";
                write_file(u.cur / "plugins" / "a.so", "plugin");
            },
            {}},
        {"stage is the current folder", [](Update& u) { u.stage = u.cur; }, {}},
        {"current folder inside the stage",
            [](Update& u) {
                // The updater deletes the stage after a success, and the current folder would go
                // with it.
                u.cur = u.stage / "app";
                write_file(u.cur / u.target, OLD_PROGRAM);
            },
            {}},
        {"no stage folder", [](Update& u) { u.stage = u.stage.parent_path() / "missing"; }, {}},
        {"process id 0", {}, [](Args& args) { args[0] = "0"; }},
        {"process id -1", {}, [](Args& args) { args[0] = "-1"; }},
        {"empty process id", {}, [](Args& args) { args[0] = ""; }},
        {"process id with a blank", {}, [](Args& args) { args[0] = "1 2"; }},
        {"a path split in two", {}, [](Args& args) { args.push_back("extra"); }},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const fs::path root = tmp_ / ("row " + std::to_string(i));
        Update u = update_below(root);
        // The usual files are laid out first, so that each row differs from a working update in
        // one point only and the functions can add to existing folders.
        lay_out(u, NEW_PROGRAM);
        if (rows[i].change_update)
            rows[i].change_update(u);
        Args args = u.args(ended_process_id());
        if (rows[i].change_args)
            rows[i].change_args(args);
        // Taken after the row's own changes and before the start. The script and the logs lie
        // beside `root`, not below it, so they do not show up in the comparison, whereas a start
        // record or backup would.
        const auto before = snapshot(root);

        const auto [code, log] = start(args, u.cwd)->finish();
        EXPECT_EQ(code, 1) << log;
        EXPECT_EQ(snapshot(root), before);
    }
}

// Names that the shell would take apart or run if any expansion were left
// unquoted, passed through eval, or taken for an option.
TEST_F(PosixUpdater, HostilePathsReachTheCommandsWhole)
{
    // Where a name contains a command, running it would create a file PWNED, which the search at
    // the end finds. The other names give themselves away through a wrong path: a split, expanded
    // or globbed name no longer leads to the files laid out.
    const std::string names[] = {
        "blanks  and\ttab",
        "$(touch PWNED)",
        "`touch PWNED`",
        "semi;touch PWNED;",
        "amp&touch PWNED&",
        "pipe|touch PWNED",
        "redirect>PWNED",
        "single'quote",
        "double\"quote",
        "bang!!hist!",
        "percent%PATH%%s%n",
        "caret^back\\slash",
        "-leading dash",
        "--",
        "star*question?[a]",
        "assign=var=1",
        "${IFS}$HOME",
        "~tilde",
        "brace{a,b}",
        "new\nline",
        "\xc3\xbcn\xc3\xaf"
        "c\xc3\xb8"
        "d\xc3\xa9 \xe2\x9c\x93 \xe4\xb8\xad\xe6\x96\x87",
        "trailing blank ",
    };
    std::vector<Update> updates;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const fs::path root = tmp_ / ("row " + std::to_string(i));
        // One name serves as stage folder, current folder, archive, target and staged executable,
        // so it passes through each path the updater handles. The row's number in `root` keeps the
        // updates apart.
        updates.push_back({root / "s" / names[i], root / "c" / names[i], root / "z" / (names[i] + ".zip"), root / "w",
            names[i], names[i] + ".exe"});
        lay_out(updates[i], NEW_PROGRAM);
    }
    // The 22 updates overlap: one after the other, their two-second health waits alone would take
    // 44 seconds.
    auto runs = start_all(updates);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE("name \"" + names[i] + "\"");
        const Update& u = updates[i];
        const auto [code, log] = runs[i]->finish();
        EXPECT_EQ(code, 0) << log;
        const auto started = started_program(u.cur / "started-new");
        ASSERT_TRUE(started);
        EXPECT_EQ(started->arg0, u.target_path().string());
        EXPECT_EQ(started->argc, "0");
        EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
        EXPECT_FALSE(fs::exists(u.backup_path()));
        EXPECT_FALSE(fs::exists(u.stage));
        EXPECT_FALSE(fs::exists(u.zip));
    }
    // The whole temporary directory is searched, because a command could have run in any folder
    // that the updater works in.
    EXPECT_TRUE(entries_named(tmp_.path(), "PWNED").empty());
}

TEST_F(PosixUpdater, TakesRelativePathsFromItsWorkingFolderEvenWithALeadingDash)
{
    const fs::path work = tmp_ / "work";
    // The test keeps full paths for its own checks; the updater gets the same places by their bare
    // names, which all begin with a dash and could be taken for options.
    Update u {work / "-stage", work / "-current folder", work / "-update.zip", work, "-VarnowLauncher.exe", "-new.exe"};
    lay_out(u, NEW_PROGRAM);
    const auto [code, log] = start(
        {std::to_string(ended_process_id()), "-stage", "-current folder", "-update.zip", "-VarnowLauncher.exe"}, work)
                                 ->finish();
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
    const auto started = started_program(u.cur / "started-new");
    ASSERT_TRUE(started);
    // The launcher must be started by its full path, although the updater was given relative ones.
    EXPECT_TRUE(fs::path(started->arg0).is_absolute()) << started->arg0;
    // Compared as files and not as text, since the updater may spell the path differently, for
    // instance with a link in it resolved.
    EXPECT_TRUE(fs::equivalent(started->arg0, u.target_path()));
    EXPECT_FALSE(fs::exists(u.stage));
    EXPECT_FALSE(fs::exists(u.zip));
}

// Its output goes to a pipe that nobody reads any more: the updater must not
// die of SIGPIPE half-way through the swap.
TEST_F(PosixUpdater, CompletesWhenItsOutputIsGone)
{
    const Update u = update_below(tmp_.path());
    lay_out(u, NEW_PROGRAM);
    // With the reading end closed before the updater starts, its very first write already meets a
    // pipe without a reader.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    // Built directly instead of through start, which would give the updater a log file to write
    // to. Without one there is no log to show if the run fails.
    UpdaterRun updater(script_, u.args(ended_process_id()), u.cwd, ends[1]);
    ::close(ends[1]);

    EXPECT_EQ(updater.finish().code, 0);
    EXPECT_EQ(read_file(u.target_path()), NEW_PROGRAM);
    EXPECT_FALSE(fs::exists(u.backup_path()));
    // The start record goes to a file of its own, so it is written even though the launcher's
    // output may lead nowhere.
    EXPECT_TRUE(started_program(u.cur / "started-new"));
}

}  // namespace

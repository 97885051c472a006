#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/win32/command_line.h"

#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::path_from_utf8;
using varnow::platform::ChildProcess;
using varnow::platform::make_system_platform;
using varnow::platform::Platform;
using varnow::test::read_file;
using varnow::test::ScopedEnv;
using varnow::test::TempDir;
using varnow::test::write_file;

namespace {

// Only a guard against hangs: every wait below ends as soon as its condition holds.
constexpr auto HANG_GUARD = 30s;
constexpr const char* SELF_KILL_HELPER = "VARNOW_TEST_TASKKILL_OWN_NAME";

// Started as a copy of this binary by TaskkillByNameSparesTheCallingProcess: asks
// to end every process of its own file name, and is still there to exit with 0.
[[maybe_unused]] const bool self_kill_helper = [] {
    if (std::getenv(SELF_KILL_HELPER) == nullptr)
        return false;
    try {
        const std::string own_name = fs::read_symlink("/proc/self/exe").filename().native();
        make_system_platform()->run_taskkill({"taskkill", "/IM", own_name, "/T", "/F"});
        std::_Exit(0);
    } catch (...) {
        std::_Exit(2);
    }
}();

bool eventually(const std::function<bool()>& done)
{
    return varnow::test::eventually(done, HANG_GUARD);
}

std::optional<long> started_pid(const fs::path& folder)
{
    std::ifstream in(folder / "started.pid");
    long pid = 0;
    if (in >> pid)
        return pid;
    return std::nullopt;
}

std::string proc(long pid, const std::string& entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The fields of /proc/PID/stat after the command name: state, ppid, pgrp, session...
std::vector<std::string> stat_fields(long pid)
{
    const std::string stat = read_file(proc(pid, "stat"));
    const std::size_t comm_end = stat.rfind(')');
    if (comm_end == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(comm_end + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// Ended: reaped, or a zombie that its new parent has not reaped yet.
bool has_ended(long pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() || fields[0] == "Z";
}

std::set<long> session_members(long session)
{
    std::set<long> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().native();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::vector<std::string> fields = stat_fields(std::stol(name));
        if (fields.size() > 3 && fields[0] != "Z" && std::stol(fields[3]) == session)
            members.insert(std::stol(name));
    }
    return members;
}

// A hexadecimal signal mask line of /proc/PID/status, such as "SigIgn".
unsigned long long signal_mask(long pid, const std::string& line_name)
{
    std::ifstream status(proc(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(line_name + ":", 0) == 0)
            return std::stoull(line.substr(line_name.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << line_name << " for " << pid;
    return 0;
}

bool has_signal(unsigned long long mask, int signal)
{
    return (mask >> (signal - 1)) & 1U;
}

fs::path install_engine(const fs::path& folder, const std::string& file_name = "VarnowEngine.exe")
{
    fs::create_directories(folder);
    fs::copy_file(VARNOW_DEMO_ENGINE, folder / file_name, fs::copy_options::overwrite_existing);
    return folder / file_name;
}

// A process started without the platform, for trees and bystanders. Its output
// goes to /dev/null, so that a straggler never holds the test's output open; it
// ends with its whole process group.
class RawProcess {
public:
    explicit RawProcess(const std::vector<std::string>& argv)
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> arguments;
        for (const std::string& argument : argv)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        const int result = posix_spawn(&pid_, arguments[0], &actions, &attributes, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (result != 0)
            throw std::system_error(result, std::generic_category(), argv[0]);
    }
    ~RawProcess()
    {
        // The group outlives its leader while members remain, so its id is not reused.
        ::kill(-pid_, SIGKILL);
        if (!reaped_)
            ::waitpid(pid_, nullptr, 0);
    }
    RawProcess(const RawProcess&) = delete;
    RawProcess& operator=(const RawProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The status once it has ended or stopped; a process that stops instead of
    // ending must fail the test, not hang it.
    std::optional<int> reap()
    {
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_; }))
            return std::nullopt;
        reaped_ = !WIFSTOPPED(status);
        return status;
    }

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

class PlatformProcess : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& child : children_) {
            if (!child->poll()) {
                child->terminate();
                child->wait(HANG_GUARD);
            }
        }
    }

    ChildProcess& start(const fs::path& executable, const fs::path& working_dir)
    {
        children_.push_back(platform->start_process(executable, working_dir));
        return *children_.back();
    }

    // An engine in `folder` that has written its pid.
    ChildProcess& start_engine(const fs::path& folder, const std::string& file_name = "VarnowEngine.exe")
    {
        ChildProcess& child = start(install_engine(folder, file_name), folder);
        EXPECT_TRUE(eventually([&] { return started_pid(folder) == child.pid(); }));
        return child;
    }

    TempDir temp;
    std::shared_ptr<Platform> platform = make_system_platform();

private:
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(PlatformProcess, StartsTheEngineAloneInItsOwnFolder)
{
    struct Case {
        const char* folder;
        std::optional<std::string> behaviour;
    };
    for (const Case& c : {Case {"plain", std::nullopt}, Case {"with space/Ünïcødé ファイル", "stay\n"}}) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = temp / path_from_utf8(c.folder);
        const fs::path executable = install_engine(folder);
        if (c.behaviour)
            write_file(folder / "behaviour", *c.behaviour);

        ChildProcess& engine = start(executable, folder);
        ASSERT_TRUE(eventually([&] { return started_pid(folder) == engine.pid(); }));
        EXPECT_EQ(fs::read_symlink(proc(engine.pid(), "cwd")), fs::canonical(folder));
        EXPECT_EQ(read_file(proc(engine.pid(), "cmdline")), executable.native() + '\0');
        EXPECT_EQ(engine.poll(), std::nullopt);

        write_file(folder / "stop", "");
        EXPECT_TRUE(engine.wait(HANG_GUARD));
        EXPECT_EQ(engine.poll(), 0);
        EXPECT_EQ(engine.poll(), 0) << "a reaped engine keeps its code";
    }
}

TEST_F(PlatformProcess, ReportsTheEnginesExitCode)
{
    for (int code : {0, 3, 255}) {
        SCOPED_TRACE(code);
        const fs::path folder = temp / ("exit" + std::to_string(code));
        write_file(folder / "behaviour", "exit " + std::to_string(code) + "\n");

        ChildProcess& engine = start(install_engine(folder), folder);
        EXPECT_TRUE(engine.wait(HANG_GUARD));
        EXPECT_EQ(engine.poll(), code);
        EXPECT_EQ(started_pid(folder), engine.pid());
    }
}

TEST_F(PlatformProcess, TerminateEndsTheEngineAtOnce)
{
    ChildProcess& engine = start_engine(temp / "engine");
    EXPECT_FALSE(engine.wait(50ms)) << "the engine stays up until told";

    engine.terminate();
    EXPECT_TRUE(engine.wait(HANG_GUARD));
    EXPECT_EQ(engine.poll(), 128 + SIGKILL);
    EXPECT_NO_THROW(engine.terminate()) << "an ended engine needs no second request";
    EXPECT_TRUE(engine.wait(0ms));
}

TEST_F(PlatformProcess, TheDemoEngineEndsCleanlyOnSigterm)
{
    ChildProcess& engine = start_engine(temp / "engine");
    ASSERT_EQ(::kill(static_cast<pid_t>(engine.pid()), SIGTERM), 0);
    EXPECT_TRUE(engine.wait(HANG_GUARD));
    EXPECT_EQ(engine.poll(), 0);
}

TEST_F(PlatformProcess, StartFailuresCarryTheSystemsText)
{
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
        int error;
        const char* working_dir;
    };
    const std::vector<Case> cases {
        {"missing file", [](const fs::path& dir) { return dir / "VarnowEngine.exe"; }, ENOENT, nullptr},
        {"text without execute permission",
            [](const fs::path& dir) {
                write_file(dir / "notes.exe", "not a program\n");
                fs::permissions(dir / "notes.exe", fs::perms(0644));
                return dir / "notes.exe";
            },
            EACCES, nullptr},
        {"executable text that is no program",
            [](const fs::path& dir) {
                write_file(dir / "fake.exe", "not a program either\n");
                fs::permissions(dir / "fake.exe", fs::perms(0755));
                return dir / "fake.exe";
            },
            ENOEXEC, nullptr},
        {"folder",
            [](const fs::path& dir) {
                fs::create_directories(dir / "folder.exe");
                return dir / "folder.exe";
            },
            EACCES, nullptr},
        {"missing working folder", [](const fs::path& dir) { return install_engine(dir); }, ENOENT, "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = temp / c.name;
        fs::create_directories(dir);
        const fs::path executable = c.make(dir);
        const fs::path working_dir = c.working_dir ? dir / c.working_dir : dir;
        try {
            platform->start_process(executable, working_dir);
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
            EXPECT_EQ(std::string(e.what()), e.code().message());
            EXPECT_FALSE(e.code().message().empty());
        }
        EXPECT_FALSE(fs::exists(dir / "started.pid"));
    }
}

TEST_F(PlatformProcess, TheEngineHasItsOwnSessionAndDefaultSignals)
{
    // What the launcher does at start, and a mask a thread of it may hold.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe { };
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    ASSERT_TRUE(has_signal(signal_mask(getpid(), "SigIgn"), SIGPIPE));

    ChildProcess& engine = start_engine(temp / "engine");
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    const auto pid = static_cast<pid_t>(engine.pid());
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_FALSE(has_signal(signal_mask(pid, "SigIgn"), SIGPIPE));
    EXPECT_FALSE(has_signal(signal_mask(pid, "SigBlk"), SIGUSR1));
}

TEST_F(PlatformProcess, TheEngineInheritsNoDescriptorBeyondTheStandardOnes)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int file = ::open((temp / "open.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    std::vector<std::string> ours;
    for (int fd : {pipe_ends[0], pipe_ends[1], file}) {
        ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ours.push_back(fs::read_symlink(proc(getpid(), "fd/" + std::to_string(fd))).native());
    }

    ChildProcess& engine = start_engine(temp / "engine");
    for (const auto& entry : fs::directory_iterator(proc(engine.pid(), "fd"))) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).native();
        for (const std::string& leaked : ours)
            EXPECT_NE(target, leaked) << "descriptor " << entry.path().filename();
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::close(file);
}

TEST_F(PlatformProcess, TheEngineOutlivesTheProcessThatStartedIt)
{
    const fs::path folder = temp / "engine";
    const fs::path executable = install_engine(folder);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::close(report[0]);
        try {
            const long pid = make_system_platform()->start_process(executable, folder)->pid();
            std::_Exit(::write(report[1], &pid, sizeof pid) == sizeof pid ? 0 : 1);
        } catch (...) {
            std::_Exit(2);
        }
    }
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long pid = 0;
    ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(report[0]);

    ASSERT_TRUE(eventually([&] { return started_pid(folder) == pid; }));
    EXPECT_FALSE(has_ended(pid));
    EXPECT_EQ(getsid(static_cast<pid_t>(pid)), pid);

    write_file(folder / "stop", "");
    EXPECT_TRUE(eventually([&] { return has_ended(pid); }));
}

TEST_F(PlatformProcess, TaskkillByPidEndsTheWholeTree)
{
    RawProcess tree({"/bin/sh", "-c", "sh -c 'sleep 1000 & wait' & sleep 1000 & wait"});
    RawProcess bystander({"/bin/sleep", "1000"});
    // The two shells and their two sleeps.
    ASSERT_TRUE(eventually([&] { return session_members(tree.pid()).size() == 4; }));
    const std::set<long> members = session_members(tree.pid());

    platform->run_taskkill({"taskkill", "/PID", std::to_string(tree.pid()), "/T", "/F"});

    const std::optional<int> status = tree.reap();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    for (long member : members)
        EXPECT_TRUE(eventually([&] { return has_ended(member); })) << member;
    EXPECT_FALSE(has_ended(bystander.pid()));
}

TEST_F(PlatformProcess, TaskkillOfAnUnusedPidDoesNothing)
{
    const long pid_max = std::stol(read_file("/proc/sys/kernel/pid_max"));
    EXPECT_NO_THROW(platform->run_taskkill({"taskkill", "/PID", std::to_string(pid_max + 1), "/T", "/F"}));
}

TEST_F(PlatformProcess, TaskkillByNameEndsOnlyThatProgram)
{
    // Names of this run's own, so that engines of tests running beside it are safe.
    const std::string name = "named-" + std::to_string(getpid()) + ".exe";
    ChildProcess& first = start_engine(temp / "first", name);
    ChildProcess& second = start_engine(temp / "second", name);
    ChildProcess& other = start_engine(temp / "other", "other-" + std::to_string(getpid()) + ".exe");
    RawProcess bystander({"/bin/sleep", "1000"});

    platform->run_taskkill({"taskkill", "/im", name, "/t", "/f"});

    EXPECT_TRUE(first.wait(HANG_GUARD));
    EXPECT_TRUE(second.wait(HANG_GUARD));
    EXPECT_EQ(first.poll(), 128 + SIGKILL);
    EXPECT_EQ(second.poll(), 128 + SIGKILL);
    EXPECT_EQ(other.poll(), std::nullopt);
    EXPECT_FALSE(has_ended(bystander.pid()));
}

TEST_F(PlatformProcess, TaskkillByNameSparesTheCallingProcess)
{
    const fs::path copy = temp / ("self-" + std::to_string(getpid()));
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    std::optional<RawProcess> helper;
    {
        ScopedEnv marker(SELF_KILL_HELPER, "1");
        helper.emplace(std::vector<std::string> {copy.native()});
    }
    const std::optional<int> status = helper->reap();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(PlatformProcess, TaskkillRejectsArgumentsOfAnyOtherShape)
{
    const std::vector<std::vector<std::string>> cases {
        {},
        {"taskkill"},
        {"taskkill", "/PID", "1234"},
        {"taskkill", "/PID", "1234", "/T", "/F", "/X"},
        {"tskill", "/PID", "1234", "/T", "/F"},
        {"taskkill", "/PID", "1234", "/F", "/T"},
        {"taskkill", "/XX", "1234", "/T", "/F"},
        {"taskkill", "/PID", "", "/T", "/F"},
        {"taskkill", "/PID", "0", "/T", "/F"},
        {"taskkill", "/PID", "-1", "/T", "/F"},
        {"taskkill", "/PID", "+5", "/T", "/F"},
        {"taskkill", "/PID", "12x", "/T", "/F"},
        {"taskkill", "/PID", " 12", "/T", "/F"},
        {"taskkill", "/PID", "99999999999999999999", "/T", "/F"},
        {"taskkill", "/IM", "", "/T", "/F"},
        {"taskkill", "/IM", "bin/VarnowEngine.exe", "/T", "/F"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        try {
            platform->run_taskkill(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument);
        }
    }
}

TEST_F(PlatformProcess, OpenFolderHandsTheFolderToXdgOpen)
{
    const fs::path bin = temp / "bin";
    const fs::path record = temp / "opened";
    write_file(bin / "xdg-open",
        "#!/bin/sh\n"
        "printf '%s\\n%s\\n%s\\n%s' \"$$\" \"$(readlink /proc/$$/fd/1)\" \"$#\" \"$1\" > '"
            + record.native() + ".tmp' && mv '" + record.native() + ".tmp' '" + record.native() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    const fs::path folder = temp / path_from_utf8("engines dir/Ünïcødé");
    fs::create_directories(folder);
    const char* path = std::getenv("PATH");
    ScopedEnv path_first("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));

    platform->open_folder(folder);

    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    std::istringstream lines(read_file(record));
    long pid = 0;
    std::string output;
    std::string count;
    std::string argument;
    lines >> pid >> output >> count;
    lines.ignore(1);
    std::getline(lines, argument);
    EXPECT_EQ(output, "/dev/null");
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, folder.native());
    EXPECT_TRUE(eventually([&] { return !fs::exists(proc(pid, "stat")); })) << "xdg-open is reaped";
}

TEST_F(PlatformProcess, OpenFolderFailsWithoutXdgOpen)
{
    fs::create_directories(temp / "empty");
    ScopedEnv empty_path("PATH", (temp / "empty").native());
    try {
        platform->open_folder(temp.path());
        ADD_FAILURE() << "opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

// Every process counts, not only those the platform started; the engine here
// is simply one that is easy to start and to end.
TEST_F(PlatformProcess, TellsWhetherAnyProgramRunsFromInsideAFolder)
{
    const fs::path engines = temp / "engines";
    ChildProcess& engine = start_engine(engines / "1.20" / "bin");
    // A sibling whose name begins the running one's, with an engine that does not run.
    install_engine(engines / "1.2");
    fs::create_directory_symlink(engines / "1.20", temp / "linked");
    struct Case {
        fs::path folder;
        bool runs;
    };
    const std::vector<Case> cases = {
        {engines / "1.20", true},
        {engines / "1.20" / "bin", true},
        {engines / "1.20" / "", true},
        {engines, true},
        {engines / "1.2" / ".." / "1.20", true},
        {temp / "linked", true},
        {engines / "1.2", false},
        {engines / "1", false},
        {engines / "1.20" / "bin" / "VarnowEngine", false},
        {engines / "2.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform->runs_from_folder(c.folder), c.runs) << c.folder;

    // A program file removed while it runs still runs from where it was.
    fs::remove(engines / "1.20" / "bin" / "VarnowEngine.exe");
    EXPECT_TRUE(platform->runs_from_folder(engines / "1.20"));

    write_file(engines / "1.20" / "bin" / "stop", "");
    ASSERT_TRUE(engine.wait(HANG_GUARD));
    EXPECT_FALSE(platform->runs_from_folder(engines / "1.20"));
}

TEST(PlatformProcessCommandLine, QuotesAsWindowsReadsItBack)
{
    const std::map<std::wstring, std::wstring> cases {
        {L"C:\\Games\\Varnow\\VarnowEngine.exe", L"C:\\Games\\Varnow\\VarnowEngine.exe"},
        {L"C:\\Program Files\\Varnow\\VarnowEngine.exe", L"\"C:\\Program Files\\Varnow\\VarnowEngine.exe\""},
        {L"D:\\tab\there\\e.exe", L"\"D:\\tab\there\\e.exe\""},
        {L"", L"\"\""},
        {L"VarnowEngine.exe", L"VarnowEngine.exe"},
        {L"a\\\\b", L"a\\\\b"},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"C:\\with space\\", L"\"C:\\with space\\\\\""},
        {L"C:\\with space\\\\", L"\"C:\\with space\\\\\\\\\""},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(varnow::platform::win32::quote_argument(argument), quoted);
}

}  // namespace

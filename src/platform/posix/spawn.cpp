#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

// posix_spawn must report a failed exec through its result rather than as a
// child that exits with 127, and must offer chdir, setsid and closefrom as
// spawn actions: glibc has all of that since 2.34. Another C library would need
// a small exec helper that does those steps and reports errno over a CLOEXEC
// pipe.
#if defined(__GLIBC__)
#if !__GLIBC_PREREQ(2, 34)
#error "glibc 2.34 or later is needed to start programs"
#endif
#else
#error "starting programs is written for glibc's posix_spawn"
#endif

extern char** environ;

namespace varnow::platform::posix {
namespace {

void check(int result)
{
    if (result != 0)
        throw std::system_error(result, std::generic_category());
}

class SpawnAttributes {
public:
    SpawnAttributes() { check(::posix_spawnattr_init(&value)); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t value;
};

class FileActions {
public:
    FileActions() { check(::posix_spawn_file_actions_init(&value)); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&value); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    posix_spawn_file_actions_t value;
};

}  // namespace

pid_t spawn_in_new_session(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    if (argv.empty())
        throw std::system_error(EINVAL, std::generic_category(), "no program to start");

    SpawnAttributes attributes;
    // The launcher ignores SIGPIPE, and a thread may block signals; a program
    // it starts must begin as it would from a shell. Its own session keeps it
    // out of the launcher's process group and away from its terminal, so
    // neither a hang-up nor a Ctrl+C meant for the launcher reaches it.
    sigset_t every_signal;
    sigfillset(&every_signal);
    sigset_t no_signal;
    sigemptyset(&no_signal);
    check(::posix_spawnattr_setsigdefault(&attributes.value, &every_signal));
    check(::posix_spawnattr_setsigmask(&attributes.value, &no_signal));
    check(::posix_spawnattr_setflags(
        &attributes.value, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    FileActions actions;
    if (options.silence) {
        check(::posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0));
        check(::posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0));
        check(::posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0));
    } else if (!options.append_output_to.empty()) {
        check(::posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0));
        check(::posix_spawn_file_actions_addopen(
            &actions.value, 1, options.append_output_to.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644));
        check(::posix_spawn_file_actions_adddup2(&actions.value, 1, 2));
    }
    // Our own files are O_CLOEXEC, but a library may open one without it, and a
    // descriptor held by a long-lived engine would keep it open after we close it.
    check(::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3));
    if (!options.working_dir.empty())
        check(::posix_spawn_file_actions_addchdir_np(&actions.value, options.working_dir.c_str()));

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = 0;
    const int result = options.search_path
        ? ::posix_spawnp(&pid, arguments[0], &actions.value, &attributes.value, arguments.data(), environ)
        : ::posix_spawn(&pid, arguments[0], &actions.value, &attributes.value, arguments.data(), environ);
    check(result);
    return pid;
}

void reap_in_background(pid_t pid)
{
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the ended child stays a zombie until the launcher
        // ends; the program itself has been started, which is what was asked.
    }
}

}  // namespace varnow::platform::posix

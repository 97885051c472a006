#include "platform/posix/process_control.h"

#include "platform/elevated_start.h"
#include "platform/posix/spawn.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

namespace varnow::platform::posix {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int UNKNOWN_EXIT_CODE = -1;
// Only used where the kernel offers no pidfd (before Linux 5.3, or a sandbox
// that forbids it).
constexpr milliseconds FALLBACK_POLL_INTERVAL(10);

[[noreturn]] void throw_errno(int error)
{
    throw std::system_error(error, std::generic_category());
}

// A descriptor that becomes readable when the process ends; -1 when the
// system cannot make one.
class PidFd {
public:
    explicit PidFd(pid_t pid)
    {
#ifdef SYS_pidfd_open
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
        (void)pid;
#endif
    }
    ~PidFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;

    bool valid() const
    {
        return fd_ >= 0;
    }
    int get() const
    {
        return fd_;
    }

private:
    int fd_ = -1;
};

int poll_timeout(milliseconds remaining)
{
    return static_cast<int>(std::clamp<milliseconds::rep>(remaining.count(), 0, INT_MAX));
}

class PosixChildProcess final : public ChildProcess {
public:
    explicit PosixChildProcess(pid_t pid)
        : pid_(pid)
    {
    }

    long pid() const override { return pid_; }

    std::optional<int> poll() override
    {
        if (exit_code_)
            return exit_code_;
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid_, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0)
            return std::nullopt;
        if (result < 0) {
            if (errno != ECHILD)
                throw_errno(errno);
            // Reaped elsewhere (SIGCHLD ignored, or a wait for any child): it
            // has ended, but its code went to whoever reaped it.
            exit_code_ = UNKNOWN_EXIT_CODE;
        } else if (WIFEXITED(status)) {
            exit_code_ = WEXITSTATUS(status);
        } else {
            exit_code_ = 128 + WTERMSIG(status);
        }
        return exit_code_;
    }

    // SIGKILL, not SIGTERM: on Windows the same request ends the program at
    // once without asking it, and the caller's wait is short. An engine that
    // handled SIGTERM slowly would only be killed later by taskkill anyway.
    void terminate() override
    {
        // Once reaped, the pid may belong to an unrelated process.
        if (poll())
            return;
        if (::kill(pid_, SIGKILL) != 0)
            throw_errno(errno);
    }

    bool wait(milliseconds timeout) override
    {
        if (poll())
            return true;
        const auto deadline = steady_clock::now() + std::max(timeout, milliseconds(0));
        // The pid stays ours until we reap it, so the pidfd cannot name another
        // process.
        const PidFd pidfd(pid_);
        for (;;) {
            const auto remaining = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
            if (remaining <= milliseconds(0))
                return poll().has_value();
            if (pidfd.valid()) {
                pollfd ended {pidfd.get(), POLLIN, 0};
                if (::poll(&ended, 1, poll_timeout(remaining)) < 0 && errno != EINTR)
                    throw_errno(errno);
            } else {
                std::this_thread::sleep_for(std::min(remaining, FALLBACK_POLL_INTERVAL));
            }
            if (poll())
                return true;
        }
    }

private:
    pid_t pid_;
    std::optional<int> exit_code_;
};

}  // namespace

std::unique_ptr<ChildProcess> start_child_process(
    const std::filesystem::path& executable, const std::filesystem::path& working_dir)
{
    // Absolute, because the program is looked up after the change of folder.
    const std::filesystem::path program = std::filesystem::absolute(executable);
    SpawnOptions options;
    options.working_dir = working_dir;
    const pid_t pid = spawn_in_new_session({program.native()}, options);
    return std::make_unique<PosixChildProcess>(pid);
}

}  // namespace varnow::platform::posix

namespace varnow::platform {

std::unique_ptr<ChildProcess> start_elevated(const std::filesystem::path&, const std::vector<std::string>&)
{
    throw std::system_error(ENOSYS, std::generic_category(), "this system has no elevation prompt");
}

}  // namespace varnow::platform

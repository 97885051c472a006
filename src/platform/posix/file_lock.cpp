#include "platform/file_lock.h"

#include "platform/path_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace varnow::platform {
namespace {

// Open file description locks: owned by the open file rather than by the
// process, so that two objects in one process conflict, closing some other
// descriptor of the same file elsewhere in the process releases nothing, and
// locking a held slot again changes its mode in one step.
bool set_lock(int fd, std::uint32_t slot, short type, bool wait)
{
    struct flock range { };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(slot);
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (!wait && (errno == EAGAIN || errno == EACCES))
            return false;
        throw std::system_error(errno, std::generic_category(), "Could not lock slot " + std::to_string(slot));
    }
}

short lock_type(FileLock::Mode mode)
{
    return mode == FileLock::Mode::exclusive ? F_WRLCK : F_RDLCK;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "Could not open \"" + path_to_utf8(path) + "\"");
}

FileLock::~FileLock()
{
    close();
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileLock::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void FileLock::lock(std::uint32_t slot, Mode mode)
{
    set_lock(fd_, slot, lock_type(mode), true);
}

bool FileLock::try_lock(std::uint32_t slot, Mode mode)
{
    return set_lock(fd_, slot, lock_type(mode), false);
}

void FileLock::unlock(std::uint32_t slot)
{
    set_lock(fd_, slot, F_UNLCK, false);
}

}  // namespace varnow::platform

#include "platform/files.h"

#include "platform/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace varnow::platform {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target)
        : path_(path_to_utf8(target) + std::string(REPLACEMENT_MARK) + "XXXXXX")
    {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0)
            throw_errno(errno, "Could not create a temporary file beside \"" + path_to_utf8(target) + "\"");
    }
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write_all(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw_errno(errno, "Could not write \"" + path_ + "\"");
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void sync_and_close(const std::filesystem::path& target)
    {
        // mkstemp creates the file 0600: a replaced file keeps its permissions, a
        // new one gets the usual ones.
        struct stat old { };
        ::fchmod(fd_, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
        if (::fsync(fd_) != 0)
            throw_errno(errno, "Could not flush \"" + path_ + "\"");
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw_errno(errno, "Could not close \"" + path_ + "\"");
    }

    void rename_over(const std::filesystem::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw_errno(errno, "Could not replace \"" + path_to_utf8(target) + "\"");
        committed_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

bool create_new_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw_errno(errno, "Could not create \"" + path_to_utf8(path) + "\"");
    }
    ::close(fd);
    return true;
}

bool make_and_remove_new_file(const std::filesystem::path& path)
{
    if (!create_new_file(path))
        return false;
    if (::unlink(path.c_str()) != 0)
        throw_errno(errno, "Could not remove \"" + path_to_utf8(path) + "\"");
    return true;
}

bool may_move_aside(const std::filesystem::path&) noexcept
{
    return true;
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes)
{
    TempFile temp(target);
    temp.write_all(bytes);
    temp.sync_and_close(target);
    // The folder is not synced: a rename lost in a crash leaves the old file,
    // whole, which is all the launcher needs; syncing it would cost every start.
    temp.rename_over(target);
}

}  // namespace varnow::platform

#include "platform/shared_file_reader.h"

#include "platform/path_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace varnow::platform {

SharedFileReader::SharedFileReader(const std::filesystem::path& path)
    : path_(path)
    , fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "Could not open \"" + path_to_utf8(path) + "\"");
}

SharedFileReader::~SharedFileReader()
{
    close();
}

SharedFileReader::SharedFileReader(SharedFileReader&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(std::exchange(other.fd_, -1))
{
}

SharedFileReader& SharedFileReader::operator=(SharedFileReader&& other) noexcept
{
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SharedFileReader::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::size_t SharedFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Could not read \"" + path_to_utf8(path_) + "\"");
        }
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

}  // namespace varnow::platform

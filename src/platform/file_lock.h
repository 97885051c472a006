#pragma once

#include <cstdint>
#include <filesystem>

namespace varnow::platform {

// A file whose bytes serve as locks between processes: each byte offset (a
// slot) is locked shared or exclusive on its own. Nobody reads or writes the
// file, so it does not matter that Windows enforces the locks on reads and
// writes while POSIX systems only advise. Two FileLock objects conflict with
// each other even inside one process, as two processes do. The system releases
// the locks when the object goes or its process ends, however it ends.
class FileLock {
public:
    enum class Mode { shared, exclusive };

    // Opens `path`, creating it when missing. Throws std::system_error naming
    // the file.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks `slot`, waiting while another holder's lock conflicts. A slot that
    // this object holds is unlocked before it is locked again: Windows stacks a
    // second lock on the first, POSIX replaces it. Throws std::system_error.
    void lock(std::uint32_t slot, Mode mode);
    // Like lock, but false at once when another holder's lock conflicts.
    bool try_lock(std::uint32_t slot, Mode mode);
    // Gives up this object's lock of `slot`, which it must hold. Throws
    // std::system_error when the system refuses.
    void unlock(std::uint32_t slot);

private:
    void close() noexcept;

#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

}  // namespace varnow::platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace varnow::platform {

// Reads a file at given offsets while another handle may still be writing it,
// renaming it or removing it: the reader never stands in their way (Windows
// opens it with every kind of sharing) and goes on reading the same file under
// its new name, or after it is gone from its folder.
class SharedFileReader {
public:
    // Throws std::system_error naming the file when it cannot be opened.
    explicit SharedFileReader(const std::filesystem::path& path);
    ~SharedFileReader();
    SharedFileReader(SharedFileReader&& other) noexcept;
    SharedFileReader& operator=(SharedFileReader&& other) noexcept;
    SharedFileReader(const SharedFileReader&) = delete;
    SharedFileReader& operator=(const SharedFileReader&) = delete;

    // Reads up to `size` bytes from `offset` into `buffer`, fewer only at the
    // file's end. Throws std::system_error naming the file.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size);

private:
    void close() noexcept;

    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

}  // namespace varnow::platform

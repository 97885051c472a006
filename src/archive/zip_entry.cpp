#include "archive/zip_entry.h"

#include "archive/extract_error.h"
#include "archive/zip_library.h"
#include "platform/path_text.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace varnow::zip_detail {

namespace {

// Unix mode bits as stored in the upper half of a zip entry's external
// attributes; spelled out because Windows headers do not define them all.
constexpr std::uint32_t MODE_TYPE_MASK = 0170000;
constexpr std::uint32_t MODE_SYMLINK = 0120000;
constexpr std::uint32_t MODE_ANY_EXECUTE = 0111;

// Large enough that an inflate call and a write call handle a useful amount,
// small enough that a streamed entry is never held in memory whole.
constexpr std::size_t CHUNK_SIZE = 256 * 1024;
constexpr std::string_view SIZE_MISMATCH
    = "its compressed data is damaged: it does not inflate to the size the archive lists";

std::string errno_text(int code)
{
    return std::error_code(code, std::generic_category()).message();
}

struct ZipFileDeleter {
    // Only reached when extraction has already failed for a better-known
    // reason, so a second error from closing adds nothing.
    void operator()(zip_file_t* file) const { zip_library().fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileDeleter>;

// libzip's own text for an error code, so that a fault found outside libzip
// reads the same as when libzip finds it.
std::string libzip_text(int code)
{
    zip_error_t error;
    zip_library().error_init_with_code(&error, code);
    std::string text = zip_library().error_strerror(&error);
    zip_library().error_fini(&error);
    return text;
}

// A file opened for writing that refuses to follow a link in its own place
// and reports every failure with the file's path and the system's reason.
class OutputFile {
public:
    OutputFile(fs::path path, bool executable)
        : path_(std::move(path))
        , executable_(executable)
    {
#ifdef _WIN32
        fd_ = ::_wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
        if (fd_ < 0)
            fail(errno);
    }
    ~OutputFile()
    {
        // Only still open when a failure is already on its way out.
        if (fd_ >= 0)
            close_descriptor();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const char* data, std::size_t size)
    {
        while (size > 0) {
#ifdef _WIN32
            const int written = ::_write(fd_, data, static_cast<unsigned>(std::min<std::size_t>(size, CHUNK_SIZE)));
#else
            const ssize_t written = ::write(fd_, data, size);
#endif
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void finish()
    {
#ifndef _WIN32
        // Set exactly rather than through open's mode, which the umask trims.
        if (::fchmod(fd_, executable_ ? 0755 : 0644) != 0)
            fail(errno);
#endif
        if (close_descriptor() != 0)
            fail(errno);
    }

private:
    int close_descriptor()
    {
        const int fd = fd_;
        fd_ = -1;
#ifdef _WIN32
        return ::_close(fd);
#else
        return ::close(fd);
#endif
    }

    [[noreturn]] void fail(int code) const
    {
        throw ExtractError("Could not write " + path_to_utf8(path_) + ": " + errno_text(code));
    }

    fs::path path_;
    bool executable_;
    int fd_ = -1;
};

struct EntryKind {
    bool symlink = false;
    bool executable = false;
};

EntryKind entry_kind(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_library().file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0
        || opsys != ZIP_OPSYS_UNIX)
        return {};
    const std::uint32_t mode = attributes >> 16;
    if ((mode & MODE_TYPE_MASK) == MODE_SYMLINK)
        return {.symlink = true, .executable = false};
    return {.symlink = false, .executable = (mode & MODE_ANY_EXECUTE) != 0};
}

zip_stat_t readable_stat(zip_t* archive, zip_uint64_t index, std::string_view entry)
{
    zip_stat_t stat;
    zip_library().stat_init(&stat);
    if (zip_library().stat_index(archive, index, 0, &stat) != 0)
        fail_entry(entry, zip_library().strerror(archive));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        fail_entry(entry, "it is encrypted, which is not supported");
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && !zip_library().compression_method_supported(stat.comp_method, 0))
        fail_entry(entry, "compression method " + std::to_string(stat.comp_method) + " is not supported");
    return stat;
}

void remove_link_in_place(const fs::path& path, std::string_view entry)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)) && !fs::remove(path, ec))
        fail_entry(entry, "could not remove the symbolic link " + path_to_utf8(path) + ": " + ec.message());
}

// Closes an entry read by libzip, which may hold back the CRC verdict until then.
void close_entry(ZipFileHandle& input, std::string_view entry)
{
    if (const int status = zip_library().fclose(input.release()); status != 0)
        fail_entry(entry, libzip_text(status));
}

}  // namespace

[[noreturn]] void fail_entry(std::string_view entry, std::string_view reason)
{
    throw ExtractError("Could not extract \"" + std::string(entry) + "\": " + std::string(reason));
}

char* ScratchBuffer::get()
{
    if (!data_)
        data_ = std::make_unique_for_overwrite<char[]>(capacity_);
    return data_.get();
}

void EntryExtractor::DecompressorDeleter::operator()(libdeflate_decompressor* decompressor) const
{
    libdeflate_free_decompressor(decompressor);
}

EntryExtractor::EntryExtractor(std::uint64_t whole_entry_limit)
    : whole_entry_limit_(std::min<std::uint64_t>(whole_entry_limit, std::numeric_limits<std::size_t>::max()))
    , chunk_(CHUNK_SIZE)
    , compressed_(static_cast<std::size_t>(whole_entry_limit_))
    , inflated_(static_cast<std::size_t>(whole_entry_limit_))
{
}

void EntryExtractor::extract(zip_t* archive, zip_uint64_t index, std::string_view entry, const fs::path& destination,
    const std::atomic<bool>* stop)
{
    const zip_stat_t stat = readable_stat(archive, index, entry);
    const EntryKind kind = entry_kind(archive, index);
    if (!fits_whole(stat)) {
        stream(archive, index, stat, entry, destination, kind.executable, stop);
        return;
    }
    // Inflated and checked before the file is touched, so a damaged entry leaves nothing behind.
    const char* data = inflate_whole(archive, index, entry, stat);
    remove_link_in_place(destination, entry);
    OutputFile output(destination, kind.executable);
    output.write(data, static_cast<std::size_t>(stat.size));
    output.finish();
}

bool EntryExtractor::fits_whole(const zip_stat_t& stat) const
{
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    // Data that deflate could not shrink inflates as a plain copy; past a
    // megabyte the whole-buffer copies cost more than streaming it.
    constexpr zip_uint64_t INCOMPRESSIBLE_STREAMED_FROM = 1024 * 1024;
    const bool incompressible = stat.comp_size >= stat.size && stat.size > INCOMPRESSIBLE_STREAMED_FROM;
    return (stat.valid & needed) == needed && stat.comp_method == ZIP_CM_DEFLATE && stat.size <= whole_entry_limit_
        && stat.comp_size <= whole_entry_limit_ && !incompressible;
}

// Returns exactly stat.size inflated bytes, checked against the central directory's CRC.
const char* EntryExtractor::inflate_whole(
    zip_t* archive, zip_uint64_t index, std::string_view entry, const zip_stat_t& stat)
{
    const auto size = static_cast<std::size_t>(stat.size);
    const char* compressed = compressed_.get();
    const std::size_t compressed_size
        = read_compressed(archive, index, entry, static_cast<std::size_t>(stat.comp_size));

    if (!decompressor_) {
        decompressor_.reset(libdeflate_alloc_decompressor());
        if (!decompressor_)
            fail_entry(entry, "there is not enough memory to inflate it");
    }
    char* data = inflated_.get();
    std::size_t produced = 0;
    const libdeflate_result result
        = libdeflate_deflate_decompress(decompressor_.get(), compressed, compressed_size, data, size, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE || (result == LIBDEFLATE_SUCCESS && produced != size))
        fail_entry(entry, SIZE_MISMATCH);
    if (result != LIBDEFLATE_SUCCESS)
        fail_entry(entry, "its compressed data is damaged");
    if (libdeflate_crc32(0, data, size) != stat.crc)
        fail_entry(entry, libzip_text(ZIP_ER_CRC));
    return data;
}

// Reads the entry's bytes as they stand in the archive, still deflated, into
// the compressed buffer and returns how many there are: the listed compressed
// size, or less when that size reaches past the end of the archive. libzip
// inflates a streamed entry until its deflate stream ends, whatever the listed
// size, so the whole entry gets the same chance; data that is really cut short
// fails to inflate.
std::size_t EntryExtractor::read_compressed(
    zip_t* archive, zip_uint64_t index, std::string_view entry, std::size_t size)
{
    ZipFileHandle input(zip_library().fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!input)
        fail_entry(entry, zip_library().strerror(archive));
    char* data = compressed_.get();
    std::size_t done = 0;
    while (done < size) {
        const zip_int64_t count = zip_library().fread(input.get(), data + done, size - done);
        if (count < 0) {
            // The end of the archive before the listed size: libzip keeps it
            // as the entry's error, which closing it would report again.
            if (zip_library().error_code_zip(zip_library().file_get_error(input.get())) == ZIP_ER_EOF)
                return done;
            fail_entry(entry, zip_library().file_strerror(input.get()));
        }
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    close_entry(input, entry);
    return done;
}

void EntryExtractor::stream(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, std::string_view entry,
    const fs::path& destination, bool executable, const std::atomic<bool>* stop)
{
    ZipFileHandle input(zip_library().fopen_index(archive, index, 0));
    if (!input)
        fail_entry(entry, zip_library().strerror(archive));

    remove_link_in_place(destination, entry);
    OutputFile output(destination, executable);
    // libzip ends an entry quietly where its data ends, also short of the size
    // the archive lists, and checks the CRC only once that size is reached: an
    // entry that lies about its size must be caught here.
    const bool size_listed = (stat.valid & ZIP_STAT_SIZE) != 0;
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t count = zip_library().fread(input.get(), chunk_.data(), chunk_.size());
        if (count < 0)
            fail_entry(entry, zip_library().file_strerror(input.get()));
        if (count == 0)
            break;
        total += static_cast<zip_uint64_t>(count);
        if (size_listed && total > stat.size)
            fail_entry(entry, SIZE_MISMATCH);
        output.write(chunk_.data(), static_cast<std::size_t>(count));
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            throw Stopped {};
    }
    if (size_listed && total != stat.size)
        fail_entry(entry, SIZE_MISMATCH);
    close_entry(input, entry);
    output.finish();
}

}  // namespace varnow::zip_detail

#include "engine/zip_extract.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

namespace varnow {

namespace {

// Unix mode bits as stored in the upper half of a zip entry's external
// attributes; spelled out because Windows headers do not define them all.
constexpr std::uint32_t MODE_TYPE_MASK = 0170000;
constexpr std::uint32_t MODE_SYMLINK = 0120000;
constexpr std::uint32_t MODE_ANY_EXECUTE = 0111;

// Large enough that an inflate call and a write call handle a useful amount,
// small enough that no entry is ever held in memory whole.
constexpr std::size_t CHUNK_SIZE = 256 * 1024;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string utf8_text(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string errno_text(int code)
{
    return std::error_code(code, std::generic_category()).message();
}

struct ZipDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipFileDeleter {
    // Only reached when extraction has already failed for a better-known
    // reason, so a second error from closing adds nothing.
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileDeleter>;

ZipHandle open_archive(const fs::path& archive)
{
    const std::string failure_prefix = "Could not open archive " + utf8_text(archive) + ": ";
    zip_error_t error;
    zip_error_init(&error);
    // libzip takes UTF-8 file names on Windows and native bytes elsewhere.
#ifdef _WIN32
    const std::string name = utf8_text(archive);
#else
    const std::string name = archive.native();
#endif
    zip_source_t* source = zip_source_file_create(name.c_str(), 0, -1, &error);
    if (source == nullptr) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ExtractError(failure_prefix + reason);
    }
    zip_t* handle = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (handle == nullptr) {
        zip_source_free(source);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ExtractError(failure_prefix + reason);
    }
    zip_error_fini(&error);
    return ZipHandle(handle);
}

[[noreturn]] void fail_entry(std::string_view entry, const std::string& reason)
{
    throw ExtractError("Could not extract \"" + std::string(entry) + "\": " + reason);
}

// Creates the folders of a relative path below the target one component at a
// time, so that no component can be an existing symbolic link that would lead
// the writes elsewhere. Folders already checked are remembered: extraction
// itself never creates links, so a checked folder stays a real folder.
class FolderMaker {
public:
    explicit FolderMaker(fs::path target)
        : target_(std::move(target))
    {
    }

    fs::path ensure(const fs::path& relative, std::string_view entry)
    {
        fs::path current = target_;
        for (const fs::path& component : relative) {
            current /= component;
            if (checked_.contains(current))
                continue;
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(current, ec);
            if (fs::is_symlink(status))
                fail_entry(entry, utf8_text(current) + " is a symbolic link; nothing is written through it");
            if (status.type() == fs::file_type::not_found) {
                if (!fs::create_directory(current, ec) && ec)
                    throw ExtractError("Could not create folder " + utf8_text(current) + ": " + ec.message());
            } else if (ec) {
                throw ExtractError("Could not create folder " + utf8_text(current) + ": " + ec.message());
            } else if (!fs::is_directory(status)) {
                fail_entry(entry, utf8_text(current) + " exists and is not a folder");
            }
            checked_.insert(current);
        }
        return current;
    }

private:
    fs::path target_;
    std::set<fs::path> checked_;
};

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
        throw ExtractError("Could not write " + utf8_text(path_) + ": " + errno_text(code));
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
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
        return {};
    const std::uint32_t mode = attributes >> 16;
    if ((mode & MODE_TYPE_MASK) == MODE_SYMLINK)
        return {.symlink = true, .executable = false};
    return {.symlink = false, .executable = (mode & MODE_ANY_EXECUTE) != 0};
}

void check_readable(zip_t* archive, zip_uint64_t index, std::string_view entry)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        fail_entry(entry, zip_strerror(archive));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        fail_entry(entry, "it is encrypted, which is not supported");
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(stat.comp_method, 0))
        fail_entry(entry, "compression method " + std::to_string(stat.comp_method) + " is not supported");
}

void remove_link_in_place(const fs::path& path, std::string_view entry)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)) && !fs::remove(path, ec))
        fail_entry(entry, "could not remove the symbolic link " + utf8_text(path) + ": " + ec.message());
}

void extract_file(
    zip_t* archive, zip_uint64_t index, std::string_view entry, const fs::path& destination, std::vector<char>& buffer)
{
    check_readable(archive, index, entry);
    const EntryKind kind = entry_kind(archive, index);

    ZipFileHandle input(zip_fopen_index(archive, index, 0));
    if (!input)
        fail_entry(entry, zip_strerror(archive));

    remove_link_in_place(destination, entry);
    OutputFile output(destination, kind.executable);
    for (;;) {
        const zip_int64_t count = zip_fread(input.get(), buffer.data(), buffer.size());
        if (count < 0)
            fail_entry(entry, zip_file_strerror(input.get()));
        if (count == 0)
            break;
        output.write(buffer.data(), static_cast<std::size_t>(count));
    }
    // libzip may hold back the CRC verdict until the entry is closed.
    if (const int status = zip_fclose(input.release()); status != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, status);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail_entry(entry, reason);
    }
    output.finish();
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view entry_name)
{
    std::size_t pos = 0;
    // Repeated, so that "C:D:x" or "C:/\\x" cannot leave a prefix behind.
    for (;;) {
        if (pos < entry_name.size() && is_separator(entry_name[pos]))
            ++pos;
        else if (pos + 1 < entry_name.size() && is_ascii_letter(entry_name[pos]) && entry_name[pos + 1] == ':')
            pos += 2;
        else
            break;
    }

    std::string relative;
    while (pos < entry_name.size()) {
        std::size_t end = pos;
        while (end < entry_name.size() && !is_separator(entry_name[end]))
            ++end;
        std::string_view component = entry_name.substr(pos, end - pos);
#ifdef _WIN32
        // Windows drops trailing dots and spaces from a name, which would turn ".. " into "..".
        while (!component.empty() && (component.back() == '.' || component.back() == ' '))
            component.remove_suffix(1);
#endif
        if (!component.empty() && component != "." && component != "..") {
            if (!relative.empty())
                relative += '/';
            relative += component;
        }
        pos = end + 1;
    }
    if (relative.empty())
        return std::nullopt;

    fs::path result(std::u8string(relative.begin(), relative.end()));
    if (result.has_root_name() || result.has_root_directory())
        return std::nullopt;
    return result;
}

void extract_zip(const fs::path& archive, const fs::path& target)
{
    ZipHandle handle = open_archive(archive);

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        throw ExtractError("Could not create folder " + utf8_text(target) + ": " + ec.message());

    const zip_int64_t count = zip_get_num_entries(handle.get(), 0);
    if (count < 0)
        throw ExtractError("Could not read archive " + utf8_text(archive) + ": " + zip_strerror(handle.get()));

    FolderMaker folders(target);
    std::vector<char> buffer(CHUNK_SIZE);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* raw_name = zip_get_name(handle.get(), index, ZIP_FL_ENC_GUESS);
        if (raw_name == nullptr)
            throw ExtractError("Could not read archive " + utf8_text(archive) + ": " + zip_strerror(handle.get()));
        const std::string_view name(raw_name);
        const std::optional<fs::path> relative = safe_entry_path(name);
        // A name such as "../" or "." stands for the target itself, which exists.
        if (!relative)
            continue;
        if (is_separator(name.back())) {
            folders.ensure(*relative, name);
            continue;
        }
        const fs::path parent = folders.ensure(relative->parent_path(), name);
        extract_file(handle.get(), index, name, parent / relative->filename(), buffer);
    }
}

}  // namespace varnow

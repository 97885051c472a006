#include "archive/arriving_archive.h"

#include "archive/zip_library.h"
#include "platform/shared_file_reader.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// libzip asks for a few KiB at a time; each reader fills a buffer of this size
// from the file, as far as the download has come.
constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;

// How often a waiting reader looks at the stop flag.
constexpr std::chrono::milliseconds STOP_POLL {50};

}  // namespace

// One reader's view of the archive: its position, its buffer and its handle
// on the file, which it opens at its first read of the body.
class ArrivingSource {
public:
    explicit ArrivingSource(ArrivingArchive& archive)
        : archive_(archive)
    {
        zip_library().error_init(&error_);
    }
    ~ArrivingSource()
    {
        close_file();
        zip_library().error_fini(&error_);
    }
    ArrivingSource(const ArrivingSource&) = delete;
    ArrivingSource& operator=(const ArrivingSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* source = static_cast<ArrivingSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            source->position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return source->read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            source->close_file();
            return 0;
        case ZIP_SOURCE_STAT:
            return source->stat(data, length);
        case ZIP_SOURCE_ERROR:
            return zip_library().error_to_data(&source->error_, data, length);
        case ZIP_SOURCE_FREE:
            delete source;
            return 0;
        case ZIP_SOURCE_SEEK:
            return source->seek(data, length);
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source->position_);
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default:
            zip_library().error_set(&source->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

private:
    zip_int64_t fail(int zip_code, int system_code)
    {
        zip_library().error_set(&error_, zip_code, system_code);
        return -1;
    }

    zip_int64_t read(char* data, zip_uint64_t length)
    {
        const ArrivingArchive& archive = archive_;
        std::uint64_t done = 0;
        try {
            while (done < length && position_ < archive.size_) {
                const std::uint64_t want = std::min<std::uint64_t>(length - done, archive.size_ - position_);
                std::size_t count = 0;
                if (position_ >= archive.end_offset_) {
                    count = static_cast<std::size_t>(std::min<std::uint64_t>(want, archive.size_ - position_));
                    std::memcpy(data + done, archive.end_.data() + (position_ - archive.end_offset_), count);
                } else {
                    if (!buffered(position_) && !fill(std::min(position_ + want, archive.end_offset_)))
                        return fail(ZIP_ER_READ, EIO);
                    const std::uint64_t from = position_ - buffer_start_;
                    count = static_cast<std::size_t>(std::min<std::uint64_t>(want, buffer_size_ - from));
                    std::memcpy(data + done, buffer_.data() + from, count);
                }
                done += count;
                position_ += count;
            }
        } catch (const std::system_error& e) {
            return fail(ZIP_ER_READ, e.code().category() == std::generic_category() ? e.code().value() : EIO);
        }
        return static_cast<zip_int64_t>(done);
    }

    bool buffered(std::uint64_t position) const
    {
        return position >= buffer_start_ && position - buffer_start_ < buffer_size_;
    }

    // Fills the buffer from the current position with what has arrived, at
    // least up to `needed`; false when those bytes will never be readable.
    bool fill(std::uint64_t needed)
    {
        const std::uint64_t arrived = archive_.wait_for(needed);
        if (arrived == 0) {
            close_file();
            return false;
        }
        if (!file_) {
            file_.emplace(archive_.open_file());
            archive_.reader_opened();
        }
        buffer_.resize(READ_BUFFER_SIZE);
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(READ_BUFFER_SIZE, std::min(arrived, archive_.end_offset_) - position_));
        buffer_start_ = position_;
        buffer_size_ = file_->read_at(position_, buffer_.data(), count);
        // A file shorter than what arrived, or bytes read while the download
        // started over, are no part of the archive.
        if (buffer_size_ < count || archive_.voided()) {
            buffer_size_ = 0;
            close_file();
            return false;
        }
        return true;
    }

    zip_int64_t stat(void* data, zip_uint64_t length)
    {
        if (length < sizeof(zip_stat_t))
            return fail(ZIP_ER_INVAL, 0);
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_library().stat_init(stat);
        stat->size = archive_.size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }

    zip_int64_t seek(void* data, zip_uint64_t length)
    {
        zip_source_args_seek_t args;
        if (length < sizeof(args))
            return fail(ZIP_ER_INVAL, 0);
        std::memcpy(&args, data, sizeof(args));
        const auto size = static_cast<zip_int64_t>(archive_.size_);
        zip_int64_t base = 0;
        if (args.whence == SEEK_CUR)
            base = static_cast<zip_int64_t>(position_);
        else if (args.whence == SEEK_END)
            base = size;
        else if (args.whence != SEEK_SET)
            return fail(ZIP_ER_INVAL, 0);
        if ((args.offset < 0 && -args.offset > base) || (args.offset > 0 && args.offset > size - base))
            return fail(ZIP_ER_INVAL, 0);
        position_ = static_cast<std::uint64_t>(base + args.offset);
        return 0;
    }

    void close_file()
    {
        if (!file_)
            return;
        file_.reset();
        archive_.reader_closed();
    }

    ArrivingArchive& archive_;
    zip_error_t error_;
    std::optional<platform::SharedFileReader> file_;
    std::vector<char> buffer_;
    std::uint64_t buffer_start_ = 0;
    std::uint64_t buffer_size_ = 0;
    std::uint64_t position_ = 0;
};

ArrivingArchive::ArrivingArchive(fs::path partial, fs::path complete, std::uint64_t size, std::uint64_t end_offset,
    std::string end, const std::atomic<bool>& stop)
    : partial_(std::move(partial))
    , complete_(std::move(complete))
    , size_(size)
    , end_offset_(end_offset)
    , end_(std::move(end))
    , stop_(stop)
{
}

void ArrivingArchive::body_starts(std::uint64_t offset)
{
    std::unique_lock lock(mutex_);
    if (offset < arrived_) {
        voided_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_readers_ == 0; });
    }
    arrived_ = offset;
    changed_.notify_all();
}

void ArrivingArchive::other_archive()
{
    std::unique_lock lock(mutex_);
    voided_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_readers_ == 0; });
}

void ArrivingArchive::arrived(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex_);
    arrived_ = bytes;
    changed_.notify_all();
}

void ArrivingArchive::download_ended()
{
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

platform::SharedFileReader ArrivingArchive::open_file() const
{
    try {
        return platform::SharedFileReader(partial_);
    } catch (const std::system_error&) {
        // A reader that comes late finds the download complete under its
        // final name. Should the part have gone for another reason, the
        // download has started over or ended, and what is read is not used.
        return platform::SharedFileReader(complete_);
    }
}

bool ArrivingArchive::read_as_arrived(const fs::path& file) const
{
    if (voided())
        return false;
    try {
        platform::SharedFileReader reader(file);
        std::string end(end_.size(), '\0');
        return reader.read_at(end_offset_, end.data(), end.size()) == end.size() && end == end_
            && reader.read_at(size_, end.data(), 1) == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

bool ArrivingArchive::read_in_order(const std::function<void(std::string_view)>& consume)
{
    // Counted as a reader throughout, so that a download starting over waits
    // until this one has let the file go.
    struct CountedReader {
        ArrivingArchive& archive;
        explicit CountedReader(ArrivingArchive& a)
            : archive(a)
        {
            archive.reader_opened();
        }
        ~CountedReader() { archive.reader_closed(); }
    } counted(*this);

    std::vector<char> buffer(READ_BUFFER_SIZE);
    std::optional<platform::SharedFileReader> file;
    std::uint64_t position = 0;
    try {
        while (position < end_offset_) {
            // A whole buffer at a time, not each piece the download reports.
            const std::uint64_t arrived = wait_for(std::min<std::uint64_t>(position + READ_BUFFER_SIZE, end_offset_));
            if (arrived == 0)
                return false;
            if (!file)
                file.emplace(open_file());
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(READ_BUFFER_SIZE, std::min(arrived, end_offset_) - position));
            // A file shorter than what arrived, or bytes read while the
            // download started over, are no part of the archive.
            if (file->read_at(position, buffer.data(), count) < count || voided())
                return false;
            consume(std::string_view(buffer.data(), count));
            position += count;
        }
    } catch (const std::system_error&) {
        return false;  // the finished file, read again, tells what is wrong
    }
    consume(end_);
    return true;
}

zip_source* ArrivingArchive::open_source(zip_error* error)
{
    auto state = std::make_unique<ArrivingSource>(*this);
    zip_source_t* source = zip_library().source_function_create(&ArrivingSource::callback, state.get(), error);
    if (source != nullptr)
        state.release();  // freed by the source's ZIP_SOURCE_FREE
    return source;
}

std::uint64_t ArrivingArchive::wait_for(std::uint64_t bytes)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (voided_ || reading_given_up_ || stop_.load())
            return 0;
        if (arrived_ >= bytes)
            return arrived_;
        if (ended_)
            return 0;
        changed_.wait_for(lock, STOP_POLL);
    }
}

void ArrivingArchive::reader_opened()
{
    const std::lock_guard lock(mutex_);
    ++open_readers_;
}

void ArrivingArchive::reader_closed()
{
    const std::lock_guard lock(mutex_);
    --open_readers_;
    changed_.notify_all();
}

void ArrivingArchive::stop_reading()
{
    const std::lock_guard lock(mutex_);
    reading_given_up_ = true;
    changed_.notify_all();
}

void ArrivingArchive::wait_until_ended_unless(const std::atomic<bool>& give_up)
{
    std::unique_lock lock(mutex_);
    while (!ended_ && !stop_.load() && !give_up.load())
        changed_.wait_for(lock, STOP_POLL);
}

bool ArrivingArchive::reading_stopped() const
{
    const std::lock_guard lock(mutex_);
    return voided_ || ended_ || stop_.load();
}

bool ArrivingArchive::voided() const
{
    const std::lock_guard lock(mutex_);
    return voided_;
}

}  // namespace varnow

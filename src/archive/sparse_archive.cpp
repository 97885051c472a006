/*
 * Gives libzip a seekable view of an archive whose bytes come from two places, the end held in
 * memory and ranges appended to a store file. SparseArchive::add() writes bytes to the store and
 * then records their range, and reads look that range up by archive offset. Each source from
 * open_source() keeps its own position and store handle but refers to the SparseArchive, which
 * must outlive it. The range list has no lock, so add() must not run while a source is reading.
 */
#include "archive/sparse_archive.h"

#include "archive/zip_library.h"
#include "platform/path_text.h"
#include "platform/shared_file_reader.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

// One reader's view of the archive: its position and its handle on the store.
class SparseSource {
public:
    explicit SparseSource(const SparseArchive& archive)
        : archive_(archive)
    {
        zip_library().error_init(&error_);
    }
    ~SparseSource() { zip_library().error_fini(&error_); }
    SparseSource(const SparseSource&) = delete;
    SparseSource& operator=(const SparseSource&) = delete;

    // On -1 libzip asks for the reason with ZIP_SOURCE_ERROR, so each failing path sets error_
    // before it returns.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* source = static_cast<SparseSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            source->position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return source->read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            source->reader_.reset();
            return 0;
        case ZIP_SOURCE_STAT:
            return source->stat(data, length);
        case ZIP_SOURCE_ERROR:
            return zip_library().error_to_data(&source->error_, data, length);
        case ZIP_SOURCE_FREE:
            // libzip sends this command last, and the source owns itself until then; nothing may
            // touch it afterwards.
            delete source;
            return 0;
        case ZIP_SOURCE_SEEK: {
            // Resolves start-, current- and end-relative seeks alike and refuses a result outside
            // the archive, with error_ set.
            const zip_int64_t position = zip_library().source_seek_compute_offset(
                source->position_, source->archive_.size_, data, length, &source->error_);
            if (position < 0)
                return -1;
            source->position_ = static_cast<std::uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source->position_);
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default:
            return source->fail(ZIP_ER_OPNOTSUPP, 0);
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
        const SparseArchive& archive = archive_;
        // The inner min keeps the subtraction from wrapping. At the end of the archive `want` is
        // 0, and the 0 returned means end of file to libzip.
        const std::uint64_t want = std::min<std::uint64_t>(length, archive.size_ - std::min(position_, archive.size_));
        std::uint64_t done = 0;
        try {
            while (done < want) {
                const std::uint64_t at = position_ + done;
                std::size_t count = 0;
                if (at >= archive.end_offset_) {
                    count = static_cast<std::size_t>(want - done);
                    std::memcpy(data + done, archive.end_.data() + (at - archive.end_offset_), count);
                } else {
                    // Finds the first range that starts after `at`, so only the one before it can
                    // hold the byte. With ranges 0..99 and 500..549, offset 520 lands 20 bytes
                    // into the second, while 120 is past the end of the first and fails.
                    const auto range = std::upper_bound(archive.ranges_.begin(), archive.ranges_.end(), at,
                        [](std::uint64_t offset, const SparseArchive::Range& r) { return offset < r.offset; });
                    if (range == archive.ranges_.begin() || at - std::prev(range)->offset >= std::prev(range)->size)
                        return fail(ZIP_ER_READ, EIO);
                    const SparseArchive::Range& held = *std::prev(range);
                    const std::uint64_t within = at - held.offset;
                    // A range may run on past end_offset_; from there the bytes in memory are used
                    // instead.
                    const std::uint64_t until_end = std::min(held.size - within, archive.end_offset_ - at);
                    count = static_cast<std::size_t>(std::min(want - done, until_end));
                    if (!reader_)
                        reader_.emplace(archive.store_);
                    if (reader_->read_at(held.stored_at + within, data + done, count) != count)
                        return fail(ZIP_ER_READ, EIO);
                }
                done += count;
            }
        } catch (const std::system_error& e) {
            // Caught here because an exception must not pass through libzip's C frames. libzip
            // takes the system code as an errno value, which only the generic category guarantees.
            return fail(ZIP_ER_READ, e.code().category() == std::generic_category() ? e.code().value() : EIO);
        }
        // Moved only once the whole request is met, so a failed read leaves the position where it
        // was.
        position_ += done;
        return static_cast<zip_int64_t>(done);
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

    const SparseArchive& archive_;
    zip_error_t error_;
    std::optional<platform::SharedFileReader> reader_;
    std::uint64_t position_ = 0;
};

// writer_ opens the path in store_, so store_ must stay declared before it.
SparseArchive::SparseArchive(fs::path store, std::uint64_t size, std::uint64_t end_offset, std::string end)
    : store_(std::move(store))
    , writer_(store_, std::ios::binary | std::ios::trunc)
    , size_(size)
    , end_offset_(end_offset)
    , end_(std::move(end))
{
    if (!writer_)
        throw std::runtime_error("Could not create " + path_to_utf8(store_));
}

SparseArchive::~SparseArchive()
{
    // Closed first because Windows does not delete a file that is still open this way.
    writer_.close();
    std::error_code ec;
    fs::remove(store_, ec);
}

void SparseArchive::add(std::uint64_t offset, std::string_view bytes)
{
    // Readers see the bytes through a handle of their own, so they must be
    // in the file before the range is known.
    writer_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    writer_.flush();
    if (!writer_)
        throw std::runtime_error("Could not write " + path_to_utf8(store_));
    // Store positions follow the order of the calls, ranges_ the order of archive offsets: 100
    // bytes added for offset 5000, then 50 for offset 200, are stored at 0 and 100 but listed as
    // 200, 5000.
    const Range range {offset, bytes.size(), stored_};
    stored_ += bytes.size();
    ranges_.insert(std::upper_bound(ranges_.begin(), ranges_.end(), range,
                       [](const Range& a, const Range& b) { return a.offset < b.offset; }),
        range);
}

zip_source* SparseArchive::open_source(zip_error* error) const
{
    auto* source = new SparseSource(*this);
    zip_source_t* created = zip_library().source_function_create(&SparseSource::callback, source, error);
    // Without a created source libzip never sends ZIP_SOURCE_FREE, so the object is still ours to
    // delete.
    if (created == nullptr)
        delete source;
    return created;
}

}  // namespace varnow

#include "archive/zip_extract.h"
#include "archive/zip_library.h"
#include "platform/path_component.h"
#include "platform/path_text.h"

#include "archive/zip_entry.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace varnow {

namespace {

using zip_detail::EntryExtractor;
using zip_detail::fail_entry;
using zip_detail::Stopped;

// libzip reads its source a few KiB at a time; a stdio buffer this large turns
// those into a read call per MiB. Reading (rather than mapping) the archive
// keeps it out of the resident set, which a map of a large archive would fill.
constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;

// A rough cost of creating and closing one file, in bytes of output, so that
// many small files weigh something when the work is shared out.
constexpr std::uint64_t PER_FILE_WEIGHT = 16 * 1024;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct ZipDeleter {
    void operator()(zip_t* archive) const { zip_library().discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;

// An open archive and the stdio buffer its source reads through; the handle
// is released first because closing it closes the stream using the buffer.
struct OpenArchive {
    std::unique_ptr<char[]> read_buffer;
    ZipHandle handle;

    zip_t* get() const { return handle.get(); }
};

// Where an archive's bytes come from: its file, or the caller's sources.
struct ArchiveInput {
    const fs::path& name;
    const std::function<zip_source_t*(zip_error_t*)>* open_source = nullptr;
    const std::function<void()>* stop_reading = nullptr;
};

OpenArchive open_archive(const ArchiveInput& input)
{
    const fs::path& archive = input.name;
    const std::string failure_prefix = "Could not open archive " + path_to_utf8(archive) + ": ";
    zip_error_t error;
    zip_library().error_init(&error);
    auto fail = [&] {
        std::string reason = zip_library().error_strerror(&error);
        zip_library().error_fini(&error);
        throw ExtractError(failure_prefix + reason);
    };

    OpenArchive result;
    zip_source_t* source = nullptr;
    if (input.open_source != nullptr) {
        source = (*input.open_source)(&error);
        if (source == nullptr)
            fail();
    } else {
        result.read_buffer = std::make_unique<char[]>(READ_BUFFER_SIZE);
        // An opened stream rather than a name, so that its buffer can be set; the
        // same code serves Windows, where _wfopen takes the wide path.
#ifdef _WIN32
        std::FILE* stream = ::_wfopen(archive.c_str(), L"rb");
#else
        std::FILE* stream = std::fopen(archive.c_str(), "rb");
#endif
        if (stream == nullptr) {
            zip_library().error_set(&error, ZIP_ER_OPEN, errno);
            fail();
        }
        if (std::setvbuf(stream, result.read_buffer.get(), _IOFBF, READ_BUFFER_SIZE) != 0) {
            std::fclose(stream);
            zip_library().error_set(&error, ZIP_ER_MEMORY, 0);
            fail();
        }
        source = zip_library().source_filep_create(stream, 0, -1, &error);
        if (source == nullptr) {
            std::fclose(stream);
            fail();
        }
    }
    zip_t* handle = zip_library().open_from_source(source, ZIP_RDONLY, &error);
    if (handle == nullptr) {
        // Frees the source, which closes its stream.
        zip_library().source_free(source);
        fail();
    }
    zip_library().error_fini(&error);
    result.handle.reset(handle);
    return result;
}

// Final paths as path_key spells them.
using PathKeys = std::unordered_set<std::string>;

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
                fail_entry(entry, path_to_utf8(current) + " is a symbolic link; nothing is written through it");
            if (status.type() == fs::file_type::not_found) {
                if (!fs::create_directory(current, ec) && ec)
                    throw ExtractError("Could not create folder " + path_to_utf8(current) + ": " + ec.message());
            } else if (ec) {
                throw ExtractError("Could not create folder " + path_to_utf8(current) + ": " + ec.message());
            } else if (!fs::is_directory(status)) {
                fail_entry(entry, path_to_utf8(current) + " exists and is not a folder");
            }
            checked_.insert(current);
        }
        return current;
    }

private:
    fs::path target_;
    std::set<fs::path> checked_;
};

// One entry of the archive with the place it lands, read before anything is written.
struct ListedEntry {
    zip_uint64_t index = 0;
    std::string name;
    fs::path relative;
    bool folder = false;
};

// The file entries one worker extracts, in archive order.
struct WorkerShare {
    std::vector<std::size_t> files;  // positions in the listing
    std::uint64_t weight = 0;
};

// Two names that a file system treats as one must count as one path, or two
// workers could write the same file. Windows and macOS usually ignore case.
std::string path_key(const fs::path& relative)
{
    const std::u8string text = relative.generic_u8string();
    std::string key(text.begin(), text.end());
#if defined(_WIN32) || defined(__APPLE__)
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return key;
}

std::vector<ListedEntry> list_entries(zip_t* handle, const fs::path& archive)
{
    const zip_int64_t count = zip_library().get_num_entries(handle, 0);
    if (count < 0)
        throw ExtractError("Could not read archive " + path_to_utf8(archive) + ": " + zip_library().strerror(handle));
    std::vector<ListedEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* raw_name = zip_library().get_name(handle, index, ZIP_FL_ENC_GUESS);
        if (raw_name == nullptr)
            throw ExtractError(
                "Could not read archive " + path_to_utf8(archive) + ": " + zip_library().strerror(handle));
        const std::string_view name(raw_name);
        std::optional<fs::path> relative = safe_entry_path(name);
        // A name such as "../" or "." stands for the target itself, which exists.
        if (!relative)
            continue;
        entries.push_back({index, std::string(name), std::move(*relative), is_separator(name.back())});
    }
    return entries;
}

// Whether some path is a file for one entry and a folder for another. What
// happens then depends on the order of the writes, so such an archive is
// extracted by one thread in archive order.
bool has_file_folder_clash(const std::vector<ListedEntry>& entries)
{
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    for (const ListedEntry& entry : entries) {
        fs::path folder = entry.folder ? entry.relative : entry.relative.parent_path();
        if (!entry.folder)
            files.insert(path_key(entry.relative));
        for (; !folder.empty(); folder = folder.parent_path()) {
            if (!folders.insert(path_key(folder)).second)
                break;  // its parents are in already
        }
    }
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) { return folders.contains(file); });
}

// Shares the files out by size, largest first to the least loaded worker.
// Every entry of one final path goes to the same worker, so the later entry
// is written after the earlier one exactly as with one thread.
std::vector<WorkerShare> share_files(zip_t* handle, const std::vector<ListedEntry>& entries, unsigned workers)
{
    struct PathGroup {
        std::vector<std::size_t> files;
        std::uint64_t weight = 0;
    };
    std::vector<PathGroup> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (entries[at].folder)
            continue;
        const auto [found, added] = group_of.try_emplace(path_key(entries[at].relative), groups.size());
        if (added)
            groups.emplace_back();
        PathGroup& group = groups[found->second];
        group.files.push_back(at);
        zip_stat_t stat;
        zip_library().stat_init(&stat);
        // A size libzip cannot tell only weighs less; the worker reports the failure.
        if (zip_library().stat_index(handle, entries[at].index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            group.weight += stat.size;
        group.weight += PER_FILE_WEIGHT;
    }
    std::sort(groups.begin(), groups.end(), [](const PathGroup& a, const PathGroup& b) { return a.weight > b.weight; });

    std::vector<WorkerShare> shares(std::max<std::size_t>(1, std::min<std::size_t>(workers, groups.size())));
    for (const PathGroup& group : groups) {
        WorkerShare& lightest = *std::min_element(shares.begin(), shares.end(),
            [](const WorkerShare& a, const WorkerShare& b) { return a.weight < b.weight; });
        lightest.files.insert(lightest.files.end(), group.files.begin(), group.files.end());
        lightest.weight += group.weight;
    }
    // Archive order reads the archive front to back and keeps the entries of one path in order.
    for (WorkerShare& share : shares)
        std::sort(share.files.begin(), share.files.end());
    return shares;
}

// The caller's stop flag and what to fail with once it is set; without a flag
// nothing is checked.
struct Cancel {
    const std::atomic<bool>* stop = nullptr;
    const std::string* message = nullptr;

    void check() const
    {
        if (stop != nullptr && stop->load())
            throw ExtractError(*message);
    }
};

// Remembers the first failure of any worker and tells the others to stop.
class FirstFailure {
public:
    // `stop_reading`, when set, wakes workers that wait inside their source.
    explicit FirstFailure(const std::function<void()>* stop_reading)
        : stop_reading_(stop_reading)
    {
    }

    void record(std::exception_ptr failure)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!first_)
                first_ = std::move(failure);
            stop_.store(true, std::memory_order_relaxed);
        }
        if (stop_reading_ != nullptr && *stop_reading_)
            (*stop_reading_)();
    }
    const std::atomic<bool>& stop() const { return stop_; }
    void rethrow()
    {
        const std::lock_guard lock(mutex_);
        if (first_)
            std::rethrow_exception(first_);
    }

private:
    const std::function<void()>* stop_reading_;
    std::mutex mutex_;
    std::exception_ptr first_;
    std::atomic<bool> stop_ {false};
};

// Each worker has its own libzip handle, since one may not be shared between
// threads, and its own buffers; the listing it reads is not changed while the
// workers run, and no two workers are given the same destination.
void run_share(zip_t* handle, const std::vector<ListedEntry>& entries, const std::vector<fs::path>& destinations,
    const WorkerShare& share, std::uint64_t whole_entry_limit, const Cancel& cancel, FirstFailure& failure)
{
    try {
        EntryExtractor extractor(whole_entry_limit);
        for (const std::size_t at : share.files) {
            if (failure.stop().load(std::memory_order_relaxed))
                return;
            cancel.check();
            extractor.extract(handle, entries[at].index, entries[at].name, destinations[at], &failure.stop());
        }
    } catch (const Stopped&) {
    } catch (...) {
        failure.record(std::current_exception());
    }
}

// In archive order, on the calling thread: later entries may depend on what
// earlier ones made.
void extract_in_one_thread(zip_t* handle, const std::vector<ListedEntry>& entries, const fs::path& target,
    std::uint64_t whole_entry_limit, const Cancel& cancel)
{
    FolderMaker folders(target);
    EntryExtractor extractor(whole_entry_limit);
    for (const ListedEntry& entry : entries) {
        cancel.check();
        if (entry.folder) {
            folders.ensure(entry.relative, entry.name);
            continue;
        }
        const fs::path parent = folders.ensure(entry.relative.parent_path(), entry.name);
        extractor.extract(handle, entry.index, entry.name, parent / entry.relative.filename());
    }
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
        const std::string_view component = entry_name.substr(pos, end - pos);
        if (!component.empty() && component != "." && component != "..") {
            // Such a name would be refused, or would open another file or a
            // device, on Windows; the archive is not extracted differently elsewhere.
            if (!is_safe_path_component(component)) {
                // Appended piece by piece: GCC 12 sees a false overlap
                // (-Wrestrict) in the same text built with operator+.
                std::string reason = "\"";
                reason.append(component).append("\" cannot name a file or folder on Windows");
                fail_entry(entry_name, reason);
            }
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

namespace {

UnpackedSize unpacked_size_of(const ArchiveInput& input)
{
    const fs::path& archive = input.name;
    const OpenArchive opened = open_archive(input);
    UnpackedSize total;
    for (const ListedEntry& entry : list_entries(opened.get(), archive)) {
        if (entry.folder)
            continue;
        zip_stat_t stat;
        zip_library().stat_init(&stat);
        if (zip_library().stat_index(opened.get(), entry.index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw ExtractError(
                "Could not read archive " + path_to_utf8(archive) + ": " + zip_library().strerror(opened.get()));
        total.bytes = stat.size > UINT64_MAX - total.bytes ? UINT64_MAX : total.bytes + stat.size;
        ++total.files;
    }
    return total;
}

// The file entries of `entries` that write one of the paths in `wanted`
// (path_key), and of each such path only the last entry, whose file is the
// one left standing: the earlier ones need not even be readable.
std::vector<ListedEntry> last_entries_of(const std::vector<ListedEntry>& entries, const PathKeys& wanted)
{
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (!entries[at].folder)
            last.insert_or_assign(path_key(entries[at].relative), at);
    }
    std::vector<ListedEntry> chosen;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (entries[at].folder)
            continue;
        const auto found = last.find(path_key(entries[at].relative));
        if (found->second == at && wanted.contains(found->first))
            chosen.push_back(entries[at]);
    }
    return chosen;
}

PathKeys keys_of(const std::vector<fs::path>& files)
{
    PathKeys keys;
    for (const fs::path& file : files)
        keys.insert(path_key(file));
    return keys;
}

std::vector<ListedFile> listed_files_of(const ArchiveInput& input)
{
    const OpenArchive opened = open_archive(input);
    std::vector<ListedFile> files;
    std::unordered_map<std::string, std::size_t> at_path;
    for (const ListedEntry& entry : list_entries(opened.get(), input.name)) {
        if (entry.folder)
            continue;
        zip_stat_t stat;
        zip_library().stat_init(&stat);
        constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC;
        if (zip_library().stat_index(opened.get(), entry.index, 0, &stat) != 0 || (stat.valid & needed) != needed)
            throw ExtractError(
                "Could not read archive " + path_to_utf8(input.name) + ": " + zip_library().strerror(opened.get()));
        const auto [found, added] = at_path.try_emplace(path_key(entry.relative), files.size());
        if (added) {
            files.push_back({entry.index, entry.relative, stat.size, stat.crc});
            continue;
        }
        // The file keeps the name it was created under, where the system
        // takes both names for one, and gets the later entry's bytes.
        ListedFile& file = files[found->second];
        file = {entry.index, file.relative, stat.size, stat.crc};
    }
    return files;
}

void extract_until_done(const ArchiveInput& input, const fs::path& target, unsigned threads,
    std::uint64_t whole_entry_limit, const Cancel& cancel, const PathKeys* only = nullptr)
{
    const fs::path& archive = input.name;
    OpenArchive opened = open_archive(input);

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        throw ExtractError("Could not create folder " + path_to_utf8(target) + ": " + ec.message());

    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1U, 2U);
    const std::vector<ListedEntry> entries = only != nullptr
        ? last_entries_of(list_entries(opened.get(), archive), *only)
        : list_entries(opened.get(), archive);
    if (threads == 1 || has_file_folder_clash(entries)) {
        extract_in_one_thread(opened.get(), entries, target, whole_entry_limit, cancel);
        return;
    }

    // Every folder exists, checked against links, before any worker starts,
    // so the workers only ever create files in folders nobody else changes.
    FolderMaker folders(target);
    std::vector<fs::path> destinations(entries.size());
    for (std::size_t at = 0; at < entries.size(); ++at) {
        cancel.check();
        const ListedEntry& entry = entries[at];
        if (entry.folder) {
            folders.ensure(entry.relative, entry.name);
            continue;
        }
        destinations[at] = folders.ensure(entry.relative.parent_path(), entry.name) / entry.relative.filename();
    }

    const std::vector<WorkerShare> shares = share_files(opened.get(), entries, threads);
    FirstFailure failure(input.stop_reading);
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(shares.size() - 1);
        for (std::size_t worker = 1; worker < shares.size(); ++worker) {
            helpers.emplace_back(
                [&input, &entries, &destinations, &share = shares[worker], whole_entry_limit, &cancel, &failure] {
                    try {
                        const OpenArchive own = open_archive(input);
                        run_share(own.get(), entries, destinations, share, whole_entry_limit, cancel, failure);
                    } catch (...) {
                        failure.record(std::current_exception());
                    }
                });
        }
        // The calling thread takes the first share with the handle it already has.
        run_share(opened.get(), entries, destinations, shares.front(), whole_entry_limit, cancel, failure);
    }  // joins the helpers
    failure.rethrow();
}

// A read that fails because the stop flag ended the wait for its bytes
// (archive/arriving_archive.h) is the cancel's doing, not the archive's.
void extract_cancellable(const ArchiveInput& input, const fs::path& target, unsigned threads,
    std::uint64_t whole_entry_limit, const Cancel& cancel, const PathKeys* only = nullptr)
{
    try {
        extract_until_done(input, target, threads, whole_entry_limit, cancel, only);
    } catch (const ExtractError&) {
        cancel.check();
        throw;
    }
}

}  // namespace

UnpackedSize listed_unpacked_size(const fs::path& archive)
{
    return unpacked_size_of(ArchiveInput {archive});
}

UnpackedSize listed_unpacked_size(const ArchiveSource& archive)
{
    return unpacked_size_of(ArchiveInput {archive.name, &archive.open_source, &archive.stop_reading});
}

void extract_zip(const fs::path& archive, const fs::path& target, unsigned threads, std::uint64_t whole_entry_limit)
{
    extract_cancellable(ArchiveInput {archive}, target, threads, whole_entry_limit, Cancel {});
}

void extract_zip(
    const fs::path& archive, const fs::path& target, const std::atomic<bool>& stop, const std::string& cancel_message)
{
    extract_cancellable(ArchiveInput {archive}, target, 0, WHOLE_ENTRY_LIMIT, Cancel {&stop, &cancel_message});
}

void extract_zip(const ArchiveSource& archive, const fs::path& target, const std::atomic<bool>& stop,
    const std::string& cancel_message)
{
    extract_cancellable(ArchiveInput {archive.name, &archive.open_source, &archive.stop_reading}, target, 0,
        WHOLE_ENTRY_LIMIT, Cancel {&stop, &cancel_message});
}

std::vector<ListedFile> listed_files(const fs::path& archive)
{
    return listed_files_of(ArchiveInput {archive});
}

std::vector<ListedFile> listed_files(const ArchiveSource& archive)
{
    return listed_files_of(ArchiveInput {archive.name, &archive.open_source, &archive.stop_reading});
}

void extract_zip_files(const fs::path& archive, const fs::path& target, const std::vector<fs::path>& files,
    const std::atomic<bool>& stop, const std::string& cancel_message)
{
    const PathKeys keys = keys_of(files);
    extract_cancellable(ArchiveInput {archive}, target, 0, WHOLE_ENTRY_LIMIT, Cancel {&stop, &cancel_message}, &keys);
}

void extract_zip_files(const ArchiveSource& archive, const fs::path& target, const std::vector<fs::path>& files,
    const std::atomic<bool>& stop, const std::string& cancel_message)
{
    const PathKeys keys = keys_of(files);
    extract_cancellable(ArchiveInput {archive.name, &archive.open_source, &archive.stop_reading}, target, 0,
        WHOLE_ENTRY_LIMIT, Cancel {&stop, &cancel_message}, &keys);
}

}  // namespace varnow

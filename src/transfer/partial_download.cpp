/*
 * Keeps a small text record beside a partly downloaded file, so that a later attempt can tell
 * whether the bytes on disk may be continued. Both files take their paths from the target's, and
 * the record holds one keyed field per line. Writing refuses what reading could not parse back,
 * and a record that does not parse counts as none, which makes the resumable size 0.
 */
#include "transfer/partial_download.h"

#include "platform/path_text.h"
#include "storage/product.h"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::string_view URL_KEY = "url ";
constexpr std::string_view VALIDATOR_KEY = "validator ";
// A line that earlier records lack, and that earlier launchers do not read.
constexpr std::string_view SIZE_KEY = "size ";

}  // namespace

fs::path partial_download_path(const fs::path& target)
{
    return path_with_suffix(target, PARTIAL_DOWNLOAD_SUFFIX);
}

fs::path partial_record_path(const fs::path& target)
{
    return path_with_suffix(target, PARTIAL_RECORD_SUFFIX);
}

std::optional<PartialRecord> read_partial_record(const fs::path& target)
{
    std::ifstream in(partial_record_path(target), std::ios::binary);
    std::string url_line;
    std::string validator_line;
    if (!std::getline(in, url_line) || !std::getline(in, validator_line) || !url_line.starts_with(URL_KEY)
        || !validator_line.starts_with(VALIDATOR_KEY))
        return std::nullopt;
    PartialRecord record {url_line.substr(URL_KEY.size()), validator_line.substr(VALIDATOR_KEY.size())};
    if (record.url.empty() || record.validator.empty())
        return std::nullopt;
    // The third line is optional: without it the size stays 0, meaning unknown, but a third line
    // that is present must be well formed.
    std::string size_line;
    if (std::getline(in, size_line)) {
        if (!size_line.starts_with(SIZE_KEY))
            return std::nullopt;
        const std::string_view digits = std::string_view(size_line).substr(SIZE_KEY.size());
        // Parsing stops at the first character that is no digit, so "12abc" yields 12 with the end
        // short of the text; comparing the end rejects it, as the error code does a number too
        // large for 64 bits.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), record.size);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
    }
    return record;
}

void write_partial_record(const fs::path& target, const PartialRecord& record)
{
    // One field per line: a line break inside one would forge the next.
    if (record.url.find_first_of("\r\n") != std::string::npos
        || record.validator.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("A download's address or validator holds a line break");
    const fs::path path = partial_record_path(target);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << URL_KEY << record.url << '\n' << VALIDATOR_KEY << record.validator << '\n';
    if (record.size > 0)
        out << SIZE_KEY << record.size << '\n';
    // Closing flushes what the stream still buffers, so the check comes after it to catch a write
    // that fails only then.
    out.close();
    if (!out)
        throw std::runtime_error("Could not write " + path_to_utf8(path));
}

std::uint64_t resumable_bytes(const fs::path& target, const std::string& url)
{
    const std::optional<PartialRecord> record = read_partial_record(target);
    if (!record || record->url != url)
        return 0;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(partial_download_path(target), ec);
    // A missing partial file sets the error code and counts as 0 bytes, even when its record
    // exists.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

void remove_partial_download(const fs::path& target) noexcept
{
    // Errors go into a code that is not looked at, so a failure on the first file does not keep
    // the second from being removed.
    std::error_code ec;
    fs::remove(partial_download_path(target), ec);
    fs::remove(partial_record_path(target), ec);
}

}  // namespace varnow

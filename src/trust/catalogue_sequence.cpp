#include "trust/catalogue_sequence.h"

#include "platform/files.h"
#include "platform/path_text.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

// Twenty digits and a line end hold any 64-bit number; anything longer is not
// a record this program wrote, and is not read further.
constexpr std::streamsize LONGEST_RECORD = 32;

[[noreturn]] void refuse_unreadable(const fs::path& file, const std::string& reason)
{
    throw std::runtime_error("The record of signed catalogues seen, " + path_to_utf8(file) + ", cannot be read ("
        + reason + "). No catalogue is accepted until it can be, since a lower number could otherwise replace it.");
}

[[noreturn]] void refuse_damaged(const fs::path& file)
{
    throw std::runtime_error("The record of signed catalogues seen, " + path_to_utf8(file)
        + ", is damaged. Delete it to accept the server's catalogue again.");
}

std::string record_text(const fs::path& file)
{
    std::ifstream in;
    char bytes[LONGEST_RECORD + 1];
    std::streamsize got = 0;
    try {
        in.open(file, std::ios::binary);
        if (!in)
            refuse_unreadable(file, std::generic_category().message(errno));
        in.read(bytes, sizeof bytes);
        got = in.gcount();
    } catch (const std::ios_base::failure& e) {
        // libstdc++ reports a failed read(2) this way rather than through the
        // stream's state.
        refuse_unreadable(file, e.code().message());
    }
    if (in.bad())
        refuse_unreadable(file, "read error");
    if (got > LONGEST_RECORD)
        refuse_damaged(file);
    return std::string(bytes, static_cast<std::size_t>(got));
}

}  // namespace

fs::path catalogue_sequence_path(const StorageLocations& storage)
{
    return storage._data_dir() / path_from_utf8(CATALOGUE_SEQUENCE_NAME);
}

std::uint64_t highest_catalogue_sequence(const StorageLocations& storage)
{
    const fs::path file = catalogue_sequence_path(storage);
    // Only a record that is certainly absent counts as none: any other failure
    // to read it would let an older catalogue through and then lower it.
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found)
        return 0;
    if (ec)
        refuse_unreadable(file, ec.message());
    if (status.type() != fs::file_type::regular)
        refuse_unreadable(file, "it is not a file");

    std::string text = record_text(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::uint64_t sequence = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        refuse_damaged(file);
    return sequence;
}

void record_catalogue_sequence(const StorageLocations& storage, std::uint64_t sequence)
{
    if (sequence <= highest_catalogue_sequence(storage))
        return;
    const fs::path file = catalogue_sequence_path(storage);
    fs::create_directories(file.parent_path());
    platform::replace_file_atomically(file, std::to_string(sequence) + "\r\n");
}

}  // namespace varnow

#include "trust/catalogue_sequence.h"

#include "platform/files.h"
#include "platform/path_text.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace varnow {

fs::path catalogue_sequence_path(const StorageLocations& storage)
{
    return storage._data_dir() / path_from_utf8(CATALOGUE_SEQUENCE_NAME);
}

std::uint64_t highest_catalogue_sequence(const StorageLocations& storage)
{
    const fs::path file = catalogue_sequence_path(storage);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::uint64_t sequence = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("The record of signed catalogues seen, " + path_to_utf8(file)
            + ", is damaged. Delete it to accept the server's catalogue again.");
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

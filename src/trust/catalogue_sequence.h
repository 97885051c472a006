#pragma once

#include "storage/locations.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace varnow {

// The file in the data folder that keeps the highest sequence number of a
// signed catalogue this launcher has accepted. It is a file of its own so that
// config.json keeps its layout.
inline constexpr std::string_view CATALOGUE_SEQUENCE_NAME = "catalogue_sequence.txt";

std::filesystem::path catalogue_sequence_path(const StorageLocations& storage);

// The highest number accepted so far, 0 when the file does not exist. Throws
// std::runtime_error naming the file when it exists but cannot be read, or
// holds anything but a number.
std::uint64_t highest_catalogue_sequence(const StorageLocations& storage);

// Raises the highest number accepted to `sequence`; a lower one changes
// nothing. The file is replaced atomically. Throws as
// highest_catalogue_sequence does, and leaves the file as it is then.
void record_catalogue_sequence(const StorageLocations& storage, std::uint64_t sequence);

}  // namespace varnow

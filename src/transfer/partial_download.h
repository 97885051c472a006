#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnow {

// Where the body of a download to `target` is written until it is whole.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// Where what a partial download of `target` was taken from is written.
std::filesystem::path partial_record_path(const std::filesystem::path& target);

// What a later download needs to continue a partial one: the address, the
// server's validator of the file ("If-Range" takes it back) and the file's
// size as the first answer gave it, 0 when it gave none.
struct PartialRecord {
    std::string url;
    std::string validator;
    std::uint64_t size = 0;
};

// The record beside `target`'s partial download; nothing when there is none or
// it cannot be read.
std::optional<PartialRecord> read_partial_record(const std::filesystem::path& target);

// Writes the record, replacing any earlier one; throws with the system's
// reason when it cannot.
void write_partial_record(const std::filesystem::path& target, const PartialRecord& record);

// How many bytes of `url` the partial download of `target` holds that a
// ranged request may continue: 0 without a partial file, without a record, or
// with one of another address.
std::uint64_t resumable_bytes(const std::filesystem::path& target, const std::string& url);

// Removes the partial download and its record; what cannot be removed stays.
void remove_partial_download(const std::filesystem::path& target) noexcept;

}  // namespace varnow

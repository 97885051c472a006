#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnow::test {

// Writes a real zip archive: each entry is a name and its bytes; a name ending
// in "/" is a folder.
inline void write_zip(
    const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("zip_open failed");
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip keeps the source until zip_close, so the bytes must outlive it.
        void* copy = std::malloc(bytes.size() + 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100755u << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
}

// Bytes that no compressor shrinks, so that an archive holding them is as
// large as they are and downloads in several pieces.
inline std::string incompressible_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

}  // namespace varnow::test

#pragma once

// Archives built byte by byte for the extraction tests, the fixture they
// share, and helpers that find and damage the parts of an archive.

#include "archive/zip_extract.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnow::test::zip {

namespace fs = std::filesystem;
using varnow::extract_zip;
using varnow::ExtractError;
using varnow::test::files_under;
using varnow::test::read_file;
using varnow::test::TempDir;
using varnow::test::write_file;

inline constexpr std::uint32_t REGULAR = 0100000;
inline constexpr std::uint32_t SYMLINK = 0120000;

struct Entry {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> unix_mode = std::nullopt;
    bool stored = false;  // no compression, so that the data bytes can be found and damaged
    zip_flags_t name_encoding = ZIP_FL_ENC_UTF_8;
    bool force_deflate = false;  // deflated even where libzip would store it, as an empty file
};

// Writes a real archive with libzip; names ending in "/" become folder entries.
inline void write_zip(const fs::path& path, const std::vector<Entry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open failed with " << error;
    for (const Entry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), entry.name_encoding);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, entry.name.c_str(), source, entry.name_encoding);
            if (index < 0)
                zip_source_free(source);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        const auto at = static_cast<zip_uint64_t>(index);
        if (entry.unix_mode) {
            ASSERT_EQ(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16), 0);
        }
        if (entry.stored) {
            ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0), 0);
        }
        if (entry.force_deflate) {
            ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0), 0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Header fields are patched in place; the test archives keep their data free
// of the header signatures, so a plain search finds exactly the headers.
inline void patch_headers(
    std::string& bytes, std::size_t local_offset, std::size_t central_offset, std::uint8_t value, bool or_in)
{
    const std::pair<std::string, std::size_t> headers[]
        = {{std::string("PK\3\4", 4), local_offset}, {std::string("PK\1\2", 4), central_offset}};
    for (const auto& [signature, offset] : headers) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            char& field = bytes[at + offset];
            field = static_cast<char>(or_in ? (static_cast<std::uint8_t>(field) | value) : value);
        }
    }
}

// The message extract_zip fails with, or "" when it succeeds.
inline std::string extract_failure(const fs::path& archive, const fs::path& target, unsigned threads = 0,
    std::uint64_t whole_entry_limit = varnow::WHOLE_ENTRY_LIMIT)
{
    try {
        extract_zip(archive, target, threads, whole_entry_limit);
    } catch (const ExtractError& e) {
        return e.what();
    }
    return "";
}

class ZipExtract : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path archive = tmp / "archive.zip";
    fs::path target = tmp / "work" / "fresh" / "target";
};

// Content of a given size that differs from file to file and never holds the
// header signature "PK", so that headers can still be found by search.
inline std::string varied_text(std::size_t seed, std::size_t size)
{
    std::string text;
    text.reserve(size);
    std::uint32_t state = static_cast<std::uint32_t>(seed * 2654435761U + 12345U);
    while (text.size() < size) {
        state = state * 1664525U + 1013904223U;
        text += static_cast<char>('a' + (state >> 24) % 15);  // 'a'..'o': no 'P', no 'K'
    }
    return text;
}

// Everything extraction can change about a tree: its folders, and each file's
// type, permissions and bytes.
inline std::vector<std::string> describe_tree(const fs::path& root)
{
    std::vector<std::string> result;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = fs::symlink_status(item.path());
        std::string line = fs::relative(item.path(), root).generic_string()
            + " type=" + std::to_string(static_cast<int>(status.type()))
            + " mode=" + std::to_string(static_cast<int>(status.permissions() & fs::perms::all));
        if (status.type() == fs::file_type::regular)
            line += " data=" + read_file(item.path());
        result.push_back(std::move(line));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The little-endian 16-bit field at `at`.
inline std::size_t field16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at]))
        | static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
}

// The offsets of the local and the central header of entry `name`.
inline std::pair<std::size_t, std::size_t> header_offsets(const std::string& bytes, const std::string& name)
{
    const auto find = [&](const char* signature, std::size_t name_length_at, std::size_t name_at) {
        for (std::size_t at = bytes.find(std::string(signature, 4)); at != std::string::npos;
             at = bytes.find(std::string(signature, 4), at + 4)) {
            if (field16(bytes, at + name_length_at) == name.size()
                && bytes.compare(at + name_at, name.size(), name) == 0)
                return at;
        }
        return std::string::npos;
    };
    return {find("PK\3\4", 26, 30), find("PK\1\2", 28, 46)};
}

// The offset of the first byte of data of entry `name`.
inline std::size_t entry_data_offset(const std::string& bytes, const std::string& name)
{
    const std::size_t local = header_offsets(bytes, name).first;
    if (local == std::string::npos)
        return local;
    return local + 30 + field16(bytes, local + 26) + field16(bytes, local + 28);
}

// Many files of mixed sizes in nested folders, folder entries, link entries,
// executables, and names that occur twice with the second copy far from the
// first. libzip refuses duplicate names, so each second copy is written under
// a placeholder of the same length and renamed in the bytes.
inline void write_busy_archive(const fs::path& archive)
{
    std::vector<Entry> entries;
    entries.push_back({"tree/", ""});
    entries.push_back({"tree/empty/deeper/", ""});
    for (std::size_t i = 0; i < 240; ++i) {
        const std::size_t size = i % 17 == 0 ? 600000 + i * 101 : (i * 7919) % 40000;
        const std::string folder = "tree/d" + std::to_string(i % 9) + "/e" + std::to_string(i % 4) + "/";
        Entry entry {folder + "f" + std::to_string(i) + ".dat", varied_text(i, size)};
        if (i % 5 == 0)
            entry.unix_mode = REGULAR | 0755;
        if (i % 3 == 0)
            entry.stored = true;
        entries.push_back(std::move(entry));
        if (i % 30 == 7)
            entries.push_back({"tree/link" + std::to_string(i), "../../outside", SYMLINK | 0777});
    }
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string id = (i < 10 ? "0" : "") + std::to_string(i);
        // The first copy is large and the second small for half of them, the other way round for the rest.
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(3 + i * 5),
            {"tree/dup" + id + ".txt", varied_text(1000 + i, i % 2 == 0 ? 500000 : 30)});
        entries.push_back({"tree/dup" + id + ".tx2", varied_text(2000 + i, i % 2 == 0 ? 40 : 450000), REGULAR | 0700});
    }
    write_zip(archive, entries);
    std::string bytes = read_file(archive);
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string id = (i < 10 ? "0" : "") + std::to_string(i);
        const std::string placeholder = "tree/dup" + id + ".tx2";
        for (std::size_t at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder))
            bytes.replace(at, placeholder.size(), "tree/dup" + id + ".txt");
    }
    write_file(archive, bytes);
}

// Bytes that deflate cannot shrink, from a seeded generator.
inline std::string noise(std::size_t seed, std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& byte : bytes) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

// What libzip lists for the first entry of `archive`.
inline zip_stat_t first_entry_stat(const fs::path& archive)
{
    int error = 0;
    zip_t* handle = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (handle != nullptr) {
        zip_stat_index(handle, 0, 0, &stat);
        zip_discard(handle);
    }
    return stat;
}

// Adds `delta` to the little-endian 32-bit field at `at`.
inline void add_to_field(std::string& bytes, std::size_t at, std::int64_t delta)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    value = static_cast<std::uint32_t>(value + delta);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Gives the first deflate block the reserved type 3, which no inflater accepts.
inline void break_first_block(std::string& bytes, const std::string& name)
{
    const std::size_t data = entry_data_offset(bytes, name);
    ASSERT_NE(data, std::string::npos);
    bytes[data] = static_cast<char>(bytes[data] | 0x06);
}

}  // namespace varnow::test::zip

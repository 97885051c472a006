/*
 * Turns the record of an installed version into JSON and back, and compares it with the directory
 * of an archive. Reading is strict: the helpers throw ManifestError with only a fragment of a
 * sentence, and read_install_manifest puts the record's path and the rest of the sentence around
 * it. A manifest that was read has its files sorted by path with no path twice. manifest_describes
 * relies on that order, since it sorts only the archive's side before it walks both lists
 * together.
 */
#include "engine/install_manifest.h"

#include "archive/zip_extract.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "storage/config_json.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::size_t SHA256_HEX_SIZE = 64;

// True for an empty string as well, so the caller checks the length beside it.
bool is_lower_hex(const std::string& text)
{
    return std::all_of(
        text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path that extraction itself would write for an entry of that name, so a
// manifest cannot lead a repair outside the version folder.
bool is_written_path(const std::string& path)
{
    // The path must come back from safe_entry_path spelled exactly as it went in. A name that it
    // accepts but spells otherwise is refused too, because files are later matched by comparing
    // these strings.
    try {
        const std::optional<fs::path> safe = safe_entry_path(path);
        return safe && manifest_path_text(*safe) == path;
    } catch (const ExtractError&) {
        return false;
    }
}

// nlohmann would turn a negative number into a huge unsigned one.
std::uint64_t unsigned_at(const Json& object, const char* key)
{
    const Json& value = object.at(key);
    // The parser stores 5 as unsigned, but -5 as signed and 5.0 as a float, so only the first
    // passes. A missing key makes at() throw a Json::exception instead, which ends up reported as
    // damage.
    if (!value.is_number_unsigned())
        throw ManifestError(std::string("a \"") + key + "\" that is not a whole number");
    return value.get<std::uint64_t>();
}

ManifestFile file_from_json(const Json& item)
{
    ManifestFile file;
    file.path = item.at("path").get<std::string>();
    file.size = unsigned_at(item, "size");
    const std::uint64_t crc = unsigned_at(item, "crc32");
    // Checked while the value still has 64 bits: 4294967296 would become 0 in the cast below and
    // pass for a real checksum.
    if (crc > UINT32_MAX)
        throw ManifestError("a CRC-32 out of range");
    file.crc32 = static_cast<std::uint32_t>(crc);
    // A record without the key is valid and leaves the hash unset. A hash that is there must be
    // lower-case, since the repair compares digests as strings.
    if (item.contains("sha256")) {
        file.sha256 = item.at("sha256").get<std::string>();
        if (file.sha256->size() != SHA256_HEX_SIZE || !is_lower_hex(*file.sha256))
            throw ManifestError("a SHA-256 that is not 64 hex digits");
    }
    if (!is_written_path(file.path))
        throw ManifestError("the path \"" + file.path + "\", which does not stay inside the version folder");
    return file;
}

InstallManifest manifest_from_json(const Json& value)
{
    // Comes before the other fields, so that a record of another format is reported as such and
    // not as one with missing or odd fields.
    if (value.at("format").get<int>() != INSTALL_MANIFEST_FORMAT)
        throw ManifestError("a format this launcher does not know");
    InstallManifest manifest;
    manifest.version = value.at("version").get<std::string>();
    const Json& archive = value.at("archive");
    manifest.archive_url = archive.at("url").get<std::string>();
    manifest.archive_size = unsigned_at(archive, "size");
    if (archive.contains("signed")) {
        if (!archive.at("signed").is_boolean())
            throw ManifestError("a \"signed\" that is not true or false");
        manifest.signed_catalogue = archive.at("signed").get<bool>();
    }
    for (const Json& item : value.at("files"))
        manifest.files.push_back(file_from_json(item));
    // The order in the file is not relied on. Sorting serves the repair's binary search by path
    // and manifest_describes, and it brings equal paths next to each other, so that one pass over
    // neighbours finds a duplicate.
    const auto by_path = [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; };
    std::sort(manifest.files.begin(), manifest.files.end(), by_path);
    const auto same_path = [](const ManifestFile& a, const ManifestFile& b) { return a.path == b.path; };
    if (std::adjacent_find(manifest.files.begin(), manifest.files.end(), same_path) != manifest.files.end())
        throw ManifestError("a file listed twice");
    return manifest;
}

}  // namespace

std::string manifest_path_text(const fs::path& relative)
{
    // The generic form has "/" between folders on every platform. A u8string holds char8_t, which
    // does not convert to std::string, so the bytes are copied one by one.
    const std::u8string text = relative.generic_u8string();
    return {text.begin(), text.end()};
}

bool InstallManifest::has_file_hashes() const
{
    // all_of is true for an empty list, so a manifest without files is ruled out first.
    return !files.empty() && std::all_of(files.begin(), files.end(), [](const ManifestFile& f) { return f.sha256; });
}

bool manifest_describes(const InstallManifest& manifest, const std::vector<ListedFile>& listed)
{
    // Also guards the std::equal below, which takes no end for the second list: with 5 files
    // listed and 3 in the manifest it could read past the manifest's end.
    if (listed.size() != manifest.files.size())
        return false;
    std::vector<ManifestFile> files;
    // The hash stays unset and is left out of the comparison, as a listed file brings only its
    // path, size and CRC-32.
    for (const ListedFile& file : listed)
        files.push_back({manifest_path_text(file.relative), file.size, file.crc32, std::nullopt});
    std::sort(files.begin(), files.end(), [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
    return std::equal(
        files.begin(), files.end(), manifest.files.begin(), [](const ManifestFile& a, const ManifestFile& b) {
            return a.path == b.path && a.size == b.size && a.crc32 == b.crc32;
        });
}

fs::path install_manifest_path(const StorageLocations& storage, const std::string& version)
{
    return storage._data_dir() / "manifests" / path_from_utf8(version + ".json");
}

std::optional<InstallManifest> read_install_manifest(const fs::path& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still goes on to the
    // read and is not taken for a missing record.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return std::nullopt;
    const std::optional<std::string> text = _read_file_text(path);
    if (!text)
        throw ManifestError("The record of installed files " + path_to_utf8(path) + " cannot be read.");
    // A ManifestError completes the sentence, as in "holds a file listed twice." Broken JSON,
    // missing keys and values of the wrong type arrive as Json::exception.
    try {
        return manifest_from_json(Json::parse(*text));
    } catch (const ManifestError& e) {
        throw ManifestError("The record of installed files " + path_to_utf8(path) + " holds " + e.what() + ".");
    } catch (const Json::exception& e) {
        throw ManifestError(
            "The record of installed files " + path_to_utf8(path) + " is damaged: " + std::string(e.what()));
    }
}

void write_install_manifest(const fs::path& path, const InstallManifest& manifest)
{
    Json files = Json::array();
    for (const ManifestFile& file : manifest.files) {
        Json item = {{"path", file.path}, {"size", file.size}, {"crc32", file.crc32}};
        if (file.sha256)
            item["sha256"] = *file.sha256;
        files.push_back(std::move(item));
    }
    Json archive = {{"url", manifest.archive_url}, {"size", manifest.archive_size}};
    // Only written when true, so that the records of unsigned installs stay
    // as earlier launchers wrote and read them.
    if (manifest.signed_catalogue)
        archive["signed"] = true;
    const Json value = {{"format", INSTALL_MANIFEST_FORMAT}, {"version", manifest.version},
        {"archive", std::move(archive)}, {"files", std::move(files)}};
    _safe_mkdir(path.parent_path());
    platform::replace_file_atomically(path, format_config_json(value, "\r\n") + "\r\n");
}

void remove_install_manifest(const StorageLocations& storage, const std::string& version)
{
    const fs::path path = install_manifest_path(storage, version);
    std::error_code ec;
    // remove gives false both for a missing file and for a failure, but only a failure sets the
    // error code.
    if (!fs::remove(path, ec) && ec)
        throw std::system_error(ec, "Could not remove " + path_to_utf8(path));
}

}  // namespace varnow

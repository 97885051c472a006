/*
 * Turns the JSON text of a catalogue into an ArchiveIndex, or throws std::invalid_argument with a
 * phrase that a caller can put after the catalogue's name. The whole document is checked before
 * anything is returned, so one bad entry refuses the entire catalogue.
 */
#include "trust/archive_index.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace varnow {

namespace {

std::uint64_t whole_number(const nlohmann::json& value, const std::string& what)
{
    // The parser stores a whole number without a minus sign as unsigned, so 7 passes while -7, 7.0
    // and "7" are refused. A missing field arrives here as null and is refused too.
    if (!value.is_number_unsigned())
        throw std::invalid_argument(what + " is not a whole number");
    return value.get<std::uint64_t>();
}

std::string sha256_text(const nlohmann::json& value, const std::string& what)
{
    if (!value.is_string())
        throw std::invalid_argument(what + " is not text");
    std::string hex = value.get<std::string>();
    // Digests are later compared as plain text, so "AB…" must become "ab…" here.
    std::transform(
        hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
        throw std::invalid_argument(what + " is not 64 hexadecimal digits");
    return hex;
}

}  // namespace

ArchiveIndex parse_archive_index(std::string_view json)
{
    // Without exceptions, broken JSON gives a discarded value, which the next check turns into the
    // std::invalid_argument that callers catch.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded())
        throw std::invalid_argument("it is not JSON");
    if (!document.is_object())
        throw std::invalid_argument("it is not a JSON object");
    if (!document.contains("format") || document["format"] != ARCHIVE_INDEX_FORMAT)
        throw std::invalid_argument("its format is not " + std::to_string(ARCHIVE_INDEX_FORMAT));
    ArchiveIndex index;
    index.sequence = whole_number(document.value("sequence", nlohmann::json()), "its sequence number");
    const nlohmann::json archives = document.value("archives", nlohmann::json());
    if (!archives.is_array())
        throw std::invalid_argument("its archives are not a list");
    for (const nlohmann::json& entry : archives) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            throw std::invalid_argument("an archive has no name");
        const std::string name = entry["name"].get<std::string>();
        const std::string what = "the archive " + name + "'s ";
        ListedArchive listed {whole_number(entry.value("size", nlohmann::json()), what + "size"),
            sha256_text(entry.value("sha256", nlohmann::json()), what + "SHA-256")};
        // emplace keeps the first entry of a name and reports the second, so no archive can have
        // two sizes or digests.
        if (!index.archives.emplace(name, std::move(listed)).second)
            throw std::invalid_argument("the archive " + name + " is listed twice");
    }
    return index;
}

}  // namespace varnow

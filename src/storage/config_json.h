#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnow {

using Json = nlohmann::ordered_json;

// The file's bytes, or nullopt when it is missing or cannot be read.
std::optional<std::string> _read_file_text(const std::filesystem::path& path);

// The JSON value of a file's bytes (_read_file_text), or an empty object when
// the file could not be read, starts with a byte-order mark or is not JSON.
Json _parse_json_text(const std::optional<std::string>& text);

// Creates the file's folder and replaces the file atomically with `value` in the
// configuration layout. Throws std::system_error naming the path on failure.
// Holds config_write_mutex() meanwhile.
void _save_json(const std::filesystem::path& path, const Json& value);

// Held while this process writes a replacement of a configuration file, and by
// the start-up removal of the replacements that earlier runs left half-made,
// which would otherwise take this process's replacement in the making for one.
std::mutex& config_write_mutex();

// The configuration layout: two-space indent, one member or element per line,
// "[]" and "{}" when empty, non-ASCII as UTF-8, no line break after the closing
// brace, lines joined by `line_end`.
std::string format_config_json(const Json& value, std::string_view line_end);

// CR LF on Windows, LF elsewhere.
std::string_view platform_line_end();

}  // namespace varnow

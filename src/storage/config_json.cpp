#include "storage/config_json.h"

#include "platform/files.h"
#include "platform/long_path.h"
#include "storage/locations.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace varnow {

std::optional<std::string> _read_file_text(const std::filesystem::path& path)
{
    // A folder of that name opens fine and throws on the first read.
    try {
        std::ifstream in(platform::long_path(path), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string text {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad())
            return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json _parse_json_text(const std::optional<std::string>& read)
{
    if (!read)
        return Json::object();
    const std::string& text = *read;
    // The JSON library would skip a byte-order mark; the file format has none, so
    // such a file counts as unreadable.
    if (text.starts_with("\xEF\xBB\xBF"))
        return Json::object();
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return Json::object();
    return value;
}

std::string format_config_json(const Json& value, std::string_view line_end)
{
    // dump() escapes only the quotation mark, the backslash and control
    // characters, so every line break in its output is a structural one.
    // Text that is not UTF-8 (a file name from a foreign file system) is written
    // with replacement characters rather than failing the whole save.
    std::string text = value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    if (line_end == "\n")
        return text;
    std::string joined;
    joined.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            joined += line_end;
        else
            joined += c;
    }
    return joined;
}

std::string_view platform_line_end()
{
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

void _save_json(const std::filesystem::path& path, const Json& value)
{
    _safe_mkdir(path.parent_path());
    const std::string text = format_config_json(value, platform_line_end());
    const std::lock_guard writing(config_write_mutex());
    platform::replace_file_atomically(path, text);
}

std::mutex& config_write_mutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace varnow

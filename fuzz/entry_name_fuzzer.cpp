// The rule for one file or folder name, and the path that an archive entry's
// name stands for. A name the rule accepts holds no separator, no control
// character and is no dot folder, whatever its letter case; an entry path is
// relative, made only of accepted names, stays below the folder it is joined
// to, reads the same with either separator, and is its own entry path again.
// The only failure is ExtractError.

#include "fuzz_support.h"

#include "archive/zip_extract.h"
#include "platform/path_component.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace varnow {
namespace {

using fuzz::literal;

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void check_component_rule(std::string_view name)
{
    const bool safe = is_safe_path_component(name);
    // Windows decides, and it ignores letter case.
    FUZZ_CHECK(is_safe_path_component(ascii_upper(name)) == safe, literal(name));
    if (!safe)
        return;
    FUZZ_CHECK(!name.empty() && name != "." && name != "..", literal(name));
    FUZZ_CHECK(name.back() != '.' && name.back() != ' ', literal(name));
    FUZZ_CHECK(std::none_of(name.begin(), name.end(),
                   [](char c) { return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; }),
        literal(name));
}

std::optional<std::optional<fs::path>> entry_path(std::string_view name)
{
    try {
        return safe_entry_path(name);
    } catch (const ExtractError& e) {
        FUZZ_CHECK(std::string_view(e.what()).find("Could not extract") == 0, literal(name) + ": " + e.what());
        return std::nullopt;
    }
}

void check_entry_path(std::string_view name)
{
    const std::optional<std::optional<fs::path>> result = entry_path(name);

    std::string swapped(name);
    std::replace(swapped.begin(), swapped.end(), '\\', '/');
    FUZZ_CHECK(entry_path(swapped) == result, literal(name));

    if (!result || !*result)
        return;
    const fs::path& relative = **result;
    FUZZ_CHECK(relative.is_relative() && !relative.has_root_name() && !relative.has_root_directory(), literal(name));
    for (const fs::path& component : relative) {
        const std::u8string text = component.u8string();
        FUZZ_CHECK(is_safe_path_component(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())),
            literal(name));
    }
    const fs::path base = "/scratch/target";
    const fs::path joined = (base / relative).lexically_normal();
    FUZZ_CHECK(joined.lexically_relative(base) == relative.lexically_normal(), literal(name));
    FUZZ_CHECK(*joined.lexically_relative(base).begin() != "..", literal(name));

    const std::u8string generic = relative.generic_u8string();
    const std::string again(generic.begin(), generic.end());
    FUZZ_CHECK(entry_path(again) == result, literal(name) + " then " + literal(again));
}

}  // namespace
}  // namespace varnow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varnow;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    check_component_rule(name);
    check_entry_path(name);
    return 0;
}

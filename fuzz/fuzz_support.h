#pragma once

// What the fuzz targets share: a property check that libFuzzer sees as a
// crash, and a scratch folder of the process's own.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace varnow::fuzz {

[[noreturn]] inline void property_failed(const char* property, const char* file, int line, const std::string& detail)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n%s\n", file, line, property, detail.c_str());
    std::abort();
}

// The text as a C++ literal, so that a failing case can be copied into a test.
inline std::string literal(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X\"\"", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace varnow::fuzz

// Aborts with the property's text and `detail` when `condition` is false.
#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::varnow::fuzz::property_failed(#condition, __FILE__, __LINE__, (detail));                                 \
    } while (false)

namespace varnow::fuzz {

// A fresh folder under the temporary folder (TMPDIR), made on first use and
// removed when the process ends normally; a crashed run leaves it for a look.
class ScratchFolder {
public:
    static const std::filesystem::path& path()
    {
        static const ScratchFolder folder;
        return folder.path_;
    }

private:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnow-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    std::filesystem::path path_;
};

}  // namespace varnow::fuzz

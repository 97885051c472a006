#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <random>
#endif

namespace varnow::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        // No mkdtemp: a random name, taken only if no one holds it yet.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = std::filesystem::temp_directory_path() / ("varnow-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_))
                return;
        }
        throw std::runtime_error("no free temporary folder name");
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "varnow-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
#endif
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const
    {
        return path_;
    }
    std::filesystem::path operator/(const std::filesystem::path& part) const
    {
        return path_ / part;
    }

private:
    std::filesystem::path path_;
};

// Sets or unsets an environment variable for the life of the object. The value
// is UTF-8. An empty value is kept as an empty variable, which Windows allows
// beside an unset one.
class ScopedEnv {
public:
#ifdef _WIN32
    ScopedEnv(const char* name, std::optional<std::string> value)
        : name_(wide(name))
    {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
        if (size > 0) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), size));
            old_ = old;
        } else if (GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            old_ = std::wstring();
        }
        apply(value ? std::optional<std::wstring>(wide(*value)) : std::nullopt);
    }
    ~ScopedEnv()
    {
        apply(old_);
    }
#else
    ScopedEnv(const char* name, std::optional<std::string> value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        apply(value);
    }
    ~ScopedEnv()
    {
        apply(old_);
    }
#endif
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
#ifdef _WIN32
    // The program reads its environment with GetEnvironmentVariableW, so the
    // process's own block is the one to change, not the C runtime's copy.
    static std::wstring wide(std::string_view utf8)
    {
        std::wstring text(utf8.size(), L'\0');
        text.resize(static_cast<std::size_t>(MultiByteToWideChar(
            CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), static_cast<int>(text.size()))));
        return text;
    }

    void apply(const std::optional<std::wstring>& value)
    {
        SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
    }

    std::wstring name_;
    std::optional<std::wstring> old_;
#else
    void apply(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
#endif
};

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The files under `root` (links included, not followed), as generic relative paths.
inline std::vector<std::string> files_under(const std::filesystem::path& root)
{
    std::vector<std::string> result;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root))
        if (!item.is_directory() || item.is_symlink())
            result.push_back(std::filesystem::relative(item.path(), root).generic_string());
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace varnow::test

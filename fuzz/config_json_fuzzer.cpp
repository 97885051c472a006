// config.json as any bytes: loading always gives a LauncherConfig and never
// throws; saving what was loaded and loading that again gives the same value;
// a second save writes the same bytes as the first.

#include "fuzz_support.h"

#include "storage/config_json.h"
#include "storage/launcher_config.h"
#include "storage/locations.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace varnow {
namespace {

using fuzz::literal;

// Packaged mode (its resources folder exists), so the data folder follows
// APPDATA into the scratch folder and never the source tree's "data".
const StorageLocations& storage()
{
    static const StorageLocations locations = [] {
        const fs::path root = fuzz::ScratchFolder::path();
        fs::create_directories(root / "resources");
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        return StorageLocations({root / "resources", root / "workspace"});
    }();
    return locations;
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good(), path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const LauncherConfig& config)
{
    std::string text = "active " + (config.active_version ? literal(*config.active_version) : "none") + "; known";
    for (const std::string& version : config.known_versions)
        text += " " + literal(version);
    text += "; executables";
    for (const auto& [version, path] : config.version_executables.entries())
        text += " " + literal(version) + "=" + literal(path);
    return text;
}

}  // namespace
}  // namespace varnow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varnow;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path config_path = storage()._config_path();
    write_file(config_path, bytes);

    const LauncherConfig loaded = LauncherConfig::load(storage());
    loaded.save(storage());
    const std::string saved = read_file(config_path);
    const LauncherConfig reloaded = LauncherConfig::load(storage());
    FUZZ_CHECK(
        reloaded == loaded, literal(bytes) + "\nloaded:   " + describe(loaded) + "\nreloaded: " + describe(reloaded));

    reloaded.save(storage());
    FUZZ_CHECK(read_file(config_path) == saved, literal(bytes));
    FUZZ_CHECK(saved.empty() || saved.back() == '}', literal(saved));
    return 0;
}

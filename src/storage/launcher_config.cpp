#include "storage/launcher_config.h"

#include "storage/config_json.h"
#include "storage/locations.h"

#include <algorithm>

namespace varnow {

const std::string* VersionExecutables::find(const std::string& version) const
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == version; });
    return it == entries_.end() ? nullptr : &it->second;
}

void VersionExecutables::set(const std::string& version, std::string path)
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == version; });
    if (it == entries_.end())
        entries_.emplace_back(version, std::move(path));
    else
        it->second = std::move(path);
}

void VersionExecutables::erase(const std::string& version)
{
    std::erase_if(entries_, [&](const Entry& e) { return e.first == version; });
}

namespace {

// A member of the wrong shape counts as absent, as an unreadable file does.
std::optional<std::string> read_active_version(const Json& root)
{
    auto it = root.find("active_version");
    if (it == root.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> read_known_versions(const Json& root)
{
    auto it = root.find("known_versions");
    if (it == root.end() || !it->is_array())
        return {};
    if (!std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_string(); }))
        return {};
    return it->get<std::vector<std::string>>();
}

VersionExecutables read_version_executables(const Json& root)
{
    VersionExecutables map;
    auto it = root.find("version_executables");
    if (it == root.end() || !it->is_object())
        return map;
    for (const auto& [version, path] : it->items()) {
        if (!path.is_string())
            return {};
        map.set(version, path.get<std::string>());
    }
    return map;
}

}  // namespace

LauncherConfig LauncherConfig::load(const StorageLocations& storage)
{
    return from_text(stored_text(storage));
}

LauncherConfig LauncherConfig::from_text(const std::optional<std::string>& text)
{
    Json root = _parse_json_text(text);
    if (!root.is_object())
        return {};
    return {read_active_version(root), read_known_versions(root), read_version_executables(root)};
}

namespace {

Json to_json(const LauncherConfig& config)
{
    Json root = Json::object();
    root["active_version"] = config.active_version ? Json(*config.active_version) : Json(nullptr);
    root["known_versions"] = Json::array();
    for (const auto& version : config.known_versions)
        root["known_versions"].push_back(version);
    root["version_executables"] = Json::object();
    for (const auto& [version, path] : config.version_executables.entries())
        root["version_executables"][version] = path;
    return root;
}

}  // namespace

void LauncherConfig::save(const StorageLocations& storage) const
{
    _save_json(storage._config_path(), to_json(*this));
}

std::string LauncherConfig::file_text() const
{
    return format_config_json(to_json(*this), platform_line_end());
}

std::optional<std::string> LauncherConfig::stored_text(const StorageLocations& storage)
{
    return _read_file_text(storage._config_path());
}

}  // namespace varnow

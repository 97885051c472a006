#include "app/cli_commands.h"

#include "engine/installed_versions.h"
#include "platform/console_text.h"
#include "platform/path_text.h"
#include "storage/launcher_config.h"
#include "versions/sort_key.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace varnow {

namespace {

struct ListedVersion {
    std::string version;
    bool installed = false;
    bool active = false;
    bool available = false;
    std::optional<std::string> executable {};
};

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::optional<std::string> executable_text(
    const StorageLocations& storage, const LauncherConfig& config, const std::string& version, bool installed)
{
    if (!installed)
        return std::nullopt;
    const std::optional<std::filesystem::path> executable = engine_executable(storage, config, version);
    return executable ? std::optional(path_to_utf8(*executable)) : std::nullopt;
}

std::vector<ListedVersion> listed_versions(
    const StorageLocations& storage, const std::vector<std::string>& installed, const std::vector<std::string>& offered)
{
    // Reading only: a window running on the data folder may hold it meanwhile.
    const LauncherConfig config = LauncherConfig::load(storage);
    std::vector<std::string> all = installed;
    for (const std::string& version : offered) {
        if (!contains(all, version))
            all.push_back(version);
    }
    std::vector<ListedVersion> listed;
    for (const std::string& version : sort_by_version_key_descending(std::move(all))) {
        const bool is_installed = contains(installed, version);
        listed.push_back({version, is_installed, config.active_version == version, contains(offered, version),
            executable_text(storage, config, version, is_installed)});
    }
    return listed;
}

void print_json(const std::vector<ListedVersion>& listed, bool online)
{
    nlohmann::ordered_json versions = nlohmann::ordered_json::array();
    for (const ListedVersion& entry : listed) {
        versions.push_back({{"version", entry.version}, {"installed", entry.installed}, {"active", entry.active},
            {"available", entry.available},
            {"executable", entry.executable ? nlohmann::ordered_json(*entry.executable) : nullptr}});
    }
    const nlohmann::ordered_json document {{"versions", versions}, {"online", online}};
    platform::write_text(stdout, document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

void print_text(const std::vector<ListedVersion>& listed)
{
    for (const ListedVersion& entry : listed) {
        std::string line = entry.version;
        for (const auto& [flag, word] : {std::pair {entry.installed, "installed"}, std::pair {entry.active, "active"},
                 std::pair {entry.available, "available"}}) {
            if (flag)
                line += std::string("  ") + word;
        }
        if (entry.executable)
            line += "  " + *entry.executable;
        platform::write_text(stdout, line + "\n");
    }
}

}  // namespace

int list_versions(const CommandContext& context, bool json)
{
    const std::vector<std::string> installed = _list_installed_versions(context.storage._engines_dir());
    const ServerCatalogue catalogue = read_server_catalogue(context);
    if (catalogue.unreachable)
        platform::write_text(
            stderr, "Offline (" + *catalogue.unreachable + "): only the installed versions are listed.\n");
    const std::vector<ListedVersion> listed = listed_versions(context.storage, installed, catalogue.versions);
    if (json)
        print_json(listed, !catalogue.unreachable);
    else
        print_text(listed);
    std::fflush(stdout);
    return EXIT_OK;
}

}  // namespace varnow

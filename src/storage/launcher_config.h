#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnow {

class StorageLocations;

// Version text -> executable path. Entries keep the order in which their keys
// were first added; only the removal of a version drops its entry.
class VersionExecutables {
public:
    using Entry = std::pair<std::string, std::string>;

    const std::string* find(const std::string& version) const;
    void set(const std::string& version, std::string path);
    void erase(const std::string& version);
    const std::vector<Entry>& entries() const { return entries_; }
    bool operator==(const VersionExecutables&) const = default;

private:
    std::vector<Entry> entries_;
};

// What the launcher remembers across runs, persisted as config.json.
struct LauncherConfig {
    std::optional<std::string> active_version;
    std::vector<std::string> known_versions;
    VersionExecutables version_executables;

    // Defaults for a missing or unreadable file, and for each member of the
    // wrong shape.
    static LauncherConfig load(const StorageLocations& storage);
    // Replaces config.json atomically with file_text(); throws
    // std::system_error naming the path.
    void save(const StorageLocations& storage) const;
    // The bytes save writes.
    std::string file_text() const;
    // The bytes config.json holds, or nullopt when it cannot be read.
    static std::optional<std::string> stored_text(const StorageLocations& storage);
    // load for bytes already read (stored_text).
    static LauncherConfig from_text(const std::optional<std::string>& text);

    bool operator==(const LauncherConfig&) const = default;
};

}  // namespace varnow

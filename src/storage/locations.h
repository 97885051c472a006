#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace varnow {

// Where the program itself lies. Fixed for a run; everything derived from it
// is computed afresh at each call, so changes of the environment or of the
// folders take effect at the next call.
struct ProgramPlacement {
    // Packaged mode holds when this folder exists: an installed package lays
    // out its resources (Textures/) there.
    std::filesystem::path package_resources;
    // The source tree the program was built from; the resource root in
    // workspace mode, and its "data" entry, when present, is the data folder.
    std::filesystem::path workspace_root;

    // The placement of the running program.
    static ProgramPlacement of_running_program();
};

class StorageLocations {
public:
    explicit StorageLocations(ProgramPlacement placement);

    bool is_packaged() const;
    std::filesystem::path _workspace_root() const;
    std::filesystem::path _resource_root() const;
    std::filesystem::path _resource_path(std::initializer_list<std::string_view> parts) const;
    // Creates the folder under APPDATA when that is where the data lives.
    std::filesystem::path _data_dir() const;
    std::filesystem::path _engines_dir() const;
    std::filesystem::path _config_path() const;
    std::filesystem::path _scratch_dir() const;

private:
    ProgramPlacement placement_;
};

// Creates `folder` with every missing parent. An existing folder is no error;
// every other failure throws std::system_error naming the folder.
void _safe_mkdir(const std::filesystem::path& folder);

}  // namespace varnow

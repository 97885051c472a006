#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace varnow {

// The engines folder's own working folder. An install unpacks there, on the
// engines folder's volume even when that folder links to another drive, so
// that putting the finished version folder in place is a rename. No version
// may take this name (see is_folder_safe_version), and the list of installed
// versions leaves it out.
inline constexpr std::string_view ENGINES_STAGING_NAME = ".unpack";
// Inside the staging folder, installed version folders wait here under their
// version's name while their replacement moves in.
inline constexpr std::string_view STAGING_REPLACED_NAME = "replaced";

// Whether `name`, a name inside the engines folder, is ENGINES_STAGING_NAME in
// any letter case: Windows and macOS take ".UNPACK" for the same folder.
bool is_engines_staging_name(std::string_view name);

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
    std::filesystem::path _engines_staging_dir() const;
    std::filesystem::path _config_path() const;
    std::filesystem::path _scratch_dir() const;

private:
    ProgramPlacement placement_;
};

// Creates `folder` with every missing parent. An existing folder is no error;
// every other failure throws std::system_error naming the folder.
void _safe_mkdir(const std::filesystem::path& folder);

}  // namespace varnow

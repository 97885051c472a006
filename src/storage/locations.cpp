#include "storage/locations.h"

#include "platform/ascii_text.h"
#include "platform/long_path.h"
#include "platform/path_text.h"
#include "platform/system_paths.h"
#include "storage/product.h"

#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

ProgramPlacement ProgramPlacement::of_running_program()
{
    return {platform::executable_path().parent_path() / "resources", fs::path(VARNOW_WORKSPACE_ROOT)};
}

StorageLocations::StorageLocations(ProgramPlacement placement)
    : placement_(std::move(placement))
{
}

bool StorageLocations::is_packaged() const
{
    std::error_code ec;
    return fs::is_directory(placement_.package_resources, ec);
}

fs::path StorageLocations::_workspace_root() const
{
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(placement_.workspace_root, ec);
    return ec ? fs::absolute(placement_.workspace_root, ec) : resolved;
}

fs::path StorageLocations::_resource_root() const
{
    return is_packaged() ? placement_.package_resources : _workspace_root();
}

fs::path StorageLocations::_resource_path(std::initializer_list<std::string_view> parts) const
{
    fs::path path = _resource_root();
    for (std::string_view part : parts)
        path /= path_from_utf8(part);
    return path;
}

fs::path StorageLocations::_data_dir() const
{
    if (!is_packaged()) {
        fs::path workspace_data = _workspace_root() / "data";
        std::error_code ec;
        // Only the name's existence counts: a file called "data" is taken as well.
        if (fs::exists(fs::symlink_status(workspace_data, ec)))
            return workspace_data;
    }
    fs::path roaming = platform::environment_path("APPDATA").value_or(platform::home_dir() / "AppData" / "Roaming");
    fs::path data = roaming / path_from_utf8(APP_NAME);
    _safe_mkdir(data);
    return data;
}

fs::path StorageLocations::_engines_dir() const
{
    return _data_dir() / "engines";
}

fs::path StorageLocations::_engines_staging_dir() const
{
    return _engines_dir() / ENGINES_STAGING_NAME;
}

fs::path StorageLocations::_config_path() const
{
    return _data_dir() / "config.json";
}

fs::path StorageLocations::_scratch_dir() const
{
    return _data_dir() / "tmp";
}

bool is_engines_staging_name(std::string_view name)
{
    return equals_ignoring_ascii_case(name, ENGINES_STAGING_NAME);
}

void _safe_mkdir(const fs::path& folder)
{
    const fs::path long_folder = platform::long_path(folder);
    std::error_code ec;
    fs::create_directories(long_folder, ec);
    if (ec)
        throw std::system_error(ec, "Could not create the folder \"" + path_to_utf8(folder) + "\"");
    if (!fs::is_directory(long_folder, ec))
        throw std::system_error(std::make_error_code(std::errc::not_a_directory),
            "Could not create the folder \"" + path_to_utf8(folder) + "\"");
}

}  // namespace varnow

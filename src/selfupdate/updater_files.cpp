/*
 * Writes an updater's text to disk byte for byte and builds the path of the start mark for one
 * launcher process.
 */
#include "selfupdate/updater_files.h"

#include "platform/long_path.h"
#include "platform/path_text.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace varnow {

void write_updater_file(const std::filesystem::path& file, std::string_view text, WriteMode mode)
{
    std::ofstream out(
        platform::long_path(file), std::ios::binary | (mode == WriteMode::append ? std::ios::app : std::ios::trunc));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check: buffered bytes may reach the disk only here, and a failed open or
    // write still shows in the stream.
    out.close();
    if (!out)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path_to_utf8(file));
}

std::filesystem::path updater_began_mark(const std::filesystem::path& updater_dir, std::string_view launcher_pid)
{
    return updater_dir / path_from_utf8("apply_update_" + std::string(launcher_pid) + ".began");
}

}  // namespace varnow

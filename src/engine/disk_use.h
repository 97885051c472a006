#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnow {

// The bytes of the files below `folder` (a link to a folder is entered when it
// is `folder` itself): the sizes the files report, as the file manager adds
// them up. Symbolic links and junctions inside are not followed, so nothing
// outside the folder is counted and nothing inside twice; a file with several
// hard links counts once per name. Sub-folders that cannot be read are
// skipped. Nothing when `folder` cannot be read or `stop` is set meanwhile.
std::optional<std::uint64_t> disk_use(const std::filesystem::path& folder, const std::atomic<bool>& stop);

// A byte count for people: "0 bytes", "1 byte", "1023 bytes", "1.4 GiB",
// "312 MiB", "18 KiB". One decimal below 10 of a unit, whole units above; the
// same in every locale.
std::string size_text(std::uint64_t bytes);

}  // namespace varnow

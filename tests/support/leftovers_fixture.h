#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace varnow::test {

// Files of a data folder by generic path relative to it, with their bytes.
using DataFiles = std::map<std::string, std::string>;

// What a job killed at one of its steps leaves in a data folder, laid out as
// it leaves it, and what of that goes back into place.
struct KilledJob {
    std::string step;
    DataFiles leftovers;
    DataFiles put_back;
};

inline std::vector<KilledJob> killed_jobs()
{
    return {
        {"install killed while downloading",
            {{"tmp/VarnowEngine-2.0.zip.part", std::string("PK\x03\x04 cut short", 15)},
                {"tmp/VarnowEngine-2.0 beta.zip.part", "PK cut short"}},
            {}},
        {"launcher update killed while downloading", {{"tmp/VarnowLauncher-0.0.14.zip.part", "PK cut short"}}, {}},
        // A record says where a part came from; without its part it is no use.
        {"partial download removed by hand",
            {{"tmp/VarnowEngine-2.2.zip.part.resume", "url https://example.test/2.2.zip\nvalidator \"1\"\n"}}, {}},
        {"install killed while extracting",
            {{"engines/.unpack/extract/2.1/bin/VarnowEngine.exe", "MZ half"},
                {"engines/.unpack/extract/2.1/data/level.pak", ""}},
            {}},
        // Between the swap's two renames the old folder is the only copy.
        {"install killed between moving the old version aside and the new one in",
            {{"engines/.unpack/extract/3.0/VarnowEngine.exe", "MZ 3.0 new"},
                {"engines/.unpack/replaced/3.0/VarnowEngine.exe", "MZ 3.0 old"},
                {"engines/.unpack/replaced/3.0/maps/a.map", "3.0 old map"}},
            {{"engines/3.0/VarnowEngine.exe", "MZ 3.0 old"}, {"engines/3.0/maps/a.map", "3.0 old map"}}},
        {"install killed while deleting the version it replaced",
            {{"engines/.unpack/replaced/4.0/rest.pak", "what was left of the old 4.0"}}, {}},
        {"removal of set-aside leftovers killed",
            {{"engines/.unpack/discard-2/2.0/VarnowEngine.exe", "MZ set aside"},
                {"engines/.unpack/discard-2/2.0/empty.txt", ""}},
            {}},
        {"configuration saves killed before their rename",
            // As a POSIX system and Windows name them.
            {{"config.json.tmpa1B2c3", "{\n  \"active_version\": \"2"}, {"config.json.tmp4242", ""}}, {}},
    };
}

// Every killed job's leftovers together, and what goes back into place.
inline KilledJob all_killed_jobs()
{
    KilledJob all {"every job killed", {}, {}};
    for (const KilledJob& job : killed_jobs()) {
        all.leftovers.insert(job.leftovers.begin(), job.leftovers.end());
        all.put_back.insert(job.put_back.begin(), job.put_back.end());
    }
    return all;
}

// What the data folder holds beside the leftovers and keeps: installed
// versions (one named like a folder set aside), the configuration and a copy
// of it, whole archives, a partial download that can be continued, the
// launcher's own update, the generated icon and a file of the user.
inline DataFiles kept_data_files()
{
    return {
        {"config.json", "{\n  \"active_version\": \"1.0\"\n}"},
        {"config.json.bak", "an older configuration"},
        {"engines/1.0/VarnowEngine.exe", "MZ 1.0"},
        {"engines/4.0/VarnowEngine.exe", "MZ 4.0 new"},
        {"engines/discard-1/VarnowEngine.exe", "MZ a version named discard-1"},
        {"tmp/VarnowLauncher-0.0.13.zip", "PK launcher update"},
        // Whole archives, as installs leave them.
        {"tmp/VarnowEngine-2.1.zip", "PK the whole archive"},
        {"tmp/VarnowEngine-2.0 beta.zip", "PK the whole archive"},
        // A part with its record, which the next install continues.
        {"tmp/VarnowEngine-4.6.zip.part", "PK the first bytes"},
        {"tmp/VarnowEngine-4.6.zip.part.resume", "url https://example.test/4.6.zip\nvalidator \"2\"\n"},
        {"tmp/stage_0.0.13/VarnowLauncher.exe", "MZ staged launcher"},
        {"tmp/VarnowLauncher.ico", "icon"},
        {"tmp/notes.txt", "the user's"},
    };
}

inline void lay_out(const std::filesystem::path& data, const DataFiles& files)
{
    for (const auto& [name, bytes] : files)
        write_file(data / std::filesystem::path(name), bytes);
}

// Every file below `data` with its bytes, folders left out. A launcher may be
// removing files meanwhile: a scan that meets one vanishing starts again.
inline DataFiles data_files(const std::filesystem::path& data)
{
    for (;;) {
        DataFiles files;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                continue;
            files[it->path().lexically_relative(data).generic_string()] = read_file(it->path());
        }
        if (!ec || (ec == std::errc::no_such_file_or_directory && !std::filesystem::exists(data)))
            return files;
    }
}

inline DataFiles joined(DataFiles a, const DataFiles& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace varnow::test

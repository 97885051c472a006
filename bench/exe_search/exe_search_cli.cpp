// Prints the executable that the launcher's search picks in a version folder.
// Status: 0 when one was found, 1 when there is none, 2 on wrong usage.
#include "engine/installed_versions.h"
#include "platform/path_text.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: exe_search_cli VERSION_FOLDER\n");
        return 2;
    }
    const auto found = varnow::_best_guess_exe(std::filesystem::path(argv[1]));
    if (!found)
        return 1;
    std::printf("%s\n", varnow::path_to_utf8(*found).c_str());
    return 0;
}

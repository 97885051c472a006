#include "support/temp_dir.h"

#include "selfupdate/staged_executable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct StageCase {
    const char* name;
    std::vector<std::u8string> files;  // below the stage root, "/" between names
    std::u8string chosen;  // empty: none
};

// The PowerShell updater computes the same order by itself (folded bytes of
// the path below the root, depth first), and the batch updater is handed this
// choice: a case here that a culture-aware or Unicode-aware order would decide
// the other way is one where the two updaters once disagreed.
TEST(StagedExecutableTest, ChoosesByDepthThenByFoldedUtf8Bytes)
{
    const std::vector<StageCase> cases = {
        {"a hyphen counts: a culture's order would skip it", {u8"VarnowHelper.exe", u8"Varnow-Launcher.exe"},
            u8"Varnow-Launcher.exe"},
        {"only A to Z are folded: Ä before ã, not ä after it", {u8"\u00e3.exe", u8"\u00c4.exe"}, u8"\u00c4.exe"},
        {"ASCII before any other letter", {u8"\u00c9t\u00e9.exe", u8"zeta.exe"}, u8"zeta.exe"},
        {"letter case of A to Z does not count", {u8"B.EXE", u8"a.exe"}, u8"a.exe"},
        {"a slash between names, whatever the system's separator", {u8"a0/x.exe", u8"a/y.exe"}, u8"a/y.exe"},
        {"shallower before earlier", {u8"a/b/first.exe", u8"z/last.exe"}, u8"z/last.exe"},
        {"only a real .exe ending: not tool.exe_old, whose 8.3 name ends in .EXE", {u8"tool.exe_old", u8"sub/Tool.Exe"},
            u8"sub/Tool.Exe"},
        {"no executable at all", {u8"notes.txt", u8"run.exe.txt"}, u8""},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        varnow::test::TempDir stage;
        for (const std::u8string& file : c.files) {
            const fs::path path = stage.path() / fs::path(file);
            fs::create_directories(path.parent_path());
            std::ofstream(path).put('x');
        }
        const std::optional<fs::path> chosen = varnow::staged_executable(stage.path());
        if (c.chosen.empty()) {
            EXPECT_FALSE(chosen.has_value()) << chosen->string();
            continue;
        }
        ASSERT_TRUE(chosen.has_value());
        const std::u8string relative = chosen->lexically_relative(stage.path()).generic_u8string();
        EXPECT_EQ(std::string(relative.begin(), relative.end()), std::string(c.chosen.begin(), c.chosen.end()));
    }
}

}  // namespace

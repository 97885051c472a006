// A launcher process killed in the middle of a real install leaves its partial
// download behind; the next launcher to start removes it.
#include "support/eventually.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using varnow::test::HelperProcess;

namespace {

// Only a guard against hangs: every wait ends as soon as its condition holds.
constexpr std::chrono::seconds HANG_GUARD {60};

TEST(KilledInstallTest, ThePartialDownloadOfAKilledLauncherGoesAtTheNextStart)
{
    varnow::test::TempDir root;
    const varnow::test::ScopedEnv appdata("APPDATA", (root / "appdata").string());
    const varnow::test::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const std::string workspace = (root / "workspace").string();
    const fs::path data = root / "appdata" / "Varnow Launcher";
    // The fault server sends half of this archive, then nothing until the
    // client leaves.
    const fs::path partial = data / "tmp" / "VarnowEngine-stallbody.zip.part";

    HelperProcess installing(VARNOW_INSTALL_HARNESS,
        {"install", workspace, varnow::test::faults_base(), varnow::test::ca_bundle(), "stallbody"});
    ASSERT_TRUE(varnow::test::eventually([&] { return fs::exists(partial); }, HANG_GUARD));
    ASSERT_TRUE(installing.kill()) << "the installing launcher ended by itself";
    ASSERT_TRUE(fs::exists(partial)) << "a killed launcher cannot have removed its download";
    ASSERT_TRUE(fs::exists(data / "config.json"));

    HelperProcess next(VARNOW_INSTALL_HARNESS, {"start", workspace});
    EXPECT_TRUE(varnow::test::eventually([&] { return !fs::exists(partial); }, HANG_GUARD))
        << "the next start left the partial download";
    EXPECT_TRUE(fs::exists(data / "config.json"));
}

}  // namespace

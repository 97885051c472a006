// A launcher process killed in the middle of a real install leaves its partial
// download behind: the next launcher to start removes it, unless the server
// tied it to a validator, and then the next install continues it.
#include "support/eventually.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST(KilledInstallTest, TheNextInstallContinuesThePartOfAKilledLauncher)
{
    varnow::test::TempDir root;
    const varnow::test::ScopedEnv appdata("APPDATA", (root / "appdata").string());
    const varnow::test::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const std::string workspace = (root / "workspace").string();
    const fs::path data = root / "appdata" / "Varnow Launcher";
    varnow::test::SiteDir site;
    const fs::path served = site.path() / "downloads" / "varnow-engine" / "4.6.0.zip";
    varnow::test::write_zip(served,
        {{"VarnowEngine.exe", varnow::test::incompressible_bytes(3 * 1024 * 1024)}, {"readme.txt", "the engine\n"}});
    const std::uint64_t size = fs::file_size(served);
    // The server sends 40 % of the archive, then nothing until the client leaves.
    varnow::test::write_file(site.path() / "stall-at", std::to_string(size * 4 / 10));
    const std::string base = varnow::test::faults_base() + "/ranged/" + site.path().filename().string();
    const fs::path partial = data / "tmp" / "VarnowEngine-4.6.0.zip.part";
    // What the killed launcher had written: whole pieces of 256 KiB.
    const std::uint64_t written = size * 4 / 10 / (256 * 1024) * (256 * 1024);

    {
        HelperProcess installing(
            VARNOW_INSTALL_HARNESS, {"install", workspace, base, varnow::test::ca_bundle(), "4.6.0"});
        ASSERT_TRUE(varnow::test::eventually(
            [&] { return fs::exists(partial) && fs::file_size(partial) == written; }, HANG_GUARD));
        ASSERT_TRUE(installing.kill()) << "the installing launcher ended by itself";
    }
    fs::remove(site.path() / "stall-at");

    HelperProcess next(VARNOW_INSTALL_HARNESS, {"install", workspace, base, varnow::test::ca_bundle(), "4.6.0"});
    ASSERT_TRUE(
        varnow::test::eventually([&] { return fs::exists(data / "engines" / "4.6.0" / "readme.txt"); }, HANG_GUARD));
    EXPECT_EQ(varnow::test::read_file(data / "engines" / "4.6.0" / "readme.txt"), "the engine\n");

    std::ifstream log(site.path() / "requests");
    std::vector<std::string> requests;
    for (std::string line; std::getline(log, line);)
        requests.push_back(line.substr(0, line.find(" if-range=")) + line.substr(line.find(" status=")));
    EXPECT_EQ(requests,
        (std::vector<std::string> {"range=- status=200 sent=" + std::to_string(size * 4 / 10),
            "range=bytes=" + std::to_string(written) + "- status=206 sent=" + std::to_string(size - written)}))
        << "the next launcher asked only for what the killed one had not written";
}

}  // namespace

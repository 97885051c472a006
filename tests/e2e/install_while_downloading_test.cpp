// Engine installs that extract the archive while it downloads, against the
// fault server's /ranged/ route, which can hold a body half-way until the
// test releases it.
#include "support/eventually.h"
#include "support/ranged_requests.h"
#include "support/recording_job_events.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/zip_builder.h"

#include "engine/engine_install.h"
#include "net/http_session.h"
#include "net/server_addresses.h"
#include "storage/locations.h"
#include "transfer/partial_download.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnow::test::read_file;
using varnow::test::RecordingJobEvents;
using varnow::test::write_file;

namespace {

constexpr int FILES = 12;
constexpr std::size_t FILE_BYTES = 400000;

std::vector<std::pair<std::string, std::string>> engine_files(const std::string& prefix)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < FILES; ++i) {
        std::string bytes = varnow::test::incompressible_bytes(FILE_BYTES + i);
        bytes.replace(0, prefix.size(), prefix);
        files.emplace_back("data/f" + std::to_string(i) + ".bin", std::move(bytes));
    }
    files.emplace_back("VarnowEngine.exe", prefix + " engine\n");
    return files;
}

class InstallWhileDownloadingTest : public ::testing::Test {
protected:
    varnow::test::TempDir root;
    varnow::test::ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    varnow::test::SiteDir site;
    fs::path served = site.path() / "downloads" / "varnow-engine" / "4.6.0.zip";
    varnow::StorageLocations storage {varnow::ProgramPlacement {root / "program" / "resources", root / "workspace"}};
    RecordingJobEvents events;
    std::string failure;
    std::optional<varnow::EngineInstalled> installed;

    void serve(const std::string& prefix) { varnow::test::write_zip(served, engine_files(prefix)); }

    void mark(const std::string& name, const std::string& content = "") { write_file(site.path() / name, content); }

    // The install on a thread of its own, as the window runs it. Its
    // time-outs are the program's own: a body held by the server counts as
    // stalled only after 20 s, so however slowly the test's machine extracts,
    // no retry comes before the test releases the body.
    std::jthread install()
    {
        return std::jthread([this] {
            varnow::HttpSessionOptions options;
            options.ca_bundle = varnow::test::ca_bundle();
            const std::string base = varnow::test::faults_base() + "/ranged/" + site.path().filename().string();
            varnow::EngineInstallRequest request {
                {"4.6.0", varnow::ServerAddresses::from_base(base).engine_archive_url("4.6.0"), storage,
                    std::make_shared<varnow::HttpSession>(options)}};
            request.extract_while_downloading_from = 0;
            try {
                installed = varnow::install_engine_archive(request, events);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    }

    fs::path staged() const { return storage._engines_staging_dir() / "extract" / "4.6.0"; }

    // Whether the archive's first file is extracted in full in the staging folder.
    bool first_file_staged(const std::string& prefix) const
    {
        std::error_code ec;
        const fs::path first = staged() / "data" / "f0.bin";
        return fs::file_size(first, ec) == FILE_BYTES && !ec && read_file(first).starts_with(prefix);
    }

    void expect_installed(const std::string& prefix) const
    {
        ASSERT_TRUE(installed.has_value()) << failure;
        for (const auto& [name, bytes] : engine_files(prefix))
            EXPECT_EQ(read_file(installed->version_dir / name), bytes) << name;
        EXPECT_FALSE(fs::exists(storage._engines_staging_dir()));
    }

    std::vector<varnow::test::RangedRequest> body_requests() const
    {
        std::vector<varnow::test::RangedRequest> body;
        for (const auto& r : varnow::test::ranged_requests(site.path())) {
            // The end of the archive is asked for first, as a closed range.
            if (r.range == "-" || r.range.ends_with("-"))
                body.push_back(r);
        }
        return body;
    }
};

TEST_F(InstallWhileDownloadingTest, EntriesAreExtractedWhileTheBodyIsStillComing)
{
    serve("one");
    const std::uint64_t size = fs::file_size(served);
    mark("hold-at", std::to_string(size * 6 / 10));
    {
        std::jthread job = install();
        // The server holds the body at 60 %: the first file can only be there
        // if it was extracted from what had arrived.
        EXPECT_TRUE(varnow::test::eventually([this] { return first_file_staged("one"); }, 60s));
        mark("release");
    }
    expect_installed("one");
    EXPECT_EQ(events.statuses, (std::vector<std::string> {"Downloading 4.6.0…", "Extracting…"}));

    const auto all = varnow::test::ranged_requests(site.path());
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front().status, 206);
    EXPECT_TRUE(all.front().range.starts_with("bytes=")) << all.front().range;
    EXPECT_LT(all.front().sent, size / 10);
    const auto body = body_requests();
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].status, 200);
    EXPECT_EQ(body[0].sent, size);
}

TEST_F(InstallWhileDownloadingTest, AnArchiveReplacedMidDownloadIsInstalledAsItFinallyArrived)
{
    serve("old");
    mark("hold-at", std::to_string(fs::file_size(served) / 2));
    {
        std::jthread job = install();
        ASSERT_TRUE(varnow::test::eventually([this] { return first_file_staged("old"); }, 60s));
        // The server now holds another archive: the retry's If-Range fails and
        // the whole new one comes, so everything read of the old one is void.
        fs::remove(served);
        serve("new");
        mark("release", "reset");
    }
    expect_installed("new");
    const auto body = body_requests();
    ASSERT_EQ(body.size(), 2u);
    EXPECT_NE(body[1].if_range, "-");
    EXPECT_EQ(body[1].status, 200);
}

TEST_F(InstallWhileDownloadingTest, AnArchiveReplacedBetweenItsEndAndItsBodyIsInstalledAsTheNewOne)
{
    serve("old");
    // The same names and sizes: only the entries' bytes, and so their CRCs,
    // tell the two apart when the old directory reads the new body.
    const fs::path next = site.path() / "next.zip";
    varnow::test::write_zip(next, engine_files("new"));
    ASSERT_EQ(fs::file_size(next), fs::file_size(served));
    mark("replace-before-body", "next.zip");
    {
        std::jthread job = install();
    }
    expect_installed("new");

    const auto all = varnow::test::ranged_requests(site.path());
    ASSERT_GE(all.size(), 3u);
    EXPECT_TRUE(all.front().range.starts_with("bytes=")) << "the end comes first";
    EXPECT_NE(all.front().if_range, "-") << "the end is asked of the version the pre-check saw";
    const auto body = body_requests();
    ASSERT_EQ(body.size(), 2u);
    EXPECT_NE(body[0].if_match, "-") << "the body too";
    EXPECT_EQ(body[0].status, 412);
    EXPECT_EQ(body[1].if_match, "-");
    EXPECT_EQ(body[1].status, 200);
    EXPECT_EQ(body[1].sent, fs::file_size(served));
}

TEST_F(InstallWhileDownloadingTest, ADamagedEntryEndsTheDownloadAndKeepsThePreviousInstall)
{
    serve("one");
    std::string archive = read_file(served);
    archive[2000] ^= 0x01;  // inside the first file's data: its CRC check fails
    write_file(served, archive);
    const fs::path previous = storage._engines_dir() / "4.6.0" / "VarnowEngine.exe";
    write_file(previous, "previous engine\n");
    mark("hold-at", std::to_string(archive.size() * 8 / 10));
    {
        // The body is never released: only the failed extraction can end the download.
        std::jthread job = install();
    }
    EXPECT_NE(failure.find("data/f0.bin"), std::string::npos) << failure;
    EXPECT_EQ(read_file(previous), "previous engine\n");
    EXPECT_FALSE(fs::exists(storage._engines_staging_dir()));
    EXPECT_EQ(body_requests().size(), 1u);
}

TEST_F(InstallWhileDownloadingTest, ACancelWhileTheBodyIsHeldLeavesNothing)
{
    serve("one");
    mark("hold-at", std::to_string(fs::file_size(served) / 2));
    {
        std::jthread job = install();
        ASSERT_TRUE(varnow::test::eventually([this] { return first_file_staged("one"); }, 60s));
        events.stop = true;
    }
    EXPECT_EQ(failure, "Install cancelled.");
    EXPECT_FALSE(fs::exists(storage._engines_staging_dir()));
    EXPECT_FALSE(fs::exists(storage._engines_dir() / "4.6.0"));
    EXPECT_TRUE(fs::is_empty(storage._scratch_dir()));
}

TEST_F(InstallWhileDownloadingTest, AServerThatIgnoresRangesGetsTheWholeDownloadFirst)
{
    serve("one");
    mark("ignore-range");
    {
        std::jthread job = install();
    }
    expect_installed("one");
    const auto all = varnow::test::ranged_requests(site.path());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].status, 200);  // the end was asked for; the answer is dropped at its headers
    EXPECT_EQ(all[1].range, "-");
    EXPECT_EQ(all[1].sent, fs::file_size(served));
}

}  // namespace

#include "support/demo_engine.h"
#include "support/install_steps.h"
#include "support/test_servers.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "support/zip_builder.h"

#include "app/window_job_events.h"
#include "storage/launcher_config.h"
#include "storage/locations.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::test::read_file;
using varnow::test::wait_until;
using varnow::test::write_file;

namespace {

// The 6 s pre-check becomes 0.3 s and the 20 s wait for data 1 s: short enough
// for the stalls to end quickly, long enough that a loopback answer on a
// loaded machine under a sanitizer still arrives within them.
constexpr double SHORT_TIMEOUTS = 0.05;

// Far above every honest archive of the fault server, far below its endless bodies.
constexpr std::uint64_t SMALL_CEILING = 1024 * 1024;

// Every file below `folder` with its bytes, to compare a folder before and after.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        files[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<folder>");
    }
    return files;
}

// Installs from the fault server, whose archive routes misbehave as their names
// say. Its status.txt answers 503, so the first probe finds the server offline;
// each test then declares it online by hand, as an install needs.
class EngineInstallFaultTest : public varnow::test::WindowTest {
protected:
    fs::path engines = data_dir / "engines";
    fs::path scratch = data_dir / "tmp";
    const std::string previous_engine = "MZ the previous engine";

    void start(double timeout_scale, std::uint64_t download_ceiling = SMALL_CEILING)
    {
        varnow::LauncherSetup s = setup();
        s.server_base = varnow::test::faults_base();
        s.ca_bundle = varnow::test::ca_bundle();
        s.timeout_scale = timeout_scale;
        s.download_ceiling = download_ceiling;
        open_window(std::move(s));
        // The first probe's result must be in before the flag is set by hand,
        // or the probe would overwrite it.
        ASSERT_TRUE(wait_until([&] { return !dialogs->of_kind("warning").empty(); }));
        ASSERT_EQ(run()._is_online->load(), OnlineState::offline);
        run()._is_online->store(OnlineState::online);
    }

    void install_previous(const std::string& version)
    {
        write_file(engines / version / "keep.txt", "the previous install");
        write_file(engines / version / "VarnowEngine.exe", previous_engine);
    }

    // The files in the scratch folder, where downloads land.
    std::vector<std::string> scratch_files() const
    {
        std::vector<std::string> found;
        if (fs::exists(scratch))
            for (const auto& entry : fs::directory_iterator(scratch))
                found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // What an install left of its staging: the staging folder and what it holds.
    std::vector<std::string> staging_leftovers() const
    {
        std::vector<std::string> found;
        const fs::path staging = engines / varnow::ENGINES_STAGING_NAME;
        if (!fs::exists(fs::symlink_status(staging)))
            return found;
        found.push_back(staging.filename().string());
        for (const auto& entry : fs::recursive_directory_iterator(staging))
            found.push_back(fs::relative(entry.path(), engines).generic_string());
        return found;
    }
};

struct FaultCase {
    std::string behaviour;  // the archive route's name, also the version installed
    bool installs;
    std::string error;  // the whole box when set; otherwise any failure text will do
    bool bar_moves;  // whether the bar leaves 0 during the install
    std::string error_part = {};  // a text the box must hold, for failures that name the port
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.behaviour;
}

class EngineInstallFaultCases : public EngineInstallFaultTest, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(EngineInstallFaultCases, EndsAsTheServerBehaviourDemands)
{
    const FaultCase& c = GetParam();
    install_previous(c.behaviour);
    const auto before = snapshot(engines / c.behaviour);
    start(SHORT_TIMEOUTS);
    varnow::test::select_version(*window, c.behaviour);

    std::vector<int> bar_values;
    QObject::connect(ui().progress, &QProgressBar::valueChanged, ui().progress,
        [&bar_values](int value) { bar_values.push_back(value); });
    varnow::test::press_install_and_wait(*window);

    const bool bar_moved = std::any_of(bar_values.begin(), bar_values.end(), [](int v) { return v != 0; });
    EXPECT_EQ(bar_moved, c.bar_moves) << "bar values seen: " << ::testing::PrintToString(bar_values);
    EXPECT_EQ(ui().progress->value(), 0);
    EXPECT_EQ(staging_leftovers(), std::vector<std::string> {});

    const fs::path version_dir = engines / c.behaviour;
    if (c.installs) {
        EXPECT_EQ(ui().engine_status->text().toStdString(), "Installed");
        EXPECT_EQ(varnow::test::first_error(*dialogs), "");
        EXPECT_FALSE(fs::exists(version_dir / "keep.txt")) << "the new install replaces the whole folder";
        EXPECT_EQ(read_file(version_dir / "readme.txt"), "served by the fault server\n");
        const varnow::LauncherConfig saved = varnow::LauncherConfig::load(setup().storage);
        ASSERT_NE(saved.version_executables.find(c.behaviour), nullptr);
        EXPECT_EQ(*saved.version_executables.find(c.behaviour), (version_dir / "VarnowEngine.exe").string());
    } else {
        EXPECT_EQ(ui().engine_status->text().toStdString(), "Install failed");
        if (!c.error.empty()) {
            EXPECT_EQ(varnow::test::first_error(*dialogs), "Install failed.\n\n" + c.error);
        } else if (!c.error_part.empty()) {
            EXPECT_TRUE(varnow::test::first_error(*dialogs).starts_with("Install failed.\n\n"))
                << varnow::test::first_error(*dialogs);
            EXPECT_NE(varnow::test::first_error(*dialogs).find(c.error_part), std::string::npos)
                << varnow::test::first_error(*dialogs);
        } else {
            EXPECT_TRUE(varnow::test::first_error(*dialogs).starts_with("Install failed.\n\n"))
                << varnow::test::first_error(*dialogs);
            EXPECT_GT(varnow::test::first_error(*dialogs).size(), std::string("Install failed.\n\n").size())
                << "the failure names a reason";
        }
        EXPECT_EQ(snapshot(version_dir), before) << "a failed install leaves the previous one as it was";
        EXPECT_EQ(scratch_files(), std::vector<std::string> {}) << "a failed download is removed";
    }
    if (c.installs) {
        EXPECT_EQ(scratch_files(), std::vector<std::string> {"VarnowEngine-" + c.behaviour + ".zip"});
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, EngineInstallFaultCases,
    ::testing::Values(
        // A refused pre-check is a failure, even though the GET would work.
        FaultCase {"head405", false, "Server returned 405 for head405.zip", false},
        // A pre-check that never answers is skipped; the archive still arrives.
        FaultCase {"headstall", true, "", true},
        // Without a length there is no fraction to show.
        FaultCase {"nolength", true, "", false}, FaultCase {"reset", false, "", false},
        FaultCase {"stallbody", false, "", false},
        // The whole archive arrives, but fewer bytes than announced.
        FaultCase {"short", false, "", false},
        // A body that never ends fills nothing: without a length it stops at
        // the ceiling; with one the disk's free space refuses it at once.
        FaultCase {"endless", false, "", false, "Server sent more than 1.0 MiB for "},
        FaultCase {"endlesslength", false, "", false, "Not enough disk space: needs 4.0 EiB, "},
        // HTTP ends the body at its announced length: libcurl drops what
        // follows and closes the connection, so the announced archive installs.
        FaultCase {"long", true, "", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.behaviour; });

TEST_F(EngineInstallFaultTest, ClosingDuringAStalledDownloadEndsTheWorkerAndShowsNothing)
{
    // The program's own time-outs: the worker must end because of the close,
    // long before the 20 s wait for data would end it.
    start(1.0);
    varnow::test::select_version(*window, "stallbody");
    window->install_selected();
    ASSERT_TRUE(run()._download_thread.has_value());
    const varnow::BackgroundThread worker = *run()._download_thread;
    // The archive file is opened once the headers are in: from then on the
    // server sends half the body and nothing more.
    ASSERT_TRUE(wait_until([&] { return fs::exists(scratch / "VarnowEngine-stallbody.zip.part"); }));
    ASSERT_TRUE(worker.is_alive());
    const std::size_t shown_before_close = dialogs->shown.size();

    steps()._on_close();
    drain_events();
    EXPECT_TRUE(window.isNull()) << "closing destroys the window";

    EXPECT_TRUE(wait_until([&] { return !worker.is_alive(); }, std::chrono::seconds(10)))
        << "the worker must not wait for the server after the close";
    drain_events();
    EXPECT_EQ(dialogs->shown.size(), shown_before_close) << "nothing is shown once the window has closed";
    EXPECT_FALSE(fs::exists(engines / "stallbody"));
}

struct CancelCase {
    std::string behaviour;  // the archive route's name, also the version installed
    bool bar_moves;  // whether a piece is written before the body stalls
};

void PrintTo(const CancelCase& c, std::ostream* out)
{
    *out << c.behaviour;
}

class EngineInstallCancelCases : public EngineInstallFaultTest, public ::testing::WithParamInterface<CancelCase> { };

TEST_P(EngineInstallCancelCases, TheCancelButtonEndsAStalledDownloadAndLeavesThePreviousInstall)
{
    const CancelCase& c = GetParam();
    install_previous(c.behaviour);
    const auto before = snapshot(engines / c.behaviour);
    // The program's own time-outs: only the cancel can end the worker before
    // the 20 s wait for data does.
    start(1.0);
    varnow::test::select_version(*window, c.behaviour);
    QPushButton* button = ui().install_btn;
    // The first probe found the server offline and disabled the button, so
    // the install starts as the button's own step would.
    window->install_selected();
    ASSERT_TRUE(run()._download_thread.has_value());
    const varnow::BackgroundThread worker = *run()._download_thread;
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(ui().launch_btn->isEnabled());
    EXPECT_FALSE(ui().engine_version_combo->isEnabled());
    EXPECT_FALSE(ui().check_updates_btn->isEnabled());

    // The download is in progress once its file is open, or its bar has moved;
    // the server then sends nothing more.
    ASSERT_TRUE(wait_until([&] {
        return c.bar_moves ? ui().progress->value() > 0
                           : fs::exists(scratch / ("VarnowEngine-" + c.behaviour + ".zip.part"));
    }));
    ASSERT_TRUE(worker.is_alive());
    button->click();
    EXPECT_TRUE(wait_until([&] { return !worker.is_alive(); }, std::chrono::seconds(10)))
        << "the worker must not wait for the server after the cancel";
    ASSERT_TRUE(wait_until([&] { return button->isEnabled() && ui().progress->isHidden(); }));

    EXPECT_EQ(ui().engine_status->text().toStdString(), "Install cancelled.");
    EXPECT_TRUE(dialogs->of_kind("error").empty()) << varnow::test::first_error(*dialogs);
    EXPECT_EQ(button->text(), QStringLiteral("Update")) << "the previous install has its engine";
    EXPECT_TRUE(ui().check_updates_btn->isEnabled());
    EXPECT_EQ(snapshot(engines / c.behaviour), before);
    EXPECT_EQ(scratch_files(), std::vector<std::string> {});
    EXPECT_EQ(staging_leftovers(), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(Stalls, EngineInstallCancelCases,
    ::testing::Values(CancelCase {"stallbody", false}, CancelCase {"stallpiece", true}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.behaviour; });

TEST_F(EngineInstallFaultTest, TheStatusTellsTheSizeOnceAPieceHasArrived)
{
    // stallpiece announces 1 MiB, sends one piece of 256 KiB and then nothing:
    // one measurement, too few for a speed.
    start(1.0);
    varnow::test::select_version(*window, "stallpiece");
    window->install_selected();
    const QLabel* status = ui().engine_status;
    EXPECT_TRUE(wait_until([&] { return status->text() == QStringLiteral("Downloading stallpiece… 0.3 of 1.0 MiB"); }))
        << status->text().toStdString();

    ui().install_btn->click();
    ASSERT_TRUE(wait_until([&] { return ui().install_btn->isEnabled() && ui().progress->isHidden(); }));
    EXPECT_EQ(status->text().toStdString(), "Install cancelled.");
}

// The window's side of the job events, fed by hand: the engine card's status
// gains the download's detail, with or without a total; the launcher's does not.
TEST_F(EngineInstallFaultTest, ProgressAddsTheDetailToTheEngineStatusOnly)
{
    struct DetailCase {
        std::string name;
        varnow::WindowJobEvents::Bar bar;
        std::uint64_t total;
        std::string shown;
    };
    const std::vector<DetailCase> cases = {
        {"engine, with a total", varnow::WindowJobEvents::Bar::engine, 4 * 1024 * 1024,
            "Downloading 9.9… 3.0 of 4.0 MiB"},
        {"engine, without a total", varnow::WindowJobEvents::Bar::engine, 0, "Downloading 9.9… 3.0 MiB"},
        {"launcher", varnow::WindowJobEvents::Bar::launcher, 4 * 1024 * 1024, "Downloading 9.9…"},
    };
    open_window();
    // The first probe's own status must be in before the cases set theirs.
    ASSERT_TRUE(wait_until([&] { return varnow::test::first_cycle_applied(*window); }));
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(c.name);
        steps()._set_engine_status(QString());
        varnow::WindowJobEvents events(
            window->ui_poster(), window.data(), std::make_shared<std::atomic<bool>>(false), c.bar);
        events.status("Downloading 9.9…");
        events.progress(3 * 1024 * 1024, c.total);
        drain_events();
        EXPECT_EQ(ui().engine_status->text().toStdString(), c.shown);
    }
}

// The data folder on a file system of 16 MiB of its own. Mounting one needs
// root; elsewhere these tests say so and are skipped.
class SmallDiskInstallTest : public EngineInstallFaultTest {
protected:
    static constexpr std::uint64_t DISK_SIZE = 16 * 1024 * 1024;
    bool mounted = false;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs for the data folder needs root";
        fs::create_directories(data_dir);
        const std::string options = "size=" + std::to_string(DISK_SIZE);
        if (mount("varnow-small-disk", data_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            GTEST_SKIP() << "could not mount a tmpfs: " << std::strerror(errno);
        mounted = true;
    }

    void TearDown() override
    {
        EngineInstallFaultTest::TearDown();
        if (mounted)
            umount2(data_dir.c_str(), MNT_DETACH);
    }

    std::uint64_t free_space() const { return fs::space(data_dir).available; }
};

TEST_F(SmallDiskInstallTest, ArchiveThatUnpacksBeyondTheFreeSpaceFailsBeforeExtracting)
{
    // The fault server's "bomb" is a few hundred KiB that unpack to 64 MiB.
    install_previous("bomb");
    const auto before = snapshot(engines / "bomb");
    // The server builds the bomb at the first request, which takes a while.
    start(1.0);
    varnow::test::select_version(*window, "bomb");
    varnow::test::press_install_and_wait(*window);

    const std::string error = varnow::test::first_error(*dialogs);
    // 64 MiB, a file's last block and the margin kept free.
    EXPECT_TRUE(error.starts_with("Install failed.\n\nNot enough disk space: needs 96.0 MiB, ")) << error;
    EXPECT_TRUE(error.ends_with(" free")) << error;
    EXPECT_EQ(ui().engine_status->text().toStdString(), "Install failed");
    EXPECT_EQ(snapshot(engines / "bomb"), before);
    EXPECT_EQ(staging_leftovers(), std::vector<std::string> {});
    // The download itself succeeded, but an archive that did not install is
    // not kept.
    EXPECT_EQ(scratch_files(), std::vector<std::string> {});
    EXPECT_GT(free_space(), DISK_SIZE - 2 * 1024 * 1024) << "nothing was extracted";
}

TEST_F(SmallDiskInstallTest, DownloadThatFillsTheDiskIsRemovedAtOnce)
{
    install_previous("endless");
    const auto before = snapshot(engines / "endless");
    // A ceiling far above the disk's size: the disk fills first.
    start(SHORT_TIMEOUTS, 1ULL << 30);
    varnow::test::select_version(*window, "endless");
    varnow::test::press_install_and_wait(*window);

    const std::string error = varnow::test::first_error(*dialogs);
    EXPECT_TRUE(error.starts_with("Install failed.\n\nCould not write ")) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(snapshot(engines / "endless"), before);
    EXPECT_EQ(scratch_files(), std::vector<std::string> {});
    EXPECT_GT(free_space(), DISK_SIZE - 2 * 1024 * 1024) << "the disk is free again";
}

}  // namespace

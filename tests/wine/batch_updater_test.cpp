// The batch updater run for real by Wine's cmd, started the way the launcher
// starts it when no elevation prompt can be shown, from install folders with
// plain, hostile and non-ASCII names.
//
// Wine's gaps, named here because they make cases impossible:
// - Wine's cmd parses the result of every expansion again, where Windows'
//   cmd.exe never does, so a path holding a percent sign (which the batch
//   receives as a question mark and turns back) cannot be carried under Wine;
//   no case here has one.
// - There is no elevation prompt under Wine: "runas" starts at once, as
//   the same user, so a declined prompt cannot be shown (the Linux test of
//   the launcher's steps declines one) and rights cannot be told apart.
#include "support/temp_dir.h"
#include "wine/host_files.h"
#include "wine/windows_sha256.h"

#include "platform/path_text.h"
#include "platform/platform.h"
#include "selfupdate/administrator_swap.h"
#include "selfupdate/hand_off.h"
#include "selfupdate/staged_executable.h"
#include "selfupdate/updater_files.h"
#include "selfupdate/updater_scripts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using varnow::test::host_path;
using varnow::test::read_file;

void write_file(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

bool same_bytes(const fs::path& a, const fs::path& b)
{
    return fs::exists(a) && fs::exists(b) && read_file(a) == read_file(b);
}

// Polls `done` every 100 ms for up to a minute; the updater waits whole
// seconds between its steps.
template <class Done> bool eventually(Done done)
{
    for (int i = 0; i < 600; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A process that lives about two seconds: the launcher the updater waits for.
DWORD start_parent()
{
    std::wstring command = L"\"" + (host_path(VARNOW_STAND_INS) / "timeout.exe").wstring() + L"\" /t 2";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        throw std::runtime_error("cannot start the stand-in launcher process");
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

// Has no PowerShell: the shell's start fails, so the hand-off starts the batch.
// With `needs_rights`, this user cannot replace the launcher.
class BatchOnlyPlatform final : public varnow::platform::Platform {
public:
    explicit BatchOnlyPlatform(bool needs_rights = false)
        : needs_rights_(needs_rights)
    {
    }
    void set_app_user_model_id(std::string_view) override { }
    bool set_native_window_icon(std::uintptr_t, const fs::path&) override { return false; }
    bool set_taskbar_progress(std::uintptr_t, const varnow::platform::TaskbarProgress&) override { return false; }
    std::unique_ptr<varnow::platform::ChildProcess> start_process(const fs::path& e, const fs::path& w) override
    {
        return system_->start_process(e, w);
    }
    void run_taskkill(const std::vector<std::string>& arguments) override { system_->run_taskkill(arguments); }
    void open_folder(const fs::path&) override { }
    long shell_execute(const std::string&, const std::string&, const varnow::platform::UpdaterStart&) override
    {
        return 2;
    }
    void start_command_processor(
        const std::string& arguments, const varnow::platform::UpdaterStart& update, bool log_output) override
    {
        system_->start_command_processor(arguments, update, log_output);
    }
    bool allow_set_foreground(std::int64_t process_id) override { return system_->allow_set_foreground(process_id); }
    bool runs_from_folder(const fs::path& folder) override { return system_->runs_from_folder(folder); }
    bool can_replace_in(const fs::path& folder, const fs::path& name) override
    {
        return !needs_rights_ && system_->can_replace_in(folder, name);
    }

private:
    bool needs_rights_;
    std::shared_ptr<varnow::platform::Platform> system_ = varnow::platform::make_system_platform();
};

struct Folders {
    const char* label;
    std::u8string_view install;
};

const Folders FOLDERS[] = {
    {"plain", u8"Varnow Launcher"},
    {"hostile", u8"O'Brien & Co (x86) ^;=,!"},
    {"non_ascii", u8"Zo\u00EB \u00C5str\u00F6m \u6F22\u5B57"},
};

class BatchUpdaterTest : public testing::TestWithParam<Folders> {
protected:
    fs::path root;
    std::string target_name;
    fs::path install;
    fs::path target;
    fs::path updater_dir;
    fs::path stage;
    fs::path zip;
    fs::path log;

    void SetUp() override
    {
        std::random_device random;
        const std::string run = std::to_string(random());
        root = fs::temp_directory_path() / ("varnow-batch-" + run);
        // The batch tells the new launcher by its name and process id: tests
        // running side by side each have a name of their own.
        target_name = "Varnow Launcher " + run + ".exe";
        install = root / fs::path(std::u8string(GetParam().install));
        target = install / target_name;
        // The scripts' own folder takes the case's name too: the batch and the
        // elevation script find their own paths.
        updater_dir = root / fs::path(u8"Temp " + std::u8string(GetParam().install)) / "VarnowLauncher" / "tmp";
        stage = root / "data" / "tmp" / "stage_0.0.13";
        zip = root / "data" / "tmp" / "VarnowLauncher-0.0.13.zip";
        log = updater_dir / "launcher_update_0.0.13.log";
        fs::create_directories(install);
        fs::create_directories(updater_dir);
        fs::create_directories(stage);
        fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_OLD), target);
        write_file(zip, "zip");
        varnow::write_updater_file(
            updater_dir / varnow::UPDATER_BAT_NAME, varnow::apply_update_bat(), varnow::WriteMode::replace);

        const std::wstring stand_ins = host_path(VARNOW_STAND_INS).wstring();
        wchar_t path[32768];
        const DWORD length = GetEnvironmentVariableW(L"PATH", path, 32768);
        SetEnvironmentVariableW(L"PATH", (stand_ins + L";" + std::wstring(path, length)).c_str());
    }

    void TearDown() override
    {
        // Ends the fake launchers that stay alive; then the folder can go.
        write_file(install / "stop", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    varnow::platform::UpdaterStart update(const std::string& target_name) const
    {
        const std::optional<fs::path> staged = varnow::staged_executable(stage);
        return {{std::to_string(start_parent()), varnow::path_to_utf8(stage), varnow::path_to_utf8(install),
                    varnow::path_to_utf8(zip), target_name},
            updater_dir, install, log, staged ? *staged : fs::path()};
    }

    void run_batch() { run_batch(target_name); }
    void run_batch(const std::string& target)
    {
        BatchOnlyPlatform platform;
        EXPECT_EQ(varnow::hand_off_to_updater(platform, update(target)).log_line,
            "Updater launched (no-elevate); logs: " + varnow::path_to_utf8(log));
        ASSERT_TRUE(eventually([&] { return read_file(log).find("Batch updater: ") != std::string::npos; }))
            << read_file(log);
    }

    // As run_batch, where this user cannot replace the launcher, with the
    // staged executable's SHA-256 or `sha256` in its place.
    void run_batch_needing_rights(const std::string& sha256 = "")
    {
        BatchOnlyPlatform platform(true);
        varnow::platform::UpdaterStart start = update(target_name);
        start.staged_sha256 = sha256.empty() ? varnow::test::windows_sha256(start.staged_executable) : sha256;
        EXPECT_EQ(varnow::hand_off_to_updater(platform, start).log_line,
            "Updater launched; it asks for administrator rights to replace the launcher; logs: "
                + varnow::path_to_utf8(log));
        ASSERT_TRUE(eventually([&] { return read_file(log).find("Updater: ") != std::string::npos; }))
            << read_file(log);
    }

    std::string started() const { return read_file(install / "started.txt"); }
};

TEST_P(BatchUpdaterTest, ReplacesTheExecutableStartsItAndCleansUp)
{
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_NEW), stage / "VarnowLauncher.exe");
    run_batch();
    EXPECT_NE(read_file(log).find("Batch updater: the new launcher is running."), std::string::npos) << read_file(log);
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_NEW)));
    EXPECT_EQ(started(), "0.0.13\n");
    EXPECT_FALSE(fs::exists(install / (target_name + ".bak")));
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(stage));
}

// Both updaters take the shallowest executable; the batch once took only one
// at the top and copied a deeper one over the install folder as a source tree.
TEST_P(BatchUpdaterTest, TakesAnExecutableOneFolderDeep)
{
    fs::create_directories(stage / "bin" / "tools");
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_NEW), stage / "bin" / "VarnowLauncher.exe");
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_BROKEN), stage / "bin" / "tools" / "helper.exe");
    run_batch();
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_NEW)));
    EXPECT_EQ(started(), "0.0.13\n");
    EXPECT_FALSE(fs::exists(install / "bin"));
}

TEST_P(BatchUpdaterTest, PutsTheOldLauncherBackAndStartsItWhenTheNewOneEndsAtOnce)
{
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_BROKEN), stage / "VarnowLauncher.exe");
    run_batch();
    EXPECT_TRUE(eventually([&] { return started() == "0.0.13\n0.0.12\n"; })) << started();
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_OLD)));
    EXPECT_NE(read_file(log).find("the previous launcher is put back"), std::string::npos) << read_file(log);
    EXPECT_TRUE(fs::exists(zip));
}

TEST_P(BatchUpdaterTest, CopiesASourceUpdateOverTheInstallFolder)
{
    fs::create_directories(stage / "src" / "app");
    write_file(stage / "src" / "app" / "main.cpp", "int main() {}\n");
    write_file(install / "kept.txt", "kept");
    run_batch("");
    EXPECT_NE(read_file(log).find("Batch updater: source files copied."), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(install / "src" / "app" / "main.cpp"), "int main() {}\n");
    EXPECT_EQ(read_file(install / "kept.txt"), "kept");
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_OLD)));
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_FALSE(fs::exists(zip));
}

// Where this user cannot replace the launcher, the batch runs as the user and
// has the old launcher replace itself with administrator rights: the new
// launcher is in place, started by the old one's first step, as the user.
TEST_P(BatchUpdaterTest, HasTheLauncherReplacedWithAdministratorRights)
{
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_NEW), stage / "VarnowLauncher.exe");
    run_batch_needing_rights();
    EXPECT_TRUE(eventually([&] { return !fs::exists(stage); })) << read_file(log);
    EXPECT_NE(read_file(log).find("Updater: asking for administrator rights to replace the launcher executable.\r\n"
                                  "Updater: the new launcher is running.\r\n"),
        std::string::npos)
        << read_file(log);
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_NEW)));
    EXPECT_EQ(started(), "0.0.13\n");
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(install / (target_name + ".new")));
    EXPECT_FALSE(fs::exists(varnow::verdict_file(log)));
}

TEST_P(BatchUpdaterTest, WithAdministratorRightsPutsTheOldLauncherBackWhenTheNewOneEndsAtOnce)
{
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_BROKEN), stage / "VarnowLauncher.exe");
    run_batch_needing_rights();
    EXPECT_TRUE(eventually([&] { return started() == "0.0.13\n0.0.12\n"; })) << started() << read_file(log);
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_OLD)));
    EXPECT_NE(read_file(log).find("the previous launcher is put back"), std::string::npos) << read_file(log);
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_TRUE(fs::exists(stage));
}

// What was staged is checked where the user can no longer change it: bytes
// other than those the launcher staged never reach the target.
TEST_P(BatchUpdaterTest, WithAdministratorRightsAStagedFileThatWasChangedIsRefused)
{
    fs::copy_file(host_path(VARNOW_FAKE_LAUNCHER_NEW), stage / "VarnowLauncher.exe");
    run_batch_needing_rights(std::string(64, '0'));
    EXPECT_TRUE(eventually([&] { return started() == "0.0.12\n"; })) << started() << read_file(log);
    EXPECT_TRUE(same_bytes(target, host_path(VARNOW_FAKE_LAUNCHER_OLD)));
    EXPECT_NE(read_file(log).find("does not have the SHA-256 it was staged with"), std::string::npos) << read_file(log);
    EXPECT_FALSE(fs::exists(install / (target_name + ".new")));
    EXPECT_TRUE(fs::exists(stage));
}

INSTANTIATE_TEST_SUITE_P(InstallFolders, BatchUpdaterTest, testing::ValuesIn(FOLDERS),
    [](const testing::TestParamInfo<Folders>& info) { return std::string(info.param.label); });

}  // namespace

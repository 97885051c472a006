// Paths longer than MAX_PATH through the program's own file and process code,
// in a program that carries the launcher's manifest.
//
// Wine sets no MAX_PATH limit on file paths, so ordinary forms would pass its
// file functions too. What these tests show under Wine is that the operations
// work end to end at these lengths, and that the forms the program hands over
// are right: Wine reads the extended form as it stands, as Windows does, so a
// badly built one finds nothing.
//
// Wine's gaps, named here because they make cases impossible:
// - Wine 8's CreateProcessW copies the program's full path into a buffer of
//   MAX_PATH characters before it starts anything: a program whose path is
//   longer crashes the caller or is reported missing, whatever form it is
//   given in. Windows starts it; the test of that start runs on Windows only.
// - mingw-w64's C runtime reads folders through a MAX_PATH buffer, so the
//   standard library cannot list a folder beyond it in this build, under Wine
//   or Windows; the checks here list folders with the system's own functions.
#include "engine/disk_use.h"
#include "engine/installed_versions.h"
#include "platform/folder_listing.h"
#include "platform/long_path.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/tree_removal.h"
#include "platform/win32/process_control.h"
#include "platform/win32/windows_error.h"
#include "selfupdate/updater_files.h"
#include "storage/launcher_config.h"
#include "storage/locations.h"

#include "support/eventually.h"
#include "support/started_processes.h"
#include "support/temp_dir.h"
#include "support/under_wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using varnow::LauncherConfig;
using varnow::ProgramPlacement;
using varnow::StorageLocations;
using varnow::platform::long_path;
using varnow::test::HANG_GUARD;
using varnow::test::image_of;
using varnow::test::read_shared;
using varnow::test::running_under_wine;
using varnow::test::ScopedEnv;
using varnow::test::started_pid;
using varnow::test::TempDir;

namespace {

// `base` and as many names of `name_length` characters below it as make the
// path at least `length` characters long. Nothing is created.
fs::path deep_path(const fs::path& base, std::size_t length, std::size_t name_length = 100)
{
    fs::path path = base;
    for (wchar_t letter = L'a'; path.native().size() < length; letter = letter == L'z' ? L'a' : letter + 1)
        path /= std::wstring(name_length, letter);
    return path;
}

DWORD attributes(const fs::path& path)
{
    return GetFileAttributesW(long_path(path).c_str());
}

bool is_folder(const fs::path& path)
{
    const DWORD found = attributes(path);
    return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY);
}

// The names in `folder`, sorted, through the system's own listing.
std::vector<std::wstring> names_in(const fs::path& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((long_path(folder).native() + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The standard library cannot take these trees down in this build (see above).
void remove_tree(const fs::path& folder)
{
    for (const std::wstring& name : names_in(folder)) {
        const fs::path entry = folder / name;
        if (is_folder(entry))
            remove_tree(entry);
        else
            DeleteFileW(long_path(entry).c_str());
    }
    RemoveDirectoryW(long_path(folder).c_str());
}

// Whether every folder from `path` up has a short name, so that its 8.3 form
// ("C:\ABCDEF~1\...") fits a current folder.
bool has_fitting_short_form(const fs::path& path)
{
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetShortPathNameW(long_path(path).c_str(), buffer.data(), 32768);
    buffer.resize(length);
    return length > 0
        && varnow::platform::ordinary_path(buffer).size() <= varnow::platform::win32::CURRENT_FOLDER_LIMIT;
}

// The lengths tried: just past MAX_PATH, and far past it.
const std::size_t LENGTHS[] = {300, 1000};

class BeyondMaxPath : public ::testing::Test {
protected:
    void TearDown() override
    {
        children_.end_all();
        remove_tree(temp.path());
    }

    varnow::platform::ChildProcess& start(const fs::path& executable, const fs::path& working_dir)
    {
        return children_.start(*platform, executable, working_dir);
    }

    // The demo engine at an ordinary path.
    fs::path engine()
    {
        const fs::path folder = temp / "engine";
        varnow::_safe_mkdir(folder);
        fs::copy_file(VARNOW_DEMO_ENGINE, folder / "VarnowEngine.exe", fs::copy_options::overwrite_existing);
        return folder / "VarnowEngine.exe";
    }

    TempDir temp;
    std::shared_ptr<varnow::platform::Platform> platform = varnow::platform::make_system_platform();

private:
    varnow::test::StartedProcesses children_;
};

TEST(LauncherManifest, TheLaunchersManifestIsInForce)
{
    const struct {
        const wchar_t* schema;
        const wchar_t* setting;
        const wchar_t* value;
    } settings[] = {
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
        {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
    };
    for (const auto& expected : settings) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(expected.setting)));
        wchar_t value[64] = {};
        SIZE_T length = 0;
        ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr, expected.schema, expected.setting, value, 64, &length))
            << "error " << GetLastError();
        EXPECT_EQ(std::wstring(value), expected.value);
    }
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

// The data folder under an APPDATA that is itself beyond MAX_PATH: the folder
// made, config.json written, replaced, read back, and left alone with its old
// text by a save that fails, the temporary file removed each time.
TEST_F(BeyondMaxPath, ConfigJsonLivesInADataFolderBeyondMaxPath)
{
    for (std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const fs::path appdata = deep_path(temp / std::to_string(length), length);
        ScopedEnv env("APPDATA", varnow::path_to_utf8(appdata));
        const StorageLocations storage(ProgramPlacement {temp / "no-package", temp / "workspace"});

        const fs::path data = storage._data_dir();
        EXPECT_EQ(data, appdata / "Varnow Launcher");
        ASSERT_GE(data.native().size(), length);
        EXPECT_TRUE(is_folder(data));

        LauncherConfig first;
        first.active_version = "1.0.0";
        first.known_versions = {"1.0.0"};
        first.version_executables.set("1.0.0", varnow::path_to_utf8(data / "engines" / "1.0.0" / "VarnowEngine.exe"));
        first.save(storage);
        EXPECT_EQ(LauncherConfig::load(storage), first);
        const std::string first_text = read_shared(data / "config.json");
        EXPECT_NE(first_text.find("\r\n"), std::string::npos) << first_text;

        LauncherConfig second = first;
        second.active_version = "2.0.0";
        second.known_versions.push_back("2.0.0");
        second.save(storage);
        EXPECT_EQ(LauncherConfig::load(storage), second);
        EXPECT_EQ(names_in(data), std::vector<std::wstring> {L"config.json"});

        // A reader without delete sharing makes the rename over the file fail.
        HANDLE reader = CreateFileW(long_path(data / "config.json").c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        const std::string second_text = read_shared(data / "config.json");
        std::string failure;
        try {
            first.save(storage);
        } catch (const std::system_error& e) {
            failure = e.what();
        }
        CloseHandle(reader);
        EXPECT_NE(failure.find(varnow::path_to_utf8(data / "config.json")), std::string::npos) << failure;
        EXPECT_EQ(failure.find("\\\\?\\"), std::string::npos) << "the file as the user knows it: " << failure;
        EXPECT_EQ(read_shared(data / "config.json"), second_text);
        EXPECT_EQ(names_in(data), std::vector<std::wstring> {L"config.json"}) << "the temporary file is removed";
    }
}

TEST_F(BeyondMaxPath, UpdaterFilesAreWrittenAndAppendedBeyondMaxPath)
{
    for (std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const fs::path folder = deep_path(temp / std::to_string(length), length);
        varnow::_safe_mkdir(folder);
        const fs::path log = folder / "launcher_update_1.0.0.log";

        varnow::write_updater_file(log, "first\r\n", varnow::WriteMode::append);
        varnow::write_updater_file(log, "second\r\n", varnow::WriteMode::append);
        EXPECT_EQ(read_shared(log), "first\r\nsecond\r\n");
        varnow::write_updater_file(log, "replaced\r\n", varnow::WriteMode::replace);
        EXPECT_EQ(read_shared(log), "replaced\r\n");
    }
}

// The listing that the executable search walks: the standard library's cannot
// open a folder beyond MAX_PATH with mingw-w64, the platform's can.
TEST_F(BeyondMaxPath, AFolderBeyondMaxPathIsListed)
{
    for (std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const fs::path folder = deep_path(temp / ("listed" + std::to_string(length)), length);
        varnow::_safe_mkdir(folder / "bin");
        varnow::write_updater_file(folder / "VarnowEngine.exe", "MZ", varnow::WriteMode::replace);

        std::error_code ec;
        std::vector<varnow::platform::FolderEntry> entries = varnow::platform::list_folder(folder, ec);
        EXPECT_FALSE(ec) << ec.message();
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, fs::path(L"VarnowEngine.exe"));
        EXPECT_TRUE(entries[0].file);
        EXPECT_FALSE(entries[0].folder);
        EXPECT_EQ(entries[1].name, fs::path(L"bin"));
        EXPECT_TRUE(entries[1].folder);
        EXPECT_FALSE(entries[1].file);

        EXPECT_TRUE(varnow::platform::list_folder(folder / "missing", ec).empty());
        EXPECT_TRUE(ec) << "a folder that is not there is a failure, not an empty one";
    }
}

// A version folder as the Installations tab sizes it and as a removal, an
// install's swap and the start-up's finishing of either delete it: files
// beyond MAX_PATH count and go, which the standard library cannot list there
// with mingw-w64, and so do read-only ones, as Explorer's deletion takes them.
TEST_F(BeyondMaxPath, AVersionTreeBeyondMaxPathIsSizedAndRemoved)
{
    for (std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const fs::path version = temp / ("engines" + std::to_string(length)) / "2.0.0";
        const fs::path deep = deep_path(version, length);
        varnow::_safe_mkdir(deep / "data");
        varnow::write_updater_file(version / "VarnowEngine.exe", "MZ..", varnow::WriteMode::replace);
        varnow::write_updater_file(deep / "data" / "level.pak", std::string(1000, 'x'), varnow::WriteMode::replace);
        varnow::write_updater_file(deep / "read-only.txt", "12345", varnow::WriteMode::replace);
        ASSERT_TRUE(SetFileAttributesW(long_path(deep / "read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));

        const std::atomic<bool> stop {false};
        EXPECT_EQ(varnow::disk_use(version, stop), std::optional<std::uint64_t>(4 + 1000 + 5));

        std::error_code ec;
        varnow::platform::remove_tree(version, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(attributes(version), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(is_folder(version.parent_path())) << "only the version goes";
        varnow::platform::remove_tree(version, ec);
        EXPECT_FALSE(ec) << "nothing there is no failure: " << ec.message();
    }
}

// The versions in an engines folder beyond MAX_PATH, where a data folder deep
// in a profile puts it: the standard library's listing cannot open it with
// mingw-w64.
TEST_F(BeyondMaxPath, TheVersionsOfAnEnginesFolderBeyondMaxPathAreListed)
{
    for (std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const fs::path engines = deep_path(temp / ("versions" + std::to_string(length)), length) / "engines";
        for (const char* folder : {"2.0.0", "1.0.0", ".unpack"})
            varnow::_safe_mkdir(engines / folder);
        varnow::write_updater_file(engines / "notes.txt", "not a version", varnow::WriteMode::replace);
        EXPECT_EQ(varnow::_list_installed_versions(engines), (std::vector<std::string> {"1.0.0", "2.0.0"}));
        EXPECT_TRUE(varnow::_list_installed_versions(engines / "missing").empty());
    }
}

// A process's current folder holds at most 258 characters in any form, so the
// engine starts in the folder's 8.3 form, which names the same folder.
TEST_F(BeyondMaxPath, TheEngineStartsInAWorkingFolderBeyondMaxPath)
{
    const fs::path executable = engine();
    for (std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const fs::path folder = deep_path(temp / std::to_string(length), length);
        varnow::_safe_mkdir(folder);
        if (!has_fitting_short_form(folder)) {
            // Short names are switched off on this volume: nothing can start there.
            try {
                start(executable, folder);
                ADD_FAILURE() << "started";
            } catch (const std::system_error& e) {
                EXPECT_EQ(
                    e.code(), std::error_code(ERROR_FILENAME_EXCED_RANGE, varnow::platform::win32::windows_category()));
            }
            continue;
        }

        varnow::platform::ChildProcess& engine = start(executable, folder);
        ASSERT_TRUE(varnow::test::eventually([&] { return started_pid(folder) == engine.pid(); }, HANG_GUARD));
        EXPECT_EQ(engine.poll(), std::nullopt);
        varnow::write_updater_file(folder / "stop", "", varnow::WriteMode::replace);
        EXPECT_TRUE(engine.wait(HANG_GUARD));
        EXPECT_EQ(engine.poll(), 0);
    }
}

// Names of twelve characters, whose 8.3 forms take nine with the separator: 32
// of them are too long for a current folder in either form.
TEST_F(BeyondMaxPath, AWorkingFolderThatNoProcessCanHaveFailsBeforeAnythingStarts)
{
    const fs::path executable = engine();
    const fs::path folder = deep_path(temp / "short-names", 32 * 13, 12);
    varnow::_safe_mkdir(folder);
    ASSERT_FALSE(has_fitting_short_form(folder));

    try {
        start(executable, folder);
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ERROR_FILENAME_EXCED_RANGE, varnow::platform::win32::windows_category()));
        EXPECT_EQ(std::string(e.what()), e.code().message());
        EXPECT_EQ(e.code().message().find("Windows error"), std::string::npos) << "the system's own sentence";
    }
    EXPECT_EQ(names_in(folder), std::vector<std::wstring> {});
    EXPECT_EQ(names_in(executable.parent_path()), std::vector<std::wstring> {L"VarnowEngine.exe"})
        << "no engine started anywhere else";
}

TEST_F(BeyondMaxPath, TheCommandProcessorStartsInAWorkingFolderBeyondMaxPath)
{
    const fs::path folder = deep_path(temp / "cmd", 1000);
    varnow::_safe_mkdir(folder);
    ASSERT_TRUE(has_fitting_short_form(folder)) << "short names are switched off on this volume";

    varnow::platform::win32::start_command_processor(L"/d /c echo started> started.txt", folder, nullptr);
    EXPECT_TRUE(
        varnow::test::eventually([&] { return read_shared(folder / "started.txt") == "started\r\n"; }, HANG_GUARD));
}

// The program's path is handed to CreateProcessW in a form that fits MAX_PATH
// where there is one, with the program's own file name, else in the extended
// form; the command line names it by its full ordinary path.
TEST_F(BeyondMaxPath, AnEngineBeyondMaxPathIsStartedByAPathThatNamesIt)
{
    struct Case {
        const char* name;
        fs::path folder;
        bool fits;
    };
    const Case cases[] = {
        {"long names", deep_path(temp / "long", 1000), true},
        {"many short names", deep_path(temp / "short-names", 32 * 13, 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        varnow::_safe_mkdir(c.folder);
        const fs::path executable = c.folder / "VarnowEngine.exe";
        ASSERT_TRUE(CopyFileW(long_path(engine()).c_str(), long_path(executable).c_str(), FALSE));

        const std::wstring program = varnow::platform::win32::program_text(executable);
        const bool fitted = program.size() < MAX_PATH && !program.starts_with(L"\\\\?\\");
        EXPECT_EQ(fitted, c.fits && has_fitting_short_form(c.folder)) << varnow::platform::win32::to_utf8(program);
        if (!fitted) {
            EXPECT_EQ(program, long_path(executable).native());
        }
        EXPECT_TRUE(program.ends_with(L"\\VarnowEngine.exe")) << varnow::platform::win32::to_utf8(program);
        EXPECT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES) << "names the engine";
    }

    if (running_under_wine())
        GTEST_SKIP() << "Wine 8's CreateProcessW cannot start a program whose full path exceeds MAX_PATH";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A working folder that fits, so that only the program's path is long.
        const fs::path working_dir = temp / (std::string("run ") + c.name);
        varnow::_safe_mkdir(working_dir);
        varnow::platform::ChildProcess& engine = start(c.folder / "VarnowEngine.exe", working_dir);
        ASSERT_TRUE(varnow::test::eventually([&] { return started_pid(working_dir) == engine.pid(); }, HANG_GUARD));
        // taskkill /IM finds the engine by its file name.
        EXPECT_TRUE(image_of(engine.pid()).native().ends_with(L"\\VarnowEngine.exe"))
            << varnow::platform::win32::to_utf8(image_of(engine.pid()).native());
        varnow::write_updater_file(working_dir / "stop", "", varnow::WriteMode::replace);
        EXPECT_TRUE(engine.wait(HANG_GUARD));
        EXPECT_EQ(engine.poll(), 0);
    }
}

}  // namespace

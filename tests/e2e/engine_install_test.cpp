/*
 * Drives engine installs through the launcher's window and, at the end, the download function on
 * its own. A window test puts a zip on the test site, calls start() to open the window against it,
 * selects a version and presses a button; it then reads the card's labels, the dialogs, the saved
 * configuration and the folders. The jobs run on a background thread and the window catches up
 * after them, so the tests wait for both before they look. The download tests call stream_download
 * with their own session, callback and stop flag, and check the file, the fractions and the thrown
 * text.
 */
#include "support/demo_engine.h"
#include "support/install_steps.h"
#include "support/test_servers.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "support/zip_builder.h"

#include "net/http_session.h"
#include "net/server_addresses.h"
#include "storage/launcher_config.h"
#include "storage/locations.h"
#include "transfer/streamed_download.h"
#include "ui/installations_list.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <map>

namespace fs = std::filesystem;
using varnow::OnlineState;
using varnow::test::read_file;
using varnow::test::wait_until;
using varnow::test::write_file;
using varnow::test::write_zip;

namespace {

// Installs of real archives from the test server into the window's engines folder.
class EngineInstallTest : public varnow::test::WindowTest {
protected:
    varnow::test::SiteDir site;
    fs::path engines = data_dir / "engines";
    fs::path scratch = data_dir / "tmp";
    fs::path staging = engines / varnow::ENGINES_STAGING_NAME;
    std::string engine_bytes = read_file(VARNOW_DEMO_ENGINE);

    fs::path zip_path(const std::string& version) const
    {
        return site.path() / "downloads" / "varnow-engine" / (version + ".zip");
    }

    // The file must be there before the window opens, because start() demands that the first probe
    // finds the server online.
    void SetUp() override { write_file(site.path() / "status.txt", "online"); }

    // Starts the window with `known` versions and waits until the first probe
    // has found the server online.
    void start(const std::vector<std::string>& known, const std::string& signing_key = "")
    {
        // The known versions go to disk first, so that the window reads them from its saved
        // configuration as it opens.
        varnow::LauncherConfig config;
        config.known_versions = known;
        config.save(setup().storage);
        varnow::LauncherSetup s = setup();
        s.server_base = site.base();
        s.ca_bundle = varnow::test::ca_bundle();
        s.signing_key = signing_key;
        open_window(std::move(s));
        // The first refresh cycle's version refresh must be over before the test
        // selects a version, or its result would replace the selection.
        ASSERT_TRUE(wait_until([&] {
            // Either text marks the end of the refresh, with or without versions to offer; other
            // texts keep the wait going.
            const QString status = ui().engine_status->text();
            return status == QStringLiteral("No versions found") || status.endsWith(QStringLiteral("available"));
        }));
        ASSERT_EQ(run()._is_online->load(), OnlineState::online);
    }

    // Presses a row's button in the Installations tab and waits for its job to end.
    void press_row_action_and_wait(const QString& accessible_name)
    {
        // The list fills itself only while it can be seen.
        window->show();
        steps()._set_main_view(QStringLiteral("settings"));
        QTabWidget* tabs = ui().settings_tabs;
        // The rows are looked for in the last tab, so the Installations tab has to stay last.
        tabs->setCurrentIndex(tabs->count() - 1);
        QPushButton* pressed = nullptr;
        // The rows appear some time after the tab is shown, so the search runs again until a
        // visible button carries the wanted name, such as "Verify 1.0".
        ASSERT_TRUE(wait_until([&] {
            for (QPushButton* button : ui().installations->findChildren<QPushButton*>()) {
                if (button->accessibleName() == accessible_name && button->isVisible())
                    pressed = button;
            }
            return pressed != nullptr;
        }));
        pressed->click();
        // The thread ends before the window has taken in its result; the hidden progress bar shows
        // that it has.
        ASSERT_TRUE(wait_until([&] { return run()._download_thread && !run()._download_thread->is_alive(); }));
        ASSERT_TRUE(wait_until([&] { return ui().progress->isHidden(); }));
    }
};

TEST_F(EngineInstallTest, AnArchiveIsDownloadedExtractedAndItsEngineRemembered)
{
    // Both programs hold the same bytes, so the engine can be told from Setup.exe by its name
    // alone. The entry that ends in a slash is a folder.
    write_zip(zip_path("1.0"),
        {{"VarnowEngine-1.0/", ""}, {"VarnowEngine-1.0/VarnowEngine.exe", engine_bytes},
            {"VarnowEngine-1.0/Setup.exe", engine_bytes}, {"VarnowEngine-1.0/data/readme.txt", "hello"}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);

    const fs::path exe = engines / "1.0" / "VarnowEngine-1.0" / "VarnowEngine.exe";
    EXPECT_TRUE(fs::is_regular_file(exe));
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));
    EXPECT_EQ(varnow::test::first_error(*dialogs), "");
    // Loaded afresh from disk, so the checks see what was saved and not what the window holds in
    // memory.
    const varnow::LauncherConfig saved = varnow::LauncherConfig::load(setup().storage);
    ASSERT_NE(saved.version_executables.find("1.0"), nullptr);
    EXPECT_EQ(*saved.version_executables.find("1.0"), exe.string());
    EXPECT_EQ(saved.active_version, "1.0");
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Update"));
    EXPECT_EQ(ui().path_value->text(), QString::fromStdString(exe.string()));
    EXPECT_EQ(ui().progress->value(), 0);
    EXPECT_TRUE(fs::exists(scratch / "VarnowEngine-1.0.zip")) << "the archive stays in the scratch folder";
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(EngineInstallTest, AMissingArchiveFailsAtThePreCheckAndTouchesNothing)
{
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Install failed"));
    // The window puts its own line before the text the job threw; the part after the blank line is
    // the job's.
    EXPECT_EQ(varnow::test::first_error(*dialogs), "Install failed.\n\nServer returned 404 for 1.0.zip");
    EXPECT_FALSE(fs::exists(engines / "1.0"));
    EXPECT_FALSE(fs::exists(scratch / "VarnowEngine-1.0.zip"));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Install"));
}

TEST_F(EngineInstallTest, ABuildWithASigningKeyRefusesASiteWithoutASignedCatalogue)
{
    // The archive itself is there and whole, so the refusal can come from the missing catalogue
    // alone.
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}});
    // Any valid key: the site has no catalogue for it to check.
    start({}, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Install failed"));
    EXPECT_EQ(varnow::test::first_error(*dialogs),
        "Install failed.\n\nThe server's catalogue of archives could not be fetched (the server returned 404), so "
        "varnow-engine/1.0.zip cannot be checked. Nothing was installed.");
    EXPECT_FALSE(fs::exists(engines / "1.0"));
    EXPECT_FALSE(fs::exists(scratch / "VarnowEngine-1.0.zip"));
}

TEST_F(EngineInstallTest, VerifyListsWhatChangedAndRepairPutsBackJustThat)
{
    // Each file has a part to play: a.txt is changed, b.txt is deleted, and the engine and c.txt
    // stay untouched and must not be listed.
    write_zip(zip_path("1.0"),
        {{"VarnowEngine.exe", engine_bytes}, {"data/a.txt", "first file"}, {"data/b.txt", "second file"},
            {"data/c.txt", "third file"}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    ASSERT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));

    // The new text has the same ten characters in capitals, so the size of the file does not give
    // the change away.
    write_file(engines / "1.0" / "data" / "a.txt", "FIRST FILE");
    fs::remove(engines / "1.0" / "data" / "b.txt");
    write_file(engines / "1.0" / "settings.ini", "written by the engine");
    // Dialogs pile up over the test; clearing them before each press makes the count of one mean
    // this step's dialog.
    dialogs->shown.clear();
    press_row_action_and_wait(QStringLiteral("Verify 1.0"));
    ASSERT_EQ(dialogs->of_kind("info").size(), 1u) << varnow::test::first_error(*dialogs);
    // settings.ini is absent from the text: a file that did not come from the archive is not
    // reported.
    EXPECT_EQ(dialogs->of_kind("info").front().text,
        QStringLiteral("Varnow Engine 1.0 is not as it was installed. Repair puts back what is changed and "
                       "missing.\n\nChanged:\n  data/a.txt\n\nMissing:\n  data/b.txt"));
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Files changed"));

    dialogs->shown.clear();
    press_row_action_and_wait(QStringLiteral("Repair 1.0"));
    ASSERT_EQ(dialogs->of_kind("info").size(), 1u) << varnow::test::first_error(*dialogs);
    EXPECT_EQ(dialogs->of_kind("info").front().text,
        QStringLiteral("Repaired Varnow Engine 1.0.\n\nPut back:\n  data/a.txt\n  data/b.txt"));
    EXPECT_EQ(read_file(engines / "1.0" / "data" / "a.txt"), "first file");
    EXPECT_EQ(read_file(engines / "1.0" / "data" / "b.txt"), "second file");
    EXPECT_EQ(read_file(engines / "1.0" / "settings.ini"), "written by the engine") << "unlisted files are kept";

    dialogs->shown.clear();
    // A second Verify shows that the files put back match the record, even with settings.ini still
    // beside them.
    press_row_action_and_wait(QStringLiteral("Verify 1.0"));
    ASSERT_EQ(dialogs->of_kind("info").size(), 1u);
    EXPECT_EQ(dialogs->of_kind("info").front().text, QStringLiteral("Varnow Engine 1.0 is as it was installed."));
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Update")) << "the card is itself again";
}

TEST_F(EngineInstallTest, RepairWithoutARecordAsksBeforePuttingTheServersArchiveOverTheVersion)
{
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}, {"data/a.txt", "first file"}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    const fs::path manifest = engines.parent_path() / "manifests" / "1.0.json";
    // Proves that the install writes the record; without this, the removal below could pass on a
    // wrong path and set up nothing.
    ASSERT_TRUE(fs::exists(manifest));
    fs::remove(manifest);
    write_file(engines / "1.0" / "data" / "a.txt", "FIRST FILE");
    write_file(engines / "1.0" / "settings.ini", "written by the engine");

    // Declined comes first, because it must leave a.txt changed and the record missing for the
    // agreed round; the other way round both checks would fail.
    for (const bool agreed : {false, true}) {
        SCOPED_TRACE(agreed ? "agreed" : "declined");
        dialogs->shown.clear();
        dialogs->answer_yes = agreed;
        press_row_action_and_wait(QStringLiteral("Repair 1.0"));
        ASSERT_TRUE(wait_until([&] { return !dialogs->of_kind("question").empty(); }));
        // The engine is listed although its bytes are unchanged: with no record, the question
        // names the archive's files that would be overwritten, not the ones that differ.
        EXPECT_EQ(dialogs->of_kind("question").front().text,
            QStringLiteral("The installed files of 1.0 were not recorded, so Repair cannot tell which of them came "
                           "from its archive.\n\nPut the server's archive over it? Files the archive does not "
                           "hold, such as those the engine wrote itself, stay as they are.\n\nIt would "
                           "replace:\n  VarnowEngine.exe\n  data/a.txt"));
        if (!agreed) {
            EXPECT_EQ(read_file(engines / "1.0" / "data" / "a.txt"), "FIRST FILE");
            EXPECT_FALSE(fs::exists(manifest));
            continue;
        }
        // After a yes the work may go on beyond what the helper waited for, so the closing dialog
        // is awaited here.
        ASSERT_TRUE(wait_until([&] { return !dialogs->of_kind("info").empty(); }))
            << varnow::test::first_error(*dialogs);
        EXPECT_EQ(dialogs->of_kind("info").front().text,
            QStringLiteral("Put the server's archive of Varnow Engine 1.0 over its folder.\n\nReplaced:\n  "
                           "VarnowEngine.exe\n  data/a.txt"));
    }
    EXPECT_EQ(read_file(engines / "1.0" / "data" / "a.txt"), "first file");
    EXPECT_EQ(read_file(engines / "1.0" / "settings.ini"), "written by the engine");
    // Putting the archive over the folder also writes the record anew, so the version is no longer
    // one without a record.
    EXPECT_TRUE(fs::exists(manifest));
    ASSERT_TRUE(wait_until([&] { return ui().progress->isHidden(); }));
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Repaired"));
}

TEST_F(EngineInstallTest, AReinstallReplacesTheWholeFolder)
{
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    // The archive does not hold this file. Repair would keep it, but a reinstall swaps the whole
    // folder and drops it.
    write_file(engines / "1.0" / "added-later.txt", "mine");
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));
    EXPECT_FALSE(fs::exists(engines / "1.0" / "added-later.txt"));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "VarnowEngine.exe"));
}

TEST_F(EngineInstallTest, ADamagedArchiveLeavesThePreviousInstallExactlyAsItWas)
{
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}, {"notes.txt", "first"}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    ASSERT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));

    std::string damaged = read_file(zip_path("1.0"));
    // A zip keeps its directory at the end, so half of the file is an archive that cannot be
    // opened.
    damaged.resize(damaged.size() / 2);
    write_file(zip_path("1.0"), damaged);
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Install failed"));
    EXPECT_TRUE(varnow::test::first_error(*dialogs).starts_with("Install failed.\n\n"))
        << varnow::test::first_error(*dialogs);
    EXPECT_EQ(read_file(engines / "1.0" / "notes.txt"), "first");
    EXPECT_EQ(read_file(engines / "1.0" / "VarnowEngine.exe"), engine_bytes);
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(EngineInstallTest, HostileEntryNamesLandInsideTheVersionFolder)
{
    // The names step upwards, start at the root or carry a drive letter. The install is expected
    // to succeed with those parts dropped: the drive.txt entry lands at
    // engines/1.0/Windows/drive.txt.
    write_zip(zip_path("1.0"),
        {{"../../escape.txt", "a"}, {"/absolute.txt", "b"}, {"C:\\Windows\\drive.txt", "c"},
            {"VarnowEngine.exe", engine_bytes}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "escape.txt"));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "absolute.txt"));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "Windows" / "drive.txt"));
    // Two steps up from engines/1.0 is the data folder, where ../../escape.txt would land if it
    // were joined on as it stands.
    EXPECT_FALSE(fs::exists(data_dir / "escape.txt"));
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
}

TEST_F(EngineInstallTest, AnEntryNamedForADeviceFailsTheInstallAndKeepsThePreviousOne)
{
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}, {"notes.txt", "first"}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    ASSERT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));

    // The bad entry comes second, after an engine with new bytes, so an install that wrote
    // straight into the version folder would have replaced the old engine by then.
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", "MZ new"}, {"bin/COM1.dll", "a device on Windows"}});
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Install failed"));
    EXPECT_EQ(varnow::test::first_error(*dialogs),
        "Install failed.\n\nCould not extract \"bin/COM1.dll\": \"COM1.dll\" cannot name a file or folder on Windows");
    EXPECT_EQ(read_file(engines / "1.0" / "notes.txt"), "first");
    EXPECT_EQ(read_file(engines / "1.0" / "VarnowEngine.exe"), engine_bytes);
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(EngineInstallTest, AVersionWithASpaceInstallsFromItsEncodedAddress)
{
    write_zip(zip_path("1.0 beta"), {{"VarnowEngine.exe", engine_bytes}});
    // A server file whose name is the address's text unencoded, which a
    // second encoding or none would ask for instead.
    write_zip(zip_path("1.0%20beta"), {{"wrong.exe", engine_bytes}});
    start({});
    varnow::test::select_version(*window, "1.0 beta");
    varnow::test::press_install_and_wait(*window);

    EXPECT_EQ(varnow::test::first_error(*dialogs), "");
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));
    // The space is encoded in the address alone; the folder, the scratch file and the key in the
    // saved configuration all keep the version as written.
    const fs::path exe = engines / "1.0 beta" / "VarnowEngine.exe";
    EXPECT_EQ(read_file(exe), engine_bytes);
    EXPECT_TRUE(fs::exists(scratch / "VarnowEngine-1.0 beta.zip"));
    const varnow::LauncherConfig saved = varnow::LauncherConfig::load(setup().storage);
    ASSERT_NE(saved.version_executables.find("1.0 beta"), nullptr);
    EXPECT_EQ(*saved.version_executables.find("1.0 beta"), exe.string());
}

TEST_F(EngineInstallTest, AnEnginesFolderLinkedElsewhereInstallsAndHidesItsStaging)
{
    // The engines folder is a link, as to another drive; a crashed install
    // of another version left its staging behind there.
    const fs::path elsewhere = root / "other-drive" / "engines";
    write_file(elsewhere / "1.0" / "keep.txt", "the previous install");
    // The leftover belongs to 2.0, so an install of 1.0 must clear away its own part of the
    // staging folder and no more.
    write_file(elsewhere / varnow::ENGINES_STAGING_NAME / "extract" / "2.0" / "half.txt", "left by a crash");
    // The parent must exist before the link can be made, and the window must open after it, to
    // find the link in place.
    fs::create_directories(data_dir);
    fs::create_directory_symlink(elsewhere, engines);
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);

    EXPECT_EQ(varnow::test::first_error(*dialogs), "");
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed"));
    EXPECT_TRUE(fs::is_symlink(engines)) << "the link itself stays";
    EXPECT_EQ(read_file(elsewhere / "1.0" / "VarnowEngine.exe"), engine_bytes);
    EXPECT_FALSE(fs::exists(elsewhere / "1.0" / "keep.txt")) << "the new install replaces the whole folder";
    EXPECT_EQ(varnow::test::files_under(elsewhere / varnow::ENGINES_STAGING_NAME),
        std::vector<std::string> {"extract/2.0/half.txt"})
        << "only the other version's leftovers remain";
    EXPECT_EQ(varnow::test::files_under(scratch), std::vector<std::string> {"VarnowEngine-1.0.zip"})
        << "nothing is unpacked in the scratch folder";

    // The refresh after the install lists what the engines folder holds.
    std::vector<QString> listed;
    for (int i = 0; i < ui().engine_version_combo->count(); ++i)
        listed.push_back(ui().engine_version_combo->itemText(i));
    // One entry means that neither the staging folder beside 1.0 nor the 2.0 inside it is taken
    // for a version.
    EXPECT_EQ(listed, std::vector<QString> {QStringLiteral("1.0")});
}

TEST_F(EngineInstallTest, AnArchiveWithoutAnEngineInstallsButRecordsNothing)
{
    // unins000.exe holds the demo engine's bytes, so just its name can keep it from being taken
    // for the engine.
    write_zip(zip_path("1.0"), {{"readme.txt", "no engine here"}, {"unins000.exe", engine_bytes}});
    start({});
    varnow::test::select_version(*window, "1.0");
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Installed (exe not found)"));
    EXPECT_EQ(varnow::LauncherConfig::load(setup().storage).version_executables.find("1.0"), nullptr);
    // The files are on disk, yet the button still offers an install, as no engine is recorded for
    // the version.
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Install"));
    EXPECT_TRUE(fs::exists(engines / "1.0" / "readme.txt"));
}

TEST_F(EngineInstallTest, AVersionThatCannotNameAFolderFailsBeforeAnyRequest)
{
    start({});
    varnow::test::select_version(*window, "a/b");
    varnow::test::press_install_and_wait(*window);
    EXPECT_EQ(ui().engine_status->text(), QStringLiteral("Install failed"));
    EXPECT_NE(varnow::test::first_error(*dialogs).find("cannot name a folder"), std::string::npos)
        << varnow::test::first_error(*dialogs);
    // If the name were used as a path, VarnowEngine-a/b.zip and engines/a/b would leave these two
    // folders behind.
    EXPECT_FALSE(fs::exists(scratch / "VarnowEngine-a"));
    EXPECT_FALSE(fs::exists(engines / "a"));
}

TEST_F(EngineInstallTest, InstallNeedsTheServerAndOneDownloadAtATime)
{
    write_zip(zip_path("1.0"), {{"VarnowEngine.exe", engine_bytes}});
    start({});
    varnow::test::select_version(*window, "1.0");
    // The server itself is still up; setting the state by hand shows that the install goes by this
    // value and not by a request of its own.
    run()._is_online->store(OnlineState::offline);
    window->install_selected();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text,
        QStringLiteral("Offline detected. Connect to the internet (or when servers are back) and try again."));

    run()._is_online->store(OnlineState::online);
    window->install_selected();
    // The button stays enabled to cancel the install.
    EXPECT_EQ(ui().install_btn->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(ui().install_btn->isEnabled());
    EXPECT_FALSE(ui().progress->isHidden());
    // Called directly, since a click on the button, which now reads Cancel, would stop the job
    // instead. No wait comes between the calls, as the second must find the first one's job in
    // progress.
    window->install_selected();
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[1].text, QStringLiteral("A download is already in progress."));
    // Lets the job finish and the window take it in before the fixture's folders go away.
    ASSERT_TRUE(wait_until([&] { return !run()._download_thread->is_alive(); }));
    ASSERT_TRUE(wait_until([&] { return ui().install_btn->isEnabled(); }));
}

TEST_F(EngineInstallTest, CancelDuringTheExtractionKeepsThePreviousInstallByteForByte)
{
    // Thousands of entries: the extraction outlasts the trip of "Extracting…"
    // to the window and the press that follows by far.
    std::vector<std::pair<std::string, std::string>> entries;
    // 6000 small files spread over 50 folders of 120: number 123 becomes data/23/123.txt.
    for (int i = 0; i < 6000; ++i)
        entries.push_back(
            {"data/" + std::to_string(i % 50) + "/" + std::to_string(i) + ".txt", "entry " + std::to_string(i)});
    entries.push_back({"VarnowEngine.exe", engine_bytes});
    write_zip(zip_path("1.0"), entries);
    write_file(engines / "1.0" / "VarnowEngine.exe", "MZ the previous engine");
    write_file(engines / "1.0" / "data" / "keep.txt", "the previous install");
    // Maps each file's relative name to its bytes, so one comparison of two maps finds files
    // added, lost or changed.
    const auto files_of = [](const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const std::string& name : varnow::test::files_under(dir))
            files[name] = read_file(dir / name);
        return files;
    };
    const auto before = files_of(engines);
    start({});
    varnow::test::select_version(*window, "1.0");
    QPushButton* button = ui().install_btn;

    button->click();
    ASSERT_TRUE(run()._download_thread.has_value());
    // A copy of the handle keeps the waits below on this very job, whatever the window does with
    // its own.
    const varnow::BackgroundThread worker = *run()._download_thread;
    ASSERT_TRUE(wait_until([&] { return ui().engine_status->text() == QStringLiteral("Extracting…"); }));
    // If the job were over, the button would no longer cancel and the press would start another
    // install, so the test stops here.
    ASSERT_TRUE(worker.is_alive()) << "the extraction ended before the press";
    ASSERT_EQ(button->text(), QStringLiteral("Cancel"));
    button->click();
    ASSERT_TRUE(wait_until([&] { return !worker.is_alive(); }));
    ASSERT_TRUE(wait_until([&] { return button->isEnabled() && ui().progress->isHidden(); }));

    EXPECT_EQ(ui().engine_status->text().toStdString(), "Install cancelled.");
    // A cancel is the user's own wish: it is told on the card and opens no error dialog.
    EXPECT_TRUE(dialogs->of_kind("error").empty()) << varnow::test::first_error(*dialogs);
    EXPECT_EQ(files_of(engines), before);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(varnow::test::files_under(scratch), std::vector<std::string> {});
}

double fraction(std::uint64_t done, std::uint64_t total)
{
    // The total must not be 0, which is what a body without a length reports; both uses below
    // download a body whose length is known.
    return static_cast<double>(done) / static_cast<double>(total);
}

// The download itself: pieces of 256 KiB, one fraction per piece, the cancel message.
class StreamedDownloadTest : public ::testing::Test {
protected:
    varnow::test::SiteDir site;
    varnow::test::TempDir out;
    // The options must be filled in before the session is built, so a lambda called on the spot
    // makes them within the initialiser.
    varnow::HttpSession session {[] {
        varnow::HttpSessionOptions o;
        o.ca_bundle = varnow::test::ca_bundle();
        return o;
    }()};
};

TEST_F(StreamedDownloadTest, EachPieceReportsItsFractionAndTheFileIsWhole)
{
    std::string body(600000, 'x');
    // 262144 is no multiple of 26, so the pieces begin at different letters (the second at 'm'),
    // and a lost, doubled or swapped piece would change the text.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    write_file(site.path() / "big.bin", body);
    std::vector<double> fractions;
    std::atomic<bool> stop {false};
    varnow::stream_download(
        session, site.base() + "/big.bin", out / "big.bin",
        [&](std::uint64_t done, std::uint64_t total) { fractions.push_back(fraction(done, total)); }, stop,
        "cancelled here");
    EXPECT_EQ(read_file(out / "big.bin"), body);
    // 600000 is two pieces of 262144 and a rest of 75712, hence three reports, the last of them at
    // the full size.
    ASSERT_EQ(fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(fractions[0], 262144.0 / 600000.0);
    EXPECT_DOUBLE_EQ(fractions[1], 524288.0 / 600000.0);
    EXPECT_DOUBLE_EQ(fractions[2], 1.0);
}

TEST_F(StreamedDownloadTest, ASetStopFlagFailsWithTheCancelMessage)
{
    write_file(site.path() / "big.bin", std::string(300000, 'y'));
    std::atomic<bool> stop {true};
    try {
        varnow::stream_download(
            session, site.base() + "/big.bin", out / "big.bin", [](std::uint64_t, std::uint64_t) {}, stop,
            "Install cancelled.");
        FAIL() << "a set stop flag must fail the download";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Install cancelled.");
    }
}

TEST_F(StreamedDownloadTest, AStatusOf400OrMoreFailsBeforeAnyFileIsWritten)
{
    std::atomic<bool> stop {false};
    EXPECT_THROW(varnow::stream_download(
                     session, site.base() + "/missing.zip", out / "missing.zip", [](std::uint64_t, std::uint64_t) {},
                     stop, "cancelled"),
        std::exception);
    // Opening the file after the status check keeps a server's error page from landing on disk
    // under the archive's name.
    EXPECT_FALSE(fs::exists(out / "missing.zip"));
}

TEST_F(StreamedDownloadTest, ALengthThatIsNotAWholeNumberFailsBeforeTheFileIsOpened)
{
    struct Case {
        // What the server is asked to send. Blanks before a header's value are not part of it, so
        // " 12x" comes back as "12x".
        std::string value;
        std::string written;  // as the message quotes it; empty where libcurl refuses the header itself
    };
    const Case cases[] = {
        // libcurl reads these as 12, 12, 30 and 0 and would end the body there.
        {"12abc", "12abc"},
        {" 12x", "12x"},
        {"+30", "+30"},
        {"0x10", "0x10"},
        {"-5", ""},
    };
    std::atomic<bool> stop {false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is encoded so that its space and plus sign reach the server as they are,
        // instead of being read as part of the query's own syntax.
        const std::string url
            = varnow::test::faults_base() + "/content-length?value=" + varnow::percent_encode_path_segment(c.value);
        const fs::path target = out / "length.bin";
        try {
            varnow::stream_download(
                session, url, target, [](std::uint64_t, std::uint64_t) {}, stop, "cancelled");
            ADD_FAILURE() << "the download succeeded";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            // A negative length is stopped by libcurl with its own wording, so the message just
            // has to name the header.
            if (c.written.empty()) {
                EXPECT_NE(message.find("Content-Length"), std::string::npos) << message;
            } else {
                EXPECT_EQ(message,
                    "Server sent a Content-Length of \"" + c.written + "\" for " + url
                        + ", which is not a whole number");
            }
        }
        EXPECT_FALSE(fs::exists(target));
    }

    // The same route with a true length serves the whole body.
    std::vector<double> fractions;
    // Without this run, a broken route could pass for the refusals above. 30 bytes fit in one
    // piece, so the one report is 30 / 30 = 1.0.
    varnow::stream_download(
        session, varnow::test::faults_base() + "/content-length?value=30", out / "length.bin",
        [&](std::uint64_t done, std::uint64_t total) { fractions.push_back(fraction(done, total)); }, stop,
        "cancelled");
    EXPECT_EQ(read_file(out / "length.bin"), std::string(30, 'x'));
    EXPECT_EQ(fractions, std::vector<double> {1.0});
}

}  // namespace

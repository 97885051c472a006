#pragma once

#include "app/launcher_window.h"
#include "support/recording_dialogs.h"
#include "support/recording_notices.h"
#include "support/recording_platform.h"
#include "support/temp_dir.h"
#include "support/window_probe.h"
#include "ui/scrollable_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace varnow::test {

// The texts of the labels placed directly in a list: its placeholder line,
// or nothing when it holds cards.
inline std::vector<QString> label_texts(const ScrollableFrame* list)
{
    std::vector<QString> texts;
    for (const QLabel* label : list->body()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        texts.push_back(label->text());
    return texts;
}

// True once the window's first status probe has had its effect. The probe
// stores the flag, then posts the refresh cycle: offline, the cycle shows the
// offline placeholders; online, it starts the version refresh, which ends
// with a status line that no longer says work is under way.
inline bool first_cycle_applied(VarnowLauncher& window)
{
    switch (probe(window).run._is_online->load()) {
    case OnlineState::online:
        return !probe(window).ui.engine_status->text().isEmpty()
            && !probe(window).ui.engine_status->text().endsWith(QStringLiteral("…"));
    case OnlineState::offline:
        return label_texts(probe(window).ui.news)
            == std::vector<QString> {QStringLiteral("Offline — news unavailable")};
    case OnlineState::undetermined:
        return false;
    }
    return false;
}

// A fresh data folder under APPDATA, a workspace without "data", no package,
// and message boxes and desktop notices recorded instead of shown. The window
// under test is `window`, made by open_window(); ui(), run() and steps()
// reach into it.
class WindowTest : public ::testing::Test {
protected:
    TempDir root;
    ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
    std::filesystem::path data_dir = root / "appdata" / "Varnow Launcher";

    LauncherSetup setup() const
    {
        LauncherSetup made {StorageLocations(ProgramPlacement {root / "program" / "resources", root / "workspace"}),
            "https://127.0.0.1:9", "", dialogs, platform};
        made.notices = notices;
        return made;
    }

    // The window under test. It may close itself, as it does for the hand-off
    // to the updater, so the fixture watches it with a QPointer rather than
    // owning it through a unique_ptr. TearDown deletes what is left (a
    // fixture's own TearDown calls this one), so the window goes before the
    // servers, folders and variables of the fixture that it uses: those go
    // only with the fixture's members.
    QPointer<VarnowLauncher> window;

    void TearDown() override { destroy_window(); }

    // Opens the window under test. An earlier one goes once the new one
    // stands, as when a unique_ptr is handed a new window.
    VarnowLauncher& open_window(LauncherSetup made)
    {
        auto* opened = new VarnowLauncher(std::move(made));
        delete window.data();
        window = opened;
        return *opened;
    }
    VarnowLauncher& open_window() { return open_window(setup()); }

    void destroy_window() { delete window.data(); }

    // The widgets, the run's state and the steps of the window under test.
    auto& ui() const { return probe(*window).ui; }
    auto& run() const { return probe(*window).run; }
    WindowProbe steps() const { return probe(*window); }

    // A window of the test's own, apart from the window under test.
    std::unique_ptr<VarnowLauncher> make_window() { return std::make_unique<VarnowLauncher>(setup()); }

    // Runs what the event loop would: queued calls and deferred deletions.
    static void drain_events()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

}  // namespace varnow::test

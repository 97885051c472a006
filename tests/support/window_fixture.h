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
// and message boxes and desktop notices recorded instead of shown.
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

#pragma once

#include "app/launcher_window.h"
#include "support/recording_dialogs.h"
#include "support/recording_platform.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <memory>

namespace varnow::test {

// A fresh data folder under APPDATA, a workspace without "data", no package,
// and message boxes recorded instead of shown.
class WindowTest : public ::testing::Test {
protected:
    TempDir root;
    ScopedEnv appdata {"APPDATA", (root / "appdata").string()};
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::filesystem::path data_dir = root / "appdata" / "Varnow Launcher";

    LauncherSetup setup() const
    {
        return {StorageLocations(ProgramPlacement {root / "program" / "resources", root / "workspace"}),
            "https://127.0.0.1:9", "", dialogs, platform};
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

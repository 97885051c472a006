#pragma once

#include "app/launcher_window.h"
#include "support/demo_engine.h"
#include "support/recording_dialogs.h"
#include "support/window_probe.h"

#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>

namespace varnow::test {

// Makes `version` the only known version and selects it, as a refill would.
inline void select_version(VarnowLauncher& window, const std::string& version)
{
    probe(window).run.config_state.known_versions = {version};
    probe(window)._refresh_versions();
    ASSERT_EQ(probe(window)._selected_version(), version);
}

// Presses Install and waits for the worker to end and the closing steps to run.
inline void press_install_and_wait(VarnowLauncher& window)
{
    window.install_selected();
    ASSERT_TRUE(wait_until(
        [&] { return probe(window).run._download_thread && !probe(window).run._download_thread->is_alive(); }));
    ASSERT_TRUE(
        wait_until([&] { return probe(window).ui.install_btn->isEnabled() && probe(window).ui.progress->isHidden(); }));
}

// The text of the first error box, or the empty text.
inline std::string first_error(const RecordingDialogs& dialogs)
{
    const auto errors = dialogs.of_kind("error");
    return errors.empty() ? std::string() : errors.front().text.toStdString();
}

}  // namespace varnow::test

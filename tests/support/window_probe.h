/*
 * Gives tests direct access to the inside of a VarnowLauncher. A WindowProbe binds references to
 * one window's widgets and run state and passes each step call straight on to that window, so it
 * keeps no state of its own. Callers can therefore make one for a single expression and drop it.
 * References taken from its ui and run stay good after the probe is gone, but neither they nor the
 * probe may be used once the window is deleted.
 */
#pragma once

#include "app/launcher_window.h"

namespace varnow::test {

// The tests' way into the window: its widgets, its run's state and the steps
// that no button starts on its own. Nothing but tests, benchmarks and tools
// that drive the window include this.
class WindowProbe {
public:
    explicit WindowProbe(VarnowLauncher& window)
        : ui(window.ui)
        , run(window.run)
        , _window(window)
    {
    }

    // Bound to the window's own members, not copies: a change made through them is a change to the
    // live window.
    VarnowLauncher::Widgets& ui;
    VarnowLauncher::RunState& run;

    // Const covers only the probe. The window is held by reference, so a const probe, even a
    // temporary one, can still run steps that change it.
    void _on_close() const { _window._on_close(); }
    std::optional<Logo> _load_image(const std::string& key, const std::string& file_name, QSize size) const
    {
        return _window._load_image(key, file_name, size);
    }
    QFont _font(int size) const { return _window._font(size); }
    void _set_main_view(const QString& name) const { _window._set_main_view(name); }
    void _select_app(const QString& key) const { _window._select_app(key); }
    void _set_busy(bool busy) const { _window._set_busy(busy); }
    void _set_engine_status(const QString& text) const { _window._set_engine_status(text); }
    void _set_engine_progress_visible(bool visible) const { _window._set_engine_progress_visible(visible); }
    void _set_launcher_progress_visible(bool visible) const { _window._set_launcher_progress_visible(visible); }
    void _render_news_placeholders(const QString& message) const { _window._render_news_placeholders(message); }
    void _render_engine_changelog_placeholders(const QString& message) const
    {
        _window._render_engine_changelog_placeholders(message);
    }
    std::optional<std::string> _selected_version() const { return _window._selected_version(); }
    void _refresh_versions() const { _window._refresh_versions(); }
    void _on_version_selected() const { _window._on_version_selected(); }
    bool _engine_runs(const std::string& version) const { return _window._engine_runs(version); }
    void _finish_install(const std::string& version, const JobOutcome<EngineInstalled>& outcome) const
    {
        _window._finish_install(version, outcome);
    }
    void _fetch_and_show_changelog(const std::string& version) const { _window._fetch_and_show_changelog(version); }
    void _fetch_and_show_changelog_news(const std::string& app_name, const std::string& version) const
    {
        _window._fetch_and_show_changelog_news(app_name, version);
    }

private:
    VarnowLauncher& _window;
};

inline WindowProbe probe(VarnowLauncher& window)
{
    return WindowProbe(window);
}

}  // namespace varnow::test

/*
 * Switches what the launcher window shows and reports the progress of jobs in it. The three main
 * views exclude each other: _set_main_view shows one and hides the rest, and _select_app picks a
 * card and then goes through it to bring the apps view forward. The progress setters change their
 * bar first and then pass the same bar to _show_job_on_taskbar. Those setters accept a null
 * widget, but the placeholder functions need their list to exist.
 */
#include "app/launcher_window.h"

#include "storage/product.h"
#include "ui/grid_placement.h"
#include "ui/qt_text.h"
#include "ui/scrollable_frame.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace varnow {

namespace {
void set_visible(QWidget* widget, bool visible)
{
    if (widget != nullptr)
        widget->setVisible(visible);
}

// Without a fraction the bar keeps its last value, and the callers pass the indeterminate state to
// the taskbar instead. The cast drops decimals: with a maximum of 100, 0.999 gives 99.
void set_fraction(QProgressBar* bar, std::optional<double> fraction)
{
    if (bar != nullptr && fraction)
        bar->setValue(static_cast<int>(*fraction * bar->maximum()));
}
}  // namespace

// Trims and lower-cases the name, so " News " selects news. Any unknown name, the empty one
// included, falls back to apps, so there is no call that hides all three views.
void VarnowLauncher::_set_main_view(const QString& name)
{
    QString view = name.trimmed().toLower();
    if (view != QStringLiteral("news") && view != QStringLiteral("settings"))
        view = QStringLiteral("apps");
    set_visible(ui.content, view == QStringLiteral("apps"));
    set_visible(ui.news, view == QStringLiteral("news"));
    set_visible(ui.settings, view == QStringLiteral("settings"));
}

// The key must match exactly, in case and spacing too. An unknown key returns before anything
// changes, leaving both cards and the main view as they were.
void VarnowLauncher::_select_app(const QString& key)
{
    if (key == QStringLiteral("engine")) {
        set_visible(ui.sdk_card, false);
        set_visible(ui.engine_card, true);
    } else if (key == QStringLiteral("sdk")) {
        set_visible(ui.engine_card, false);
        set_visible(ui.sdk_card, true);
    } else {
        return;
    }
    _set_main_view(QStringLiteral("apps"));
}

void VarnowLauncher::_set_busy(bool busy)
{
    // Naming the element type lets pointers to different widget classes share one list.
    for (QWidget* widget : std::initializer_list<QWidget*> {
             ui.check_updates_btn, ui.open_installs_btn, ui.launch_btn, ui.install_btn, ui.engine_version_combo}) {
        if (widget != nullptr)
            widget->setEnabled(!busy);
    }
}

void VarnowLauncher::_set_engine_status(const QString& text)
{
    if (ui.engine_status != nullptr)
        ui.engine_status->setText(text);
}

void VarnowLauncher::_set_engine_progress_visible(bool visible)
{
    set_visible(ui.progress, visible);
    _show_job_on_taskbar(ui.progress, platform::TaskbarState::normal);
}

void VarnowLauncher::_set_engine_progress(std::optional<double> fraction)
{
    set_fraction(ui.progress, fraction);
    _show_job_on_taskbar(
        ui.progress, fraction ? platform::TaskbarState::normal : platform::TaskbarState::indeterminate);
}

void VarnowLauncher::_set_launcher_progress_visible(bool visible)
{
    set_visible(ui.launcher_progress, visible);
    _show_job_on_taskbar(ui.launcher_progress, platform::TaskbarState::normal);
}

void VarnowLauncher::_set_launcher_progress(std::optional<double> fraction)
{
    set_fraction(ui.launcher_progress, fraction);
    _show_job_on_taskbar(
        ui.launcher_progress, fraction ? platform::TaskbarState::normal : platform::TaskbarState::indeterminate);
}

void VarnowLauncher::_add_version_label()
{
    if (ui.version_label != nullptr)
        ui.version_label->setText(QStringLiteral("v") + qtext(_launcher_version));
}

namespace {
void render_placeholder(ScrollableFrame* list, const QString& message, const QFont& font)
{
    list->clear();
    auto* line = new QLabel(message, list->body());
    // By default a QLabel guesses the format, so a message with markup in it could be rendered as
    // rich text.
    line->setTextFormat(Qt::PlainText);
    line->setFont(font);
    // Set before the label is shown, because Qt does not restyle a widget by itself when a dynamic
    // property changes later.
    line->setProperty("tone", QStringLiteral("muted"));
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->setWordWrap(true);
    place(list->grid(), line, 0, 0, "we", 10, 10);
    line->show();
}
}  // namespace

void VarnowLauncher::_render_news_placeholders(const QString& message)
{
    render_placeholder(ui.news, message, _font(12));
}

void VarnowLauncher::_render_engine_changelog_placeholders(const QString& message)
{
    render_placeholder(ui.engine_changelog_list, message, _font(12));
}

}  // namespace varnow

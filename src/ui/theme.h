#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace varnow {

inline constexpr const char* COLOR_WINDOW_BG = "#0B0D12";
inline constexpr const char* COLOR_SIDEBAR_BG = "#0F1118";
inline constexpr const char* COLOR_MAIN_BG = "#0F1118";
inline constexpr const char* COLOR_CARD_BG = "#121726";
inline constexpr const char* COLOR_SURFACE_BG = "#171C2A";
inline constexpr const char* COLOR_SURFACE_HOVER = "#1D2436";
inline constexpr const char* COLOR_BORDER = "#222B40";
inline constexpr const char* COLOR_TEXT = "#EEF0F6";
inline constexpr const char* COLOR_TEXT_MUTED = "#B5BDCC";
inline constexpr const char* COLOR_TEXT_SUBTLE = "#8E97AA";
inline constexpr const char* COLOR_PRIMARY = "#4F46E5";
inline constexpr const char* COLOR_PRIMARY_HOVER = "#4338CA";
inline constexpr const char* COLOR_SUCCESS = "#22C55E";
inline constexpr const char* COLOR_SUCCESS_HOVER = "#16A34A";
inline constexpr const char* COLOR_DISABLED_BG = "#3B4255";

// The toolkit theme's accent ("dark-blue"): progress bars, focus and selection,
// which no widget of ours colours itself.
inline constexpr const char* THEME_ACCENT = "#1F6AA5";

inline constexpr int RADIUS_PANEL = 14;
inline constexpr int RADIUS_CARD = 14;
inline constexpr int RADIUS_CONTROL = 9;

inline const QStringList PREFERRED_FONT_FAMILIES = {
    QStringLiteral("Segoe UI Variable"), QStringLiteral("Segoe UI"), QStringLiteral("Inter"), QStringLiteral("Arial")};

// The first of `preferred` that is installed (exact, case-sensitive match);
// otherwise the last of `preferred`, or "Segoe UI" for an empty list.
QString choose_font_family(const QStringList& preferred, const QStringList& installed);

// choose_font_family against the families the toolkit reports.
QString _pick_font_family(const QStringList& preferred);

// Toolkit-wide appearance: the dark mode with the dark-blue accent. Colours that
// no widget sets come from here.
void apply_dark_theme(QApplication& app);

}  // namespace varnow

/*
 * Builds one Qt style sheet from a template by putting theme colours and corner radii in place of
 * its {NAME} marks. launcher_style_sheet holds the template and the table of values, px turns the
 * radii into lengths, and fill does the replacing. Nothing is cached or shared, so each call
 * builds the text afresh. Rules reach widgets through object names and the role and tone
 * properties, so those strings must match the ones set in the widget code.
 */
#include "ui/style_sheet.h"

#include "ui/theme.h"

#include <QStringList>

namespace varnow {
namespace {

QString px(int value)
{
    // Lengths in the sheet carry their unit, so 8 becomes "8px".
    return QString::number(value) + QStringLiteral("px");
}

// Replaces each {NAME} in `rule` with its value.
QString fill(QString rule, std::initializer_list<std::pair<const char*, QString>> values)
{
    // Both braces belong to the searched text, so {TEXT} does not touch {TEXT_MUTED}, and the
    // braces around a rule's declarations stay as they are. With BORDER given as "#333", "1px
    // solid {BORDER}" becomes "1px solid #333". A mark without an entry stays in the sheet
    // unreplaced, and an entry without a mark does nothing; neither is reported. Values must not
    // contain marks themselves, as a later pass would replace those too.
    for (const auto& [name, value] : values)
        rule.replace(QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}'), value);
    return rule;
}

}  // namespace

// Qt evaluates property selectors when it polishes a widget. A role or tone changed after that
// needs the widget's style unpolished and polished again before the new rule shows. Where several
// rules match, the more specific one wins: a button with the role "disabled" that is also disabled
// keeps the full text colour, while other disabled buttons turn subtle.
QString launcher_style_sheet()
{
    // Change a border, padding or minimum height together with its focus rule, as their sums must
    // agree. A secondary button takes 12 + 1 = 13 px per side and 28 + 2 = 30 px in height;
    // focused, 11 + 2 = 13 and 26 + 4 = 30. A primary one has no border, so 12 becomes 10 + 2 and
    // 28 becomes 24 + 4. Tabs keep 6 + 1 = 5 + 2 vertically and 16 + 1 = 15 + 2 across. The combo
    // box arrow is emptied here because SelectorBox paints its own.
    const QString sheet = QStringLiteral(R"(
QMainWindow, #central { background: {WINDOW_BG}; }
QToolTip { background: {SURFACE_BG}; color: {TEXT}; border: 1px solid {BORDER}; }

#sidebar { background: {SIDEBAR_BG}; border: 1px solid {BORDER}; border-radius: {RADIUS_PANEL}; }
#main { background: {MAIN_BG}; border: 1px solid {BORDER}; border-radius: {RADIUS_PANEL}; }
#content, #news, #settings { background: transparent; border: none; border-radius: {RADIUS_PANEL}; }
#scrollBody, QScrollArea > QWidget > QWidget#scrollBody { background: transparent; }
QScrollArea { background: transparent; }
QScrollArea > QWidget { background: transparent; }

QFrame[role="card"] { background: {CARD_BG}; border: 1px solid {BORDER}; border-radius: {RADIUS_CARD}; }
QFrame[role="changelog_card"], QFrame[role="list_card"] { background: {SURFACE_BG}; border: 1px solid {BORDER}; border-radius: {RADIUS_CARD}; }
QFrame[role="transparent"] { background: transparent; border: none; }
#apps_list { background: transparent; border: 1px solid {BORDER}; border-radius: {RADIUS_CONTROL}; }
#engine_changelog_list { background: transparent; border: 1px solid {BORDER}; border-radius: {RADIUS_CARD}; }
#sdk_ch { background: {SURFACE_BG}; border: 1px solid {BORDER}; border-radius: {RADIUS_CARD}; }

QLabel { background: transparent; color: {TEXT}; border: none; }
QLabel[tone="muted"] { color: {TEXT_MUTED}; }
QLabel[tone="subtle"] { color: {TEXT_SUBTLE}; }

QPushButton { color: {TEXT}; border-radius: {RADIUS_CONTROL}; min-height: 28px; padding: 0 12px; }
QPushButton[role="secondary"] { background: transparent; border: 1px solid {BORDER}; }
QPushButton[role="secondary"]:hover { background: {SURFACE_HOVER}; }
QPushButton[role="app"] { background: transparent; border: 1px solid {BORDER}; text-align: left; padding: 0 8px; }
QPushButton[role="app"]:hover { background: {SURFACE_HOVER}; }
QPushButton[role="primary"] { background: {PRIMARY}; border: none; }
QPushButton[role="primary"]:hover { background: {PRIMARY_HOVER}; }
QPushButton[role="success"] { background: {SUCCESS}; border: none; }
QPushButton[role="success"]:hover { background: {SUCCESS_HOVER}; }
QPushButton[role="disabled"], QPushButton[role="disabled"]:hover { background: {DISABLED_BG}; border: none; }
QPushButton:disabled { color: {TEXT_SUBTLE}; }
QPushButton[role="disabled"]:disabled { color: {TEXT}; }

/* The focus ring: two pixels of the accent (of the text colour on filled
   buttons, where the accent would not stand out) in place of the border, and
   the padding that much less, so that nothing moves when focus arrives. */
QPushButton[role="secondary"]:focus { border: 2px solid {ACCENT}; padding: 0 11px; min-height: 26px; }
QPushButton[role="app"]:focus { border: 2px solid {ACCENT}; padding: 0 7px; min-height: 26px; }
QPushButton[role="primary"]:focus, QPushButton[role="success"]:focus {
    border: 2px solid {TEXT}; padding: 0 10px; min-height: 24px; }

QComboBox { background: {SURFACE_BG}; color: {TEXT}; border: none; border-radius: {RADIUS_CONTROL};
            min-height: 28px; padding: 0 10px; }
QComboBox:disabled { color: {TEXT_SUBTLE}; }
QComboBox:focus { border: 2px solid {ACCENT}; padding: 0 8px; min-height: 24px; }
QComboBox::drop-down { background: {SURFACE_BG}; border: none; width: 28px;
                       border-top-right-radius: {RADIUS_CONTROL}; border-bottom-right-radius: {RADIUS_CONTROL}; }
QComboBox::drop-down:hover { background: {SURFACE_HOVER}; }
QComboBox::down-arrow { image: none; width: 0; height: 0; }
QComboBox QAbstractItemView { background: {SURFACE_BG}; color: {TEXT}; border: 1px solid {BORDER};
                              selection-background-color: {SURFACE_HOVER}; outline: none; }

QTabWidget::pane { background: {CARD_BG}; border: 1px solid {BORDER}; border-radius: {RADIUS_CARD}; top: -1px; }
QTabWidget::tab-bar { alignment: center; }
QTabBar::tab { background: {SURFACE_BG}; color: {TEXT}; padding: 6px 16px; border: 1px solid {BORDER}; }
QTabBar::tab:first { border-top-left-radius: {RADIUS_CONTROL}; border-bottom-left-radius: {RADIUS_CONTROL}; }
QTabBar::tab:last { border-top-right-radius: {RADIUS_CONTROL}; border-bottom-right-radius: {RADIUS_CONTROL}; }
QTabBar::tab:selected, QTabBar::tab:hover { background: {SURFACE_HOVER}; }
QTabBar::tab:selected:focus { border: 2px solid {ACCENT}; padding: 5px 15px; }
QTabWidget > QWidget > QWidget { background: transparent; }

QProgressBar { background: {SURFACE_BG}; border: none; border-radius: 4px; max-height: 8px; min-height: 8px; }
QProgressBar::chunk { background: {ACCENT}; border-radius: 4px; }

#changelog_viewer { background: {MAIN_BG}; }
#changelog_text { background: {CARD_BG}; color: {TEXT}; border: 1px solid {BORDER}; border-radius: {RADIUS_CARD};
                  padding: 6px; selection-background-color: {SURFACE_HOVER}; }
#changelog_text:focus { border: 2px solid {ACCENT}; padding: 5px; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }
QScrollBar::handle:vertical { background: {BORDER}; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: {DISABLED_BG}; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");
    // Each mark used in the template needs an entry here under exactly the same name, since the
    // compiler cannot check the match. The order of entries is free, as whole marks are matched.
    // Colours go in as the theme spells them, while radii are plain numbers and pass through px.
    // The 4px radii of the progress bar and scroll bar handle are written in the template instead,
    // being half of those parts' 8 px thickness.
    return fill(sheet,
        {
            {"WINDOW_BG", QLatin1String(COLOR_WINDOW_BG)},
            {"SIDEBAR_BG", QLatin1String(COLOR_SIDEBAR_BG)},
            {"MAIN_BG", QLatin1String(COLOR_MAIN_BG)},
            {"CARD_BG", QLatin1String(COLOR_CARD_BG)},
            {"SURFACE_BG", QLatin1String(COLOR_SURFACE_BG)},
            {"SURFACE_HOVER", QLatin1String(COLOR_SURFACE_HOVER)},
            {"BORDER", QLatin1String(COLOR_BORDER)},
            {"TEXT_MUTED", QLatin1String(COLOR_TEXT_MUTED)},
            {"TEXT_SUBTLE", QLatin1String(COLOR_TEXT_SUBTLE)},
            {"TEXT", QLatin1String(COLOR_TEXT)},
            {"PRIMARY_HOVER", QLatin1String(COLOR_PRIMARY_HOVER)},
            {"PRIMARY", QLatin1String(COLOR_PRIMARY)},
            {"SUCCESS_HOVER", QLatin1String(COLOR_SUCCESS_HOVER)},
            {"SUCCESS", QLatin1String(COLOR_SUCCESS)},
            {"DISABLED_BG", QLatin1String(COLOR_DISABLED_BG)},
            {"ACCENT", QLatin1String(THEME_ACCENT)},
            {"RADIUS_PANEL", px(RADIUS_PANEL)},
            {"RADIUS_CARD", px(RADIUS_CARD)},
            {"RADIUS_CONTROL", px(RADIUS_CONTROL)},
        });
}

}  // namespace varnow

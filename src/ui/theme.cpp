/*
 * Chooses a font family and gives the application its dark look. The font rule works on plain
 * lists, and _pick_font_family feeds it the families QFontDatabase reports. apply_dark_theme turns
 * the header's colour strings into one QPalette and sets it on the application, where widgets
 * without colours of their own pick it up.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace varnow {

QString choose_font_family(const QStringList& preferred, const QStringList& installed)
{
    // The order of `preferred` decides, not that of `installed`: with {"Inter", "Arial"} and both
    // installed, the result is "Inter".
    for (const QString& family : preferred) {
        if (installed.contains(family, Qt::CaseSensitive))
            return family;
    }
    return preferred.isEmpty() ? QStringLiteral("Segoe UI") : preferred.last();
}

QString _pick_font_family(const QStringList& preferred)
{
    return choose_font_family(preferred, QFontDatabase::families());
}

void apply_dark_theme(QApplication& app)
{
    // create() returns null for a style Qt does not have; the current style then stays and the
    // palette is still applied. setStyle takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);

    const QColor window(QString::fromLatin1(COLOR_WINDOW_BG));
    const QColor surface(QString::fromLatin1(COLOR_SURFACE_BG));
    const QColor card(QString::fromLatin1(COLOR_CARD_BG));
    const QColor text(QString::fromLatin1(COLOR_TEXT));
    const QColor muted(QString::fromLatin1(COLOR_TEXT_MUTED));
    const QColor subtle(QString::fromLatin1(COLOR_TEXT_SUBTLE));
    const QColor border(QString::fromLatin1(COLOR_BORDER));
    const QColor accent(QString::fromLatin1(THEME_ACCENT));

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, card);
    palette.setColor(QPalette::AlternateBase, surface);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, text);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Light, border);
    palette.setColor(QPalette::Midlight, border);
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Dark, window);
    palette.setColor(QPalette::Shadow, window);
    // The calls above set a role for every colour group, so this must follow them, or they would
    // overwrite the disabled text colour.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, subtle);
    app.setPalette(palette);
}

}  // namespace varnow

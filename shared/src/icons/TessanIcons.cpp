/*
 * Registers the bundled icon font and builds QIcons from font glyphs or SVG resources. icon()
 * settles its colour at the call, whereas the themed variants pass tone and colour on to their
 * engines. The family name is looked up once and shared by later calls.
 */
#include "ostrel/icons/TessanIcons.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QFontDatabase>

namespace ostrel::tessan {

QString TessanIcons::family()
{
    // The lambda runs on the first call only, and an empty result from a failure is cached like a
    // good one. Registering a font needs a running QGuiApplication, so the first call must come
    // after that exists.
    static const QString fam = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/ostrel/fonts/MaterialSymbolsOutlined.ttf"));
        if (id < 0) {
            qWarning("[TessanIcons] Failed to load Material Symbols font from qrc");
            return QString();
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qWarning("[TessanIcons] Material Symbols font registered but exposed no families");
            return QString();
        }
        return families.first();
    }();
    return fam;
}

QIcon TessanIcons::icon(const QString &glyph, int size, const QColor &color)
{
    if (glyph.isEmpty() || family().isEmpty())
        return QIcon();
    const QColor c = color.isValid() ? color : tokenColor(ColorToken::textSecondary);
    return QIcon(new MaterialGlyphEngine(glyph, size, c));
}

QColor toneColor(int tone)
{
    switch (tone) {
    case 1: return tokenColor(ColorToken::textSecondary);
    case 2: return tokenColor(ColorToken::muted);
    case 3: return tokenColor(ColorToken::accent);
    case 4: return tokenColor(ColorToken::textDisabled);
    default: return tokenColor(ColorToken::text);
    }
}

QByteArray recolourSvg(const QByteArray &svg, const QString &colorName)
{
    // Works on a copy, so the caller's bytes stay as they were. The match is case-sensitive, and
    // each occurrence is replaced.
    QByteArray out = svg;
    out.replace(QByteArrayLiteral("currentColor"), colorName.toLatin1());
    return out;
}

QIcon themedSvgIcon(const QString &path, int tone, const QColor &color)
{
    // QIcon takes ownership of the engine, so nothing here deletes it.
    return QIcon(new ThemedSvgIconEngine(path, tone, color));
}

QIcon themedGlyphIcon(const QString &glyph, int tone, const QColor &color)
{
    return QIcon(new ThemedGlyphIconEngine(glyph, tone, color));
}

} // namespace ostrel::tessan

#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ostrel::tessan {

enum class IconTone : int { Primary = 0, Secondary = 1, Muted = 2, Accent = 3, Disabled = 4 };

namespace TessanIcons {
// Family of the icon font; registers it on the first call, empty when unavailable.
QString family();
// A glyph of the icon font; the null icon for an empty name or a missing font.
QIcon icon(const QString &glyph, int size = 0, const QColor &color = QColor());
} // namespace TessanIcons

QColor toneColor(int tone);
QByteArray recolourSvg(const QByteArray &svg, const QString &colorName);
QIcon themedSvgIcon(const QString &path, int tone = 0, const QColor &color = QColor());
QIcon themedGlyphIcon(const QString &glyph, int tone = 0, const QColor &color = QColor());

} // namespace ostrel::tessan

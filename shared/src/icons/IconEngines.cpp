/*
 * Draws icons from font glyphs and from SVG files, tinted with theme colours. The three engines
 * work alike: paint() takes the device pixel ratio from the painter and calls scaledPixmap(),
 * which picks a colour, draws in device pixels and marks the result with the ratio; pixmap() does
 * the same at ratio 1.0. Token and tone colours are looked up at each request, so an icon drawn
 * after a theme change takes the new ones. With an empty size, font family or SVG text the pixmap
 * is null and paint() draws nothing.
 */
#include "ostrel/icons/IconEngines.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QFile>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace ostrel::tessan {

namespace {

// Turns a scaled length into whole pixels: 15 units at scale 1.5 are 22.5, which gives 23.
int roundHalfAway(qreal v) { return int(std::lround(v)); }

qreal painterScale(QPainter *painter)
{
    return painter && painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
}

QFont glyphFont(int pixelSize)
{
    QFont f(TessanIcons::family());
    // Qt accepts only a pixel size above zero, so a tiny icon still asks for 1.
    f.setPixelSize(std::max(1, pixelSize));
    f.setItalic(false);
    return f;
}

// pixelSize is in device pixels. The glyph is as tall as the shorter side and centred in the rest.
QPixmap drawGlyph(const QString &glyph, const QSize &pixelSize, const QColor &color, qreal scale)
{
    QPixmap pm(pixelSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(glyphFont(std::min(pixelSize.width(), pixelSize.height())));
    p.setPen(color);
    p.drawText(QRect(QPoint(0, 0), pixelSize), Qt::AlignCenter, glyph);
    p.end();
    // Set only after painting: with the ratio already on the pixmap, the painter would scale its
    // coordinates and the glyph would come out too large.
    pm.setDevicePixelRatio(scale);
    return pm;
}

// Shared by the glyph and SVG engines: the pixmap of the rectangle's size, stretched over it.
void paintStretched(QIconEngine *engine, QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    const QPixmap pm = engine->scaledPixmap(rect.size(), mode, state, painterScale(painter));
    if (!pm.isNull())
        painter->drawPixmap(rect, pm);
}

QByteArray readFile(const QString &path)
{
    // An empty path and a file that cannot be opened both give an empty array, which the SVG
    // engine takes as "no icon" or "no badge".
    if (path.isEmpty())
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// --- MaterialGlyphEngine ---------------------------------------------------

MaterialGlyphEngine::MaterialGlyphEngine(const QString &glyph, int size, const QColor &color)
    : m_glyph(glyph)
    , m_size(size > 0 ? size : 16)
    , m_color(color)
{
    // A colour that belongs to a theme token is remembered as that token and resolved when
    // drawing, so it follows the theme. Any other colour stays as given.
    if (const auto token = tokenForColor(color)) {
        m_token = *token;
        m_bound = true;
    }
}

QSize MaterialGlyphEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State)
{
    if (!size.isValid())
        return QSize(m_size, m_size);
    // Each side is capped at the engine's own size, so a glyph is never enlarged: with m_size 16,
    // a request of 32x32 gives 16x16 and one of 12x20 gives 12x16.
    return QSize(std::min(size.width(), m_size), std::min(size.height(), m_size));
}

QPixmap MaterialGlyphEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    const QString fam = TessanIcons::family();
    const QSize actual = actualSize(size, mode, state);
    if (fam.isEmpty() || actual.isEmpty())
        return QPixmap();
    // The pixmap is a square on the shorter side: 12x16 at scale 1.5 gives 18 by 18 device pixels.
    const int side = roundHalfAway(std::min(actual.width(), actual.height()) * scale);
    QColor color;
    if (mode == QIcon::Disabled) {
        if (m_bound) {
            color = tokenColor(ColorToken::textDisabled);
        } else {
            color = m_color;
            // No token to swap for the disabled one, so the colour is faded to two fifths: 255
            // becomes 102. Multiplying comes first because 2 / 5 alone is 0 in integers.
            color.setAlpha(m_color.alpha() * 2 / 5);
        }
    } else {
        color = m_bound ? tokenColor(m_token) : m_color;
    }
    return drawGlyph(m_glyph, QSize(side, side), color, scale);
}

void MaterialGlyphEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    const QSize actual = actualSize(rect.size(), mode, state);
    const QPixmap pm = scaledPixmap(actual, mode, state, painterScale(painter));
    if (pm.isNull())
        return;
    // Back from device pixels to the painter's units: 24 pixels at ratio 1.5 take up 16. The
    // pixmap is centred at that size, not stretched over the rectangle as the other two engines
    // do.
    const QSize logical = (QSizeF(pm.size()) / pm.devicePixelRatio()).toSize();
    const QPoint c = rect.center();
    painter->drawPixmap(QPoint(c.x() - logical.width() / 2, c.y() - logical.height() / 2), pm);
}

QPixmap MaterialGlyphEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QString MaterialGlyphEngine::key() const { return QStringLiteral("ostrel-material-glyph"); }
QIconEngine *MaterialGlyphEngine::clone() const { return new MaterialGlyphEngine(*this); }
bool MaterialGlyphEngine::isNull() { return m_glyph.isEmpty() || TessanIcons::family().isEmpty(); }

// --- ThemedGlyphIconEngine -------------------------------------------------

ThemedGlyphIconEngine::ThemedGlyphIconEngine(const QString &glyph, int tone, const QColor &color)
    : m_glyph(glyph)
    , m_tone(tone)
    , m_color(color)
{
}

QPixmap ThemedGlyphIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale)
{
    if (TessanIcons::family().isEmpty() || m_glyph.isEmpty() || size.isEmpty())
        return QPixmap();
    // No cap here: the glyph grows with the requested size.
    const QSize px(roundHalfAway(size.width() * scale), roundHalfAway(size.height() * scale));
    // Disabled wins over everything, then an explicit colour, then the tone.
    QColor color;
    if (mode == QIcon::Disabled)
        color = tokenColor(ColorToken::textDisabled);
    else
        color = m_color.isValid() ? m_color : toneColor(m_tone);
    return drawGlyph(m_glyph, px, color, scale);
}

void ThemedGlyphIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    paintStretched(this, painter, rect, mode, state);
}

QPixmap ThemedGlyphIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QString ThemedGlyphIconEngine::key() const { return QStringLiteral("ostrel-themed-glyph"); }
QIconEngine *ThemedGlyphIconEngine::clone() const { return new ThemedGlyphIconEngine(*this); }
bool ThemedGlyphIconEngine::isNull() { return m_glyph.isEmpty(); }

// --- ThemedSvgIconEngine ---------------------------------------------------

ThemedSvgIconEngine::ThemedSvgIconEngine(const QString &path, int tone, const QColor &color, const QString &badgePath)
    : m_path(path)
    , m_tone(tone)
    , m_color(color)
{
    // Both files are read once, here; later changes on disk do not reach this engine or its
    // clones.
    m_badge = readFile(badgePath);
    m_svg = readFile(path);
    if (!m_svg.isEmpty()) {
        QSvgRenderer renderer(m_svg);
        if (renderer.isValid())
            m_defaultSize = renderer.defaultSize();
    }
}

QSize ThemedSvgIconEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State)
{
    if (m_defaultSize.isEmpty() || !size.isValid())
        return size;
    // Fits the drawing's proportions into the request: a 24x12 drawing asked for at 32x32 reports
    // 32x16. Without a known default size the request is returned as it is.
    return m_defaultSize.scaled(size, Qt::KeepAspectRatio);
}

QPixmap ThemedSvgIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale)
{
    if (m_svg.isEmpty() || size.isEmpty())
        return QPixmap();
    QColor color;
    if (mode != QIcon::Disabled && m_color.isValid())
        color = m_color;
    else if (mode == QIcon::Disabled)
        color = tokenColor(ColorToken::textDisabled);
    else
        color = toneColor(m_tone);

    const int pw = roundHalfAway(size.width() * scale);
    const int ph = roundHalfAway(size.height() * scale);
    // The key holds device pixels and the colour with its alpha, but not the scale: 16 units at
    // scale 2 and 32 at scale 1 share one entry. A theme change that alters the colour alters the
    // key too, so no outdated tint is found.
    const QString key = QStringLiteral("%1x%2|%3").arg(pw).arg(ph).arg(color.name(QColor::HexArgb));
    if (const auto hit = m_cache.constFind(key); hit != m_cache.constEnd()) {
        QPixmap copy = *hit;
        // The entry may have been drawn for another scale, so the ratio is set on the copy, which
        // leaves the cached pixmap as it was.
        copy.setDevicePixelRatio(scale);
        return copy;
    }

    QPixmap pm(pw, ph);
    pm.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the pixmap gets its ratio and is copied
        // into the cache.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing, true);
        // name() without a format leaves out the alpha, which is applied to the finished picture
        // below.
        QSvgRenderer renderer(recolourSvg(m_svg, color.name()));
        if (renderer.isValid()) {
            // Keeps the proportions and centres the drawing: 24x12 in 32x32 pixels becomes 32x16
            // at (0, 8).
            QSizeF target = renderer.defaultSize().isEmpty() ? QSizeF(pw, ph)
                                                             : QSizeF(renderer.defaultSize()).scaled(QSizeF(pw, ph), Qt::KeepAspectRatio);
            renderer.render(&p, QRectF(QPointF((pw - target.width()) / 2.0, (ph - target.height()) / 2.0), target));
        }
        if (!m_badge.isEmpty()) {
            // The badge is a square of 55% of the width, rounded down, in the bottom right corner:
            // for 32x32 pixels it is 17 wide and starts at (15, 15).
            const int h = pw * 11 / 20;
            const QRect badgeRect(pw - h, ph - h, h, h);
            const int r = std::max(1, roundHalfAway(scale));
            // Clear erases whatever the ellipse covers, so the brush colour does not matter. The
            // hole reaches about one logical pixel beyond the badge and sets it apart from the
            // icon; SourceOver must return before the badge is drawn, or it would erase as well.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(badgeRect.adjusted(-r, -r, r, r));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            QSvgRenderer badge(recolourSvg(m_badge, color.name()));
            if (badge.isValid())
                badge.render(&p, QRectF(badgeRect));
        }
        // Multiplies the alpha of all pixels in one pass, after icon and badge, so both fade
        // equally: an alpha of 102 leaves 40%.
        if (color.alpha() < 255) {
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(QRect(0, 0, pw, ph), QColor(0, 0, 0, color.alpha()));
        }
    }
    pm.setDevicePixelRatio(scale);
    // Bounds the cache: it is emptied once it holds 25 entries, then starts again with this one.
    // Pixmaps already handed out share their data by reference count and stay valid.
    if (m_cache.size() > 24)
        m_cache.clear();
    m_cache.insert(key, pm);
    return pm;
}

void ThemedSvgIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    paintStretched(this, painter, rect, mode, state);
}

QPixmap ThemedSvgIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QString ThemedSvgIconEngine::key() const { return QStringLiteral("ostrel-themed-svg"); }
QIconEngine *ThemedSvgIconEngine::clone() const { return new ThemedSvgIconEngine(*this); }
bool ThemedSvgIconEngine::isNull() { return m_svg.isEmpty(); }

} // namespace ostrel::tessan

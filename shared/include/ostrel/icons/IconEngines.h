#pragma once

#include "ostrel/core/OstrelTokens.h"

#include <QColor>
#include <QHash>
#include <QIconEngine>
#include <QPixmap>

namespace ostrel::tessan {

// One icon-font glyph at a fixed size; follows its theme token when it has one.
class MaterialGlyphEngine : public QIconEngine
{
public:
    MaterialGlyphEngine(const QString &glyph, int size, const QColor &color);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine *clone() const override;
    bool isNull() override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;

    bool hasBoundToken() const { return m_bound; }
    ColorToken boundToken() const { return m_token; }

private:
    QString m_glyph;
    int m_size;
    QColor m_color;
    ColorToken m_token = ColorToken::text;
    bool m_bound = false;
};

// One glyph in the colour of a tone, or in an explicit colour.
class ThemedGlyphIconEngine : public QIconEngine
{
public:
    ThemedGlyphIconEngine(const QString &glyph, int tone, const QColor &color = QColor());

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine *clone() const override;
    bool isNull() override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;

private:
    QString m_glyph;
    int m_tone;
    QColor m_color;
};

// A monochrome SVG drawn with "currentColor", recoloured per tone or colour.
class ThemedSvgIconEngine : public QIconEngine
{
public:
    ThemedSvgIconEngine(const QString &path, int tone, const QColor &color = QColor(),
                        const QString &badgePath = QString());

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine *clone() const override;
    bool isNull() override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;

    int cacheSize() const { return int(m_cache.size()); }

private:
    QString m_path;
    int m_tone;
    QColor m_color;
    QByteArray m_svg;
    QByteArray m_badge;
    QSize m_defaultSize;
    // Implicitly shared with clones; copied on the first change in either engine.
    QHash<QString, QPixmap> m_cache;
};

} // namespace ostrel::tessan

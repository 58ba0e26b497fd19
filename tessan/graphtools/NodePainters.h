#pragma once

#include <QColor>
#include <QIcon>
#include <QPointF>
#include <QRectF>
#include <QString>

class QGraphicsScene;
class QPainter;

namespace ostrel::tessan {
enum class OstrelTheme : int;
}

// The node cards of the designer's graph editors (alarm pipelines, script graphs):
// plain painters taking their sizes, so each editor keeps its own card geometry.
namespace ostrel::tessan::graphtools {

struct NodePalette {
    QColor surface;
    QColor border;
    QColor borderSubtle;
    QColor text;
    QColor textSecondary;
    QColor accent;
    QColor warning;
    QColor error;
    // The node kind's colour; made lighter in the Night theme.
    QColor kindAccent;
};

NodePalette nodePaletteForAccent(OstrelTheme theme, const QColor &kindAccent);

// A ":/" name is an SVG resource recoloured to `color`; any other name a glyph of the icon font.
QIcon nodeIcon(const QString &name, int size, const QColor &color);

// Shadow, body, the kind's stripe down the left side and the line under the header.
// `badgeColor` (may be invalid) outlines a card with problems; a selected card keeps the accent.
void drawNodeCard(QPainter *painter, const QRectF &card, double headerHeight, double radius, const NodePalette &palette,
                  bool selected, const QColor &badgeColor);
// The kind's icon and title across the header.
void drawNodeHeader(QPainter *painter, double width, double headerHeight, const NodePalette &palette,
                    const QString &iconName, const QString &title);
// The problem glyph at the right end of the header and the first message, elided, in `textRect`.
void drawNodeBadge(QPainter *painter, double width, double headerHeight, const QRectF &textRect, const QString &text,
                   const QColor &badgeColor, bool hintsOnly, bool hasError);

// A port: a ring in `color` filled with the card's surface, and a dot in its middle.
void drawPort(QPainter *painter, const QPointF &centre, const QColor &color, const QColor &surface);
// The square a port is hit and drawn in.
QRectF portSquare(const QPointF &centre, double side);
// Invalid without problems; the hint, error or warning colour otherwise.
QColor problemColor(bool hasProblems, bool hintsOnly, bool hasError);
// A summary longer than `limit` characters keeps `limit - 1` and an ellipsis.
QString clipSummary(const QString &text, qsizetype limit);

// The graph scenes' background: the theme's input colour, kept up with every theme change.
void applySceneBackground(QGraphicsScene *scene);
void followThemeBackground(QGraphicsScene *scene);

} // namespace ostrel::tessan::graphtools

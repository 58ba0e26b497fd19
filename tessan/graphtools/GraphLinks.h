#pragma once

#include <QPainterPath>
#include <QPointF>

class QPainter;

// The links of the designer's graph editors: a curve leaving an output to the right and
// entering an input from the left, with an open arrow head at the input.
namespace ostrel::tessan::graphtools {

QPainterPath linkPath(const QPointF &from, const QPointF &to);
// The theme's muted line, or the accent and a little wider while selected.
void drawLink(QPainter *painter, const QPainterPath &path, bool selected);

} // namespace ostrel::tessan::graphtools

#pragma once

#include <QString>

class QGraphicsView;

// What the graph editors' zoom controls share.
namespace ostrel::tessan::graphtools {

// Shows every visible item with `margin` around it, never above 100% nor below `minScale`;
// an empty scene goes back to 100%. The hidden line of a link drag has no say.
void fitViewToItems(QGraphicsView *view, double margin, double minScale);
// The view's scale as the toolbar shows it: "125%".
QString zoomPercentText(const QGraphicsView *view);

} // namespace ostrel::tessan::graphtools

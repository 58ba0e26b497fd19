#pragma once

#include <QGraphicsItem>
#include <QList>

namespace ostrel::tessan::graphtools {

// Where Tab (next) or Shift+Tab goes from the selected items of a canvas walked in `order`: the
// index of the item to pick, or -1 when the walk leaves the canvas. With nothing selected it
// starts at the first item (the last going back).
qsizetype keyboardWalkStep(const QList<QGraphicsItem *> &order, bool next);

} // namespace ostrel::tessan::graphtools

#include "graphtools/KeyboardWalk.h"

namespace ostrel::tessan::graphtools {

qsizetype keyboardWalkStep(const QList<QGraphicsItem *> &order, bool next)
{
    // From several selected, forward starts after the first and back before the last.
    qsizetype at = -1;
    for (qsizetype i = 0; i < order.size(); ++i)
        if (order.at(i)->isSelected()) {
            at = i;
            if (next)
                break;
        }
    const qsizetype to = at < 0 ? (next ? 0 : order.size() - 1) : at + (next ? 1 : -1);
    return to < 0 || to >= order.size() ? -1 : to;
}

} // namespace ostrel::tessan::graphtools

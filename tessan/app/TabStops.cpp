/*
 * Rewires a scroll area's place in the Tab cycle so that its content is reached first.
 */
#include "app/TabStops.h"

#include <QScrollArea>

namespace ostrel::tessan {

void placeTabStopAfterContent(QScrollArea *area)
{
    QWidget *content = area ? area->widget() : nullptr;
    if (!content)
        return;
    QWidget *last = nullptr;
    // The walk ends at the first widget outside the content, so the content's widgets must be
    // contiguous in the chain.
    for (QWidget *w = content->nextInFocusChain(); w != content && content->isAncestorOf(w); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            last = w;
    if (!last && (content->focusPolicy() & Qt::TabFocus))
        last = content;
    if (last)
        QWidget::setTabOrder(last, area);
}

} // namespace ostrel::tessan

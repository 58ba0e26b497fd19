#include "graphtools/KeyboardGraphScene.h"

#include "graphtools/KeyboardWalk.h"

#include <QFocusEvent>
#include <QGraphicsItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>

namespace ostrel::tessan::graphtools {

KeyboardGraphScene::KeyboardGraphScene(QObject *parent) : QGraphicsScene(parent) {}

bool KeyboardGraphScene::focusNextPrevChild(bool next)
{
    // The selection stays for the property form beside the canvas.
    const QList<QGraphicsItem *> order = keyboardOrder();
    const qsizetype to = keyboardWalkStep(order, next);
    if (to < 0)
        return false;
    pickForKeyboard(order.at(to));
    return true;
}

void KeyboardGraphScene::focusInEvent(QFocusEvent *event)
{
    // Coming back by Tab keeps what was picked; with nothing picked it picks the first (or last) item.
    if ((event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) &&
        !selectedItems().isEmpty()) {
        QFocusEvent plain(event->type(), Qt::OtherFocusReason);
        QGraphicsScene::focusInEvent(&plain);
        return;
    }
    QGraphicsScene::focusInEvent(event);
}

void KeyboardGraphScene::pickNodeUnderMouse(QGraphicsSceneContextMenuEvent *event, int nodeType)
{
    if (event->reason() != QGraphicsSceneContextMenuEvent::Mouse)
        return;
    for (QGraphicsItem *item : items(event->scenePos(), Qt::IntersectsItemShape, Qt::DescendingOrder))
        if (item->type() == nodeType) {
            if (!item->isSelected())
                pickForKeyboard(item);
            break;
        }
}

void KeyboardGraphScene::pickForKeyboard(QGraphicsItem *item)
{
    clearSelection();
    item->setSelected(true);
    for (QGraphicsView *view : views())
        view->ensureVisible(item, 40, 40);
}

} // namespace ostrel::tessan::graphtools

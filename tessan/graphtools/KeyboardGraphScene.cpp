#include "graphtools/KeyboardGraphScene.h"

#include "graphtools/KeyboardWalk.h"

#include <QFocusEvent>
#include <QGraphicsItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>
#include <QMenu>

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

QGraphicsItem *KeyboardGraphScene::menuNode(QGraphicsSceneContextMenuEvent *event, int nodeType)
{
    if (event->reason() == QGraphicsSceneContextMenuEvent::Mouse) {
        for (QGraphicsItem *item : items(event->scenePos(), Qt::IntersectsItemShape, Qt::DescendingOrder))
            if (item->type() == nodeType) {
                if (!item->isSelected())
                    pickForKeyboard(item);
                break;
            }
    }
    QGraphicsItem *node = soleSelectedNode(nodeType);
    if (!node)
        event->ignore();
    return node;
}

QGraphicsItem *KeyboardGraphScene::soleSelectedNode(int nodeType) const
{
    const QList<QGraphicsItem *> selected = selectedItems();
    return selected.size() == 1 && selected.first()->type() == nodeType ? selected.first() : nullptr;
}

QMenu *KeyboardGraphScene::selectedNodeMenu(QWidget *)
{
    return nullptr;
}

QMenu *KeyboardGraphScene::menuForSelectedNode(QWidget *parent, int nodeType, const QString &objectName,
                                               const std::function<void(QMenu *, QGraphicsItem *)> &fill) const
{
    QGraphicsItem *node = soleSelectedNode(nodeType);
    if (!node)
        return nullptr;
    auto *menu = new QMenu(parent);
    menu->setObjectName(objectName);
    fill(menu, node);
    return menu;
}

QMenu *KeyboardGraphScene::newNodeMenu(QGraphicsSceneContextMenuEvent *event, const QString &objectName) const
{
    QGraphicsView *view = views().isEmpty() ? nullptr : views().first();
    auto *menu = new QMenu(event->widget() ? event->widget() : view);
    menu->setObjectName(objectName);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

void KeyboardGraphScene::popUpNodeMenu(QMenu *menu, QGraphicsSceneContextMenuEvent *event, const QGraphicsItem *node)
{
    if (menu->isEmpty()) {
        delete menu;
        event->ignore();
        return;
    }
    QGraphicsView *view = views().isEmpty() ? nullptr : views().first();
    QPoint at = event->screenPos();
    if (event->reason() != QGraphicsSceneContextMenuEvent::Mouse && view)
        at = view->viewport()->mapToGlobal(view->mapFromScene(node->sceneBoundingRect().center()));
    // Not modal: nothing waits on the menu.
    menu->popup(at);
    event->accept();
}

void KeyboardGraphScene::pickForKeyboard(QGraphicsItem *item)
{
    clearSelection();
    item->setSelected(true);
    for (QGraphicsView *view : views())
        view->ensureVisible(item, 40, 40);
}

} // namespace ostrel::tessan::graphtools

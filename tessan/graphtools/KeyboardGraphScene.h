#pragma once

#include <QGraphicsScene>
#include <QList>

#include <functional>

class QFocusEvent;
class QGraphicsItem;
class QGraphicsSceneContextMenuEvent;
class QMenu;
class QString;
class QWidget;

namespace ostrel::tessan::graphtools {

// A node-graph scene walked by the keyboard: Tab goes through keyboardOrder() and leaves the
// canvas after the last item (Shift+Tab before the first), coming back by Tab keeps what was
// picked, and a right click picks the node under the mouse before that node's menu opens.
class KeyboardGraphScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit KeyboardGraphScene(QObject *parent = nullptr);
    // The menu of the one selected node, as the Menu key opens it, for the caller to own; null
    // unless exactly one node is selected.
    virtual QMenu *selectedNodeMenu(QWidget *parent);

protected:
    // The items Tab walks, in order.
    virtual QList<QGraphicsItem *> keyboardOrder() const = 0;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    // The node a context menu is for: a right click on an item of nodeType picks it, the menu key
    // uses the selection. Null, with the event ignored, unless exactly one such node is picked.
    QGraphicsItem *menuNode(QGraphicsSceneContextMenuEvent *event, int nodeType);
    // The one selected item, when it is of nodeType; null otherwise.
    QGraphicsItem *soleSelectedNode(int nodeType) const;
    // selectedNodeMenu for a scene whose nodes are of nodeType: a menu named objectName that fill fills
    // for the one selected node; null unless exactly one such node is selected.
    QMenu *menuForSelectedNode(QWidget *parent, int nodeType, const QString &objectName,
                               const std::function<void(QMenu *, QGraphicsItem *)> &fill) const;
    // An empty menu that deletes itself once closed.
    QMenu *newNodeMenu(QGraphicsSceneContextMenuEvent *event, const QString &objectName) const;
    // Opens the menu at the mouse, or at the node's middle for the keyboard; an empty one is dropped.
    void popUpNodeMenu(QMenu *menu, QGraphicsSceneContextMenuEvent *event, const QGraphicsItem *node);
    void pickForKeyboard(QGraphicsItem *item);
};

} // namespace ostrel::tessan::graphtools

#pragma once

#include <QGraphicsScene>
#include <QList>

class QFocusEvent;
class QGraphicsItem;
class QGraphicsSceneContextMenuEvent;

namespace ostrel::tessan::graphtools {

// A node-graph scene walked by the keyboard: Tab goes through keyboardOrder() and leaves the
// canvas after the last item (Shift+Tab before the first), coming back by Tab keeps what was
// picked, and a right click picks the node under the mouse before its menu opens.
class KeyboardGraphScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit KeyboardGraphScene(QObject *parent = nullptr);

protected:
    // The items Tab walks, in order.
    virtual QList<QGraphicsItem *> keyboardOrder() const = 0;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    // A right click on an item of nodeType picks it; the menu key leaves the selection as it is.
    void pickNodeUnderMouse(QGraphicsSceneContextMenuEvent *event, int nodeType);
    void pickForKeyboard(QGraphicsItem *item);
};

} // namespace ostrel::tessan::graphtools

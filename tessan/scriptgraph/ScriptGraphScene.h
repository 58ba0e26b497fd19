#pragma once

#include "graphtools/BulkSelection.h"
#include "graphtools/KeyboardGraphScene.h"
#include "model/ScriptGraph.h"

#include <QPointF>
#include <QPointer>
#include <QString>

class QGraphicsLineItem;

namespace ostrel::tessan {

class ScriptGraphNodeItem;

// The items of one node-graph script: it turns a graph into items and back, draws
// links by dragging from pin to pin (or from the picked node's menu) under the link
// rules, lets Tab walk the nodes and links, and reports every change with graphChanged
// and every refused or replacing link with linkNotice. It keeps no history: the editor does.
class ScriptGraphScene : public graphtools::KeyboardGraphScene
{
    Q_OBJECT
public:
    explicit ScriptGraphScene(QObject *parent = nullptr);
    ~ScriptGraphScene() override;

    void loadGraph(const ScriptGraph &graph);
    ScriptGraph graph() const;
    ScriptGraphNodeItem *addNode(ScriptGraphNodeType kind, const QPointF &scenePos);
    void deleteSelection();
    // Selects every node (links are left as they are).
    void selectAllNodes();
    QString pinAt(const QPointF &scenePos, ScriptGraphNodeItem **node) const;
    QList<ScriptGraphNodeItem *> nodeItems() const;
    ScriptGraphNodeItem *nodeItem(const QString &id) const;
    QMenu *selectedNodeMenu(QWidget *parent) override;

signals:
    void graphChanged();
    void linkNotice(const QString &message);
    // The selection changed; a bulk change (select all, delete, a load) tells once, at its end.
    void selectionUpdated();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QList<QGraphicsItem *> keyboardOrder() const override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    // The link entries of the node's menu.
    void fillNodeMenu(QMenu *menu, ScriptGraphNodeItem *source);
    void watchNode(ScriptGraphNodeItem *node);
    void endLinking();
    void finishLink(const QPointF &scenePos);
    void linkPins(ScriptGraphNodeItem *source, const QString &sourcePin, ScriptGraphNodeItem *target,
                  const QString &targetPin);

    bool m_linking = false;
    // Guarded: Delete may take the node away while its link is being dragged.
    QPointer<ScriptGraphNodeItem> m_linkSource;
    QString m_linkSourcePin;
    QGraphicsLineItem *m_linkLine = nullptr;
    bool m_moved = false;
    // The graph as loaded: its members this editor does not know go back with it.
    JsonSource m_source;
    graphtools::BulkSelection m_bulkSelection;
};

} // namespace ostrel::tessan

#pragma once

#include "graphtools/BulkSelection.h"
#include "graphtools/KeyboardGraphScene.h"
#include "model/AlarmPipeline.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <utility>

class QGraphicsLineItem;

namespace ostrel::tessan {

class PipelineEdgeItem;
class PipelineNodeItem;

// The graph of the one alarm pipeline the editor shows. It turns a pipeline record
// into items and back, draws links by dragging from a port to a port under the link
// rules, and reports every edit with pipelineChanged and every refused or replacing
// link with linkNotice. It keeps no history: the editor does.
class PipelineScene : public graphtools::KeyboardGraphScene
{
    Q_OBJECT
public:
    explicit PipelineScene(QObject *parent = nullptr);

    PipelineNodeItem *addNode(PipelineNodeType kind, const QPointF &position);
    void clearGraph();
    void loadPipeline(const AlarmPipeline &pipeline);
    AlarmPipeline pipeline() const;
    int duplicateSelection();
    void deleteSelection();
    // Selects every card (links are left as they are).
    void selectAllNodes();
    // True while one of the scene's own bulk changes runs: it announces the selection once, at its end,
    // rather than once per item.
    bool selectionHeld() const { return m_bulkSelection.held(); }
    void setPipelineIdentity(const QString &id, const QString &name);

    // Node and link items in the order they were added (the scene's stacking order).
    const QList<PipelineNodeItem *> &nodeItems() const { return m_nodes; }
    const QList<PipelineEdgeItem *> &edgeItems() const { return m_edges; }
    PipelineNodeItem *nodeItem(const QString &id) const;
    bool isLinking() const { return m_linking; }

    struct PortHit {
        QString port;
        PipelineNodeItem *node = nullptr;
    };
    PortHit portHitAt(const QPointF &scenePoint) const;
    // Links an output of source to an input of target under the same rules as a drag between them.
    void linkPorts(PipelineNodeItem *source, const QString &sourcePort, PipelineNodeItem *target,
                   const QString &targetPort);
    // The merge key the last change asked its undo step to fold under ("nudge:<ids>" after arrow keys),
    // emptied by the call.
    QMenu *selectedNodeMenu(QWidget *parent) override;
    QString takeChangeMergeKey() { return std::exchange(m_changeMergeKey, QString()); }

signals:
    void pipelineChanged();
    void linkNotice(const QString &message);
    // Return on the one selected node: its settings are to be edited.
    void nodeEditRequested(const QString &nodeId);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QList<QGraphicsItem *> keyboardOrder() const override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    // The link entries of the node's menu.
    void fillNodeMenu(QMenu *menu, PipelineNodeItem *source);
    void connectNode(PipelineNodeItem *node);
    PipelineNodeItem *addNodeItem(const PipelineNodeData &data);
    PipelineEdgeItem *addEdgeItem(const PipelineEdge &link, PipelineNodeItem *from, PipelineNodeItem *to);
    void removeAndDelete(const QList<QGraphicsItem *> &items);
    void endGesture();
    void finishLink(PipelineNodeItem *source, const QString &sourcePort, const PortHit &target);
    void nudgeSelection(const QPointF &delta);

    bool m_linking = false;
    // Guarded: Delete may take the node away while its link is being dragged.
    QPointer<PipelineNodeItem> m_linkSourceNode;
    QString m_linkSourcePort;
    QGraphicsLineItem *m_linkLine = nullptr;
    QString m_pipelineId;
    QString m_pipelineName;
    // What the shown pipeline was read from, so members the editor does not know go back.
    JsonSource m_source;
    bool m_nodesMoved = false;
    QString m_changeMergeKey;
    graphtools::BulkSelection m_bulkSelection;
    QList<PipelineNodeItem *> m_nodes;
    QList<PipelineEdgeItem *> m_edges;
};

} // namespace ostrel::tessan

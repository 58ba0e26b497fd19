#pragma once

#include "graphtools/GraphItems.h"
#include "model/AlarmPipeline.h"
#include "pipelines/PipelineNodeKinds.h"

#include <QStringList>

// The alarm pipeline graph's items: a node as a card with its ports, a link as a
// curved arrow from an output port to an input port.
namespace ostrel::tessan {

class PipelineNodeItem : public graphtools::GraphNodeItem
{
    Q_OBJECT
public:
    enum { Type = QGraphicsItem::UserType + 1 };
    static constexpr double kWidth = 160;
    static constexpr double kHeight = 82;
    static constexpr double kHeaderHeight = 28;
    static constexpr double kRadius = 8;

    explicit PipelineNodeItem(const PipelineNodeData &data, QGraphicsItem *parent = nullptr);

    // The node as it is now: its current scene position and props.
    PipelineNodeData nodeData() const;
    const QString &nodeId() const { return m_data.id; }
    PipelineNodeType kind() const { return m_data.type; }
    const QJsonObject &props() const { return m_data.props; }
    void setProps(const QJsonObject &props);

    void setProblems(const QStringList &messages, bool hasError, bool hintsOnly);
    const QStringList &problems() const { return m_problems; }
    bool hasError() const { return m_hasError; }
    bool hintsOnly() const { return m_hintsOnly; }
    // Invalid without problems; the hint, error or warning colour otherwise.
    QColor badgeColor() const;

    QList<PipelinePort> ports() const { return pipelineNodePorts(m_data.type); }
    QRectF portRect(const PipelinePort &port) const;
    // The port whose hit area (its circle grown by 4) holds the point, in item coordinates.
    QString portAt(const QPointF &point) const;
    // The centre of the named port in the scene; the card's centre for a name the kind lacks.
    QPointF portScenePos(const QString &name) const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override { return Type; }

private:
    PipelineNodeData m_data;
    QStringList m_problems;
    bool m_hasError = false;
    bool m_hintsOnly = false;
};

class PipelineEdgeItem : public graphtools::GraphLinkItem
{
public:
    enum { Type = QGraphicsItem::UserType + 2 };

    PipelineEdgeItem(const PipelineEdge &link, PipelineNodeItem *from, PipelineNodeItem *to,
                     QGraphicsItem *parent = nullptr);

    void updatePath() override;
    const PipelineEdge &link() const { return m_link; }
    PipelineNodeItem *fromItem() const { return static_cast<PipelineNodeItem *>(fromEnd()); }
    PipelineNodeItem *toItem() const { return static_cast<PipelineNodeItem *>(toEnd()); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override { return Type; }

private:
    PipelineEdge m_link;
};

} // namespace ostrel::tessan

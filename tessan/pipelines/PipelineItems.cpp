/*
 * Draws the nodes and links of the alarm pipeline graph and answers where a node's ports lie. One
 * layout function, portCentre, feeds painting, hit testing and the ends of links, so the three
 * agree on a port's place. A link stores port names rather than points and asks its two nodes for
 * scene positions whenever its path is rebuilt. What a card says and which ports it has come from
 * the node kind functions; problems are pushed in from outside through setProblems.
 */
#include "pipelines/PipelineItems.h"

#include "graphtools/GraphLinks.h"
#include "graphtools/NodePainters.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace ostrel::tessan {

namespace {

constexpr double kPortSide = 14;
constexpr double kPortHitGrow = 4;
constexpr qsizetype kSummaryLimit = 20;

// Places a port on the card's left edge (inputs) or right edge (outputs). A lone port sits at y =
// 55, midway between the header's 28 and the card's 82. Delay's inputs land at 46 and 64, paired
// outputs at 37 and 55. The kinds listed here must match those given two outputs by
// pipelineNodePorts, or both outputs would share one spot.
QPointF portCentre(PipelineNodeType kind, const PipelinePort &port)
{
    if (port.isInput) {
        const double y = kind == PipelineNodeType::Delay ? (port.index + 1) * 18.0 + 28 : 55;
        return {0, y};
    }
    const bool twoOutputs = kind == PipelineNodeType::Splitter || kind == PipelineNodeType::Switch ||
                            kind == PipelineNodeType::Expression;
    return {PipelineNodeItem::kWidth, twoOutputs ? (port.index + 0.5) * 18.0 + 28 : 55};
}

} // namespace

PipelineNodeItem::PipelineNodeItem(const PipelineNodeData &data, QGraphicsItem *parent)
    : graphtools::GraphNodeItem(parent)
    , m_data(data)
{
    // Once the item knows its kind: a position change may ask for its size.
    setPos(data.x, data.y);
}

PipelineNodeData PipelineNodeItem::nodeData() const
{
    // m_data keeps the position given at construction; later moves change the item alone, so the
    // place is read from the scene.
    PipelineNodeData data = m_data;
    const QPointF at = scenePos();
    data.x = at.x();
    data.y = at.y();
    return data;
}

void PipelineNodeItem::setProps(const QJsonObject &props)
{
    // No link has to be rerouted: the ports depend on the kind, not on the props.
    m_data.props = props;
    update();
}

void PipelineNodeItem::setProblems(const QStringList &messages, bool hasError, bool hintsOnly)
{
    if (messages == m_problems && hasError == m_hasError && hintsOnly == m_hintsOnly)
        return;
    m_problems = messages;
    m_hasError = hasError;
    m_hintsOnly = hintsOnly;
    setTextToolTip(messages.join(QLatin1Char('\n')));
    update();
}

QColor PipelineNodeItem::badgeColor() const
{
    return graphtools::problemColor(!m_problems.isEmpty(), m_hintsOnly, m_hasError);
}

QRectF PipelineNodeItem::portRect(const PipelinePort &port) const
{
    return graphtools::portSquare(portCentre(m_data.type, port), kPortSide);
}

QString PipelineNodeItem::portAt(const QPointF &point) const
{
    // The grown squares are 22 high while neighbouring ports are 18 apart, so they overlap by 4
    // and the earlier port in the list wins: at the left edge of a Delay, y = 55 answers "in".
    for (const PipelinePort &port : pipelineNodePorts(m_data.type))
        if (portRect(port).adjusted(-kPortHitGrow, -kPortHitGrow, kPortHitGrow, kPortHitGrow).contains(point))
            return port.name;
    return QString();
}

QPointF PipelineNodeItem::portScenePos(const QString &name) const
{
    for (const PipelinePort &port : pipelineNodePorts(m_data.type))
        if (port.name == name)
            return mapToScene(portRect(port).center());
    return mapToScene(QPointF(kWidth / 2, kHeight / 2));
}

QRectF PipelineNodeItem::boundingRect() const
{
    // A port square reaches 7 past the card's edge, half of kPortSide; a larger port needs a
    // larger margin here, or moving the node leaves traces.
    return {-7, -7, kWidth + 14, kHeight + 14};
}

void PipelineNodeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option->state & QStyle::State_Selected;
    const graphtools::NodePalette palette = nodePalette(currentTheme(), m_data.type);
    const QColor badge = badgeColor();
    graphtools::drawNodeCard(painter, QRectF(0, 0, kWidth, kHeight), kHeaderHeight, kRadius, palette, selected, badge);
    graphtools::drawNodeHeader(painter, kWidth, kHeaderHeight, palette, pipelineNodeGlyph(m_data.type),
                               pipelineNodeTypeLabel(m_data.type));

    QFont small;
    small.setPointSize(7);
    const QString summary = pipelineNodeSummary(m_data.type, m_data.props);
    if (!summary.isEmpty()) {
        painter->setPen(palette.textSecondary);
        painter->setFont(small);
        painter->drawText(QRectF(10, 32, 140, 16), Qt::AlignLeft | Qt::AlignVCenter, graphtools::clipSummary(summary, kSummaryLimit));
    }

    for (const PipelinePort &port : pipelineNodePorts(m_data.type)) {
        const QRectF r = portRect(port);
        graphtools::drawPort(painter, r.center(), palette.kindAccent, palette.surface);
        painter->setPen(palette.textSecondary);
        painter->setFont(small);
        if (port.isInput) {
            QString label = port.name;
            // A Delay has an empty summary, so its time is written beside this port: a delay of
            // 1500 ms reads "duration  1.5 s".
            if (m_data.type == PipelineNodeType::Delay && port.name == QLatin1String("duration"))
                label += QStringLiteral("  %1 s").arg(pipelineDelaySeconds(m_data.props), 0, 'f', 1);
            painter->drawText(QRectF(r.right() + 4, r.top() - 2, 90, r.height() + 4), Qt::AlignLeft | Qt::AlignVCenter,
                              label);
        } else {
            painter->drawText(QRectF(r.left() - 54, r.top() - 2, 50, r.height() + 4), Qt::AlignRight | Qt::AlignVCenter,
                              port.name);
        }
    }

    if (!m_problems.isEmpty())
        graphtools::drawNodeBadge(painter, kWidth, kHeaderHeight, QRectF(8, 68, 144, 12), m_problems.first(), badge,
                                  m_hintsOnly, m_hasError);
    painter->restore();
}

PipelineEdgeItem::PipelineEdgeItem(const PipelineEdge &link, PipelineNodeItem *from, PipelineNodeItem *to,
                                   QGraphicsItem *parent)
    : graphtools::GraphLinkItem(from, to, parent)
    , m_link(link)
{
    // m_link is set by now, and a virtual call in a constructor runs this class's own version.
    updatePath();
}

void PipelineEdgeItem::updatePath()
{
    const PipelineNodeItem *from = fromItem();
    const PipelineNodeItem *to = toItem();
    // With an end gone, the last path stays as it is.
    if (!from || !to)
        return;
    setPath(graphtools::linkPath(from->portScenePos(m_link.fromPort), to->portScenePos(m_link.toPort)));
}

void PipelineEdgeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    graphtools::drawLink(painter, path(), option->state & QStyle::State_Selected);
}

} // namespace ostrel::tessan

#include "pipelines/PipelineItems.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionGraphicsItem>

#include <cmath>

namespace ostrel::tessan {

namespace {

constexpr double kPortSide = 14;
constexpr double kPortHitGrow = 4;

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

QString clippedSummary(const QString &text)
{
    return text.size() <= 20 ? text : text.left(19) + QChar(0x2026);
}

} // namespace

PipelineNodeItem::PipelineNodeItem(const PipelineNodeData &data, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_data(data)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setPos(data.x, data.y);
    setZValue(1);
}

PipelineNodeData PipelineNodeItem::nodeData() const
{
    PipelineNodeData data = m_data;
    const QPointF at = scenePos();
    data.x = at.x();
    data.y = at.y();
    return data;
}

void PipelineNodeItem::setProps(const QJsonObject &props)
{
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
    setToolTip(messages.join(QLatin1Char('\n')));
    update();
}

QColor PipelineNodeItem::badgeColor() const
{
    if (m_problems.isEmpty())
        return QColor();
    const ColorToken token = m_hintsOnly ? ColorToken::textSecondary
                                         : (m_hasError ? ColorToken::error : ColorToken::warning);
    return tokenColor(token);
}

QRectF PipelineNodeItem::portRect(const PipelinePort &port) const
{
    const QPointF c = portCentre(m_data.type, port);
    return {c.x() - kPortSide / 2, c.y() - kPortSide / 2, kPortSide, kPortSide};
}

QString PipelineNodeItem::portAt(const QPointF &point) const
{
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
        painter->drawText(QRectF(10, 32, 140, 16), Qt::AlignLeft | Qt::AlignVCenter, clippedSummary(summary));
    }

    const QPen ring(palette.kindAccent, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    for (const PipelinePort &port : pipelineNodePorts(m_data.type)) {
        const QRectF r = portRect(port);
        const QPointF c = r.center();
        painter->setPen(ring);
        painter->setBrush(palette.surface);
        painter->drawEllipse(c, 4.5, 4.5);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.kindAccent);
        painter->drawEllipse(c, 1.6, 1.6);
        painter->setPen(palette.textSecondary);
        painter->setFont(small);
        if (port.isInput) {
            QString label = port.name;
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

QVariant PipelineNodeItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionHasChanged)
        emit positionChanged();
    return QGraphicsObject::itemChange(change, value);
}

PipelineEdgeItem::PipelineEdgeItem(const PipelineEdge &link, PipelineNodeItem *from, PipelineNodeItem *to,
                                   QGraphicsItem *parent)
    : QGraphicsPathItem(parent)
    , m_link(link)
    , m_from(from)
    , m_to(to)
{
    setFlag(ItemIsSelectable);
    setZValue(1.5);
    setPen(QPen(Qt::gray, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    updatePath();
}

void PipelineEdgeItem::updatePath()
{
    if (!m_from || !m_to)
        return;
    const QPointF p0 = m_from->portScenePos(m_link.fromPort);
    const QPointF p1 = m_to->portScenePos(m_link.toPort);
    const double d = std::max(std::abs(p1.x() - p0.x()) * 0.55, 60.0);
    QPainterPath path(p0);
    path.cubicTo(QPointF(p0.x() + d, p0.y()), QPointF(p1.x() - d, p1.y()), p1);
    const QPointF t = path.pointAtPercent(0.92);
    const QPointF v = p1 - t;
    const double length = std::hypot(v.x(), v.y());
    if (length > 0.01) {
        const QPointF u = v / length;
        path.moveTo(p1);
        path.lineTo(p1.x() - 10 * u.x() - 5 * u.y(), p1.y() - 10 * u.y() + 5 * u.x());
        path.moveTo(p1);
        path.lineTo(p1.x() - 10 * u.x() + 5 * u.y(), p1.y() - 10 * u.y() - 5 * u.x());
    }
    setPath(path);
}

void PipelineEdgeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option->state & QStyle::State_Selected;
    painter->setPen(QPen(tokenColor(selected ? ColorToken::accent : ColorToken::muted), selected ? 2.25 : 1.75,
                         Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path());
    painter->restore();
}

} // namespace ostrel::tessan

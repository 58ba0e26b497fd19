/*
 * Keeps an alarm pipeline as card and link items on a graphics scene and turns it back into a
 * record. loadPipeline builds the items, m_nodes and m_edges list them, and pipeline() reads the
 * record from those lists, so the lists have to match what is on the scene. Additions go through
 * addNodeItem and addEdgeItem, removals through removeAndDelete or clearGraph. A finished edit
 * emits pipelineChanged, while loading emits nothing here. Mouse drags and the card menu both make
 * links through finishLink, which holds the linking rules.
 */
#include "pipelines/PipelineScene.h"

#include "graphtools/NodePainters.h"
#include "pipelines/PipelineItems.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QGraphicsLineItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QSet>

#include <cmath>

namespace ostrel::tessan {

namespace {

// Offset on both axes that fans out stacked cards in loadPipeline; the arrow keys do not use it.
constexpr double kNudgeStep = 28;
// Also keeps the rounded coordinates in loadPipeline well inside the range of qint64.
constexpr double kFarthest = 1e9;
// Arrow keys move the selected cards by a point, with Shift by a step of the designer's grid.
constexpr double kNudgeGridStep = 12;
// Counted in characters of the card's summary alone; the type label in front of it comes on top.
constexpr qsizetype kMenuTextLength = 40;

// The limit itself still passes: 1e9 and -1e9 are usable, while 1.1e9, NaN and the infinities are
// not.
bool usableCoordinate(double v)
{
    return std::isfinite(v) && std::abs(v) <= kFarthest;
}

} // namespace

PipelineScene::PipelineScene(QObject *parent)
    : graphtools::KeyboardGraphScene(parent)
    , m_bulkSelection(this)
{
    graphtools::followThemeBackground(this);
}

// Linear search by id; returns null when no card has it, which callers have to check.
PipelineNodeItem *PipelineScene::nodeItem(const QString &id) const
{
    for (PipelineNodeItem *node : m_nodes)
        if (node->nodeId() == id)
            return node;
    return nullptr;
}

void PipelineScene::connectNode(PipelineNodeItem *node)
{
    // The node redraws its own links; the scene only learns that the graph moved.
    connect(node, &PipelineNodeItem::positionChanged, this, [this] { m_nodesMoved = true; });
}

// Emits nothing, so that a load or a duplication can add many cards and its caller decides whether
// to announce the change. The scene owns the item, and the append order is the order of nodes in
// pipeline() and of the Tab walk.
PipelineNodeItem *PipelineScene::addNodeItem(const PipelineNodeData &data)
{
    auto *node = new PipelineNodeItem(data);
    addItem(node);
    m_nodes.append(node);
    connectNode(node);
    return node;
}

// Checks neither the ends nor the linking rules: callers pass two existing cards, and finishLink
// does its checks before it comes here.
PipelineEdgeItem *PipelineScene::addEdgeItem(const PipelineEdge &link, PipelineNodeItem *from, PipelineNodeItem *to)
{
    auto *edge = new PipelineEdgeItem(link, from, to);
    addItem(edge);
    m_edges.append(edge);
    return edge;
}

// Takes each item out of the scene and out of its list before any is deleted, so neither still
// refers to an item once deletion starts. removeItem hands ownership to the caller, hence the
// delete at the end. An item may be listed once only, or it would be deleted twice.
void PipelineScene::removeAndDelete(const QList<QGraphicsItem *> &items)
{
    for (QGraphicsItem *item : items) {
        removeItem(item);
        if (item->type() == PipelineNodeItem::Type)
            m_nodes.removeOne(static_cast<PipelineNodeItem *>(item));
        else if (item->type() == PipelineEdgeItem::Type)
            m_edges.removeOne(static_cast<PipelineEdgeItem *>(item));
    }
    qDeleteAll(items);
}

PipelineNodeItem *PipelineScene::addNode(PipelineNodeType kind, const QPointF &position)
{
    PipelineNodeData data;
    data.id = freshUuid();
    data.type = kind;
    data.x = position.x();
    data.y = position.y();
    data.props = pipelineDefaultProps(kind);
    PipelineNodeItem *node = addNodeItem(data);
    // Emitted after the card is in m_nodes, so a listener that calls pipeline() already gets it.
    emit pipelineChanged();
    return node;
}

// Resets the linking state but leaves the dashed line alone; callers hide it or, in clearGraph,
// forget it.
void PipelineScene::endGesture()
{
    m_linking = false;
    m_linkSourceNode = nullptr;
    m_linkSourcePort.clear();
}

void PipelineScene::clearGraph()
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    endGesture();
    // clear() deletes every item on the scene, the dashed line included. The pointer and both
    // lists are emptied first so that none of them outlives its items; the next press on a pin
    // makes a new line.
    m_linkLine = nullptr;
    m_nodes.clear();
    m_edges.clear();
    clear();
}

// Changes only what pipeline() will report as id and name; the graph stays and no signal goes out.
void PipelineScene::setPipelineIdentity(const QString &id, const QString &name)
{
    m_pipelineId = id;
    m_pipelineName = name;
}

void PipelineScene::loadPipeline(const AlarmPipeline &record)
{
    clearGraph();
    m_pipelineId = record.id;
    m_pipelineName = record.name;
    m_source = record.source;

    // A position no scene can hold goes to the origin; the next edit writes it back finite.
    QList<PipelineNodeData> nodes = record.nodes;
    // One bad coordinate resets both: x = NaN with y = 50 becomes (0, 0).
    for (PipelineNodeData &node : nodes)
        if (!usableCoordinate(node.x) || !usableCoordinate(node.y)) {
            node.x = 0;
            node.y = 0;
        }
    // Cards stacked on one spot fan out: the later one keeps it, earlier ones move down and right.
    QSet<std::pair<qint64, qint64>> occupied;
    // The untouched positions tell which cards were sent to the origin. Those are skipped below,
    // so they are neither fanned out nor counted as occupying a spot.
    const QList<PipelineNodeData> &original = record.nodes;
    // Runs from the end so that the later card claims the spot first. Three cards at (100, 100):
    // the last stays, the middle one goes to (128, 128), and the first passes both and ends at
    // (156, 156).
    for (qsizetype i = nodes.size() - 1; i >= 0; --i) {
        if (!usableCoordinate(original.at(i).x) || !usableCoordinate(original.at(i).y))
            continue;
        PipelineNodeData &node = nodes[i];
        // Whole-number keys make nearly equal positions count as one spot: x = 99.8 and x = 100.2
        // both give 100. The card's own position is not rounded.
        auto key = std::pair<qint64, qint64>(qint64(std::round(node.x)), qint64(std::round(node.y)));
        // After 100 steps the card stays where it got to, even if that spot is taken, which bounds
        // the work for large stacks.
        for (int step = 0; step < 100 && occupied.contains(key); ++step) {
            node.x += kNudgeStep;
            node.y += kNudgeStep;
            key = {qint64(std::round(node.x)), qint64(std::round(node.y))};
        }
        occupied.insert(key);
    }

    // Cards come before links because a link item needs both of its cards. If two nodes share an
    // id, the links attach to the later one.
    QHash<QString, PipelineNodeItem *> byId;
    byId.reserve(nodes.size());
    for (const PipelineNodeData &node : std::as_const(nodes))
        byId.insert(node.id, addNodeItem(node));
    // A link with an end that is not among the nodes gets no item, and pipeline() will not return
    // it.
    for (const PipelineEdge &link : record.edges) {
        PipelineNodeItem *from = byId.value(link.fromNode);
        PipelineNodeItem *to = byId.value(link.toNode);
        if (from && to)
            addEdgeItem(link, from, to);
    }
    // Moves signalled before or during the load are not edits; a flag left set would make the next
    // mouse release emit pipelineChanged.
    m_nodesMoved = false;
}

// Builds a new record from the items on each call. m_source is handed back just as loadPipeline
// received it.
AlarmPipeline PipelineScene::pipeline() const
{
    AlarmPipeline p;
    p.id = m_pipelineId;
    p.name = m_pipelineName;
    p.source = m_source;
    p.nodes.reserve(m_nodes.size());
    for (const PipelineNodeItem *node : m_nodes)
        p.nodes << node->nodeData();
    p.edges.reserve(m_edges.size());
    for (const PipelineEdgeItem *edge : m_edges)
        p.edges << edge->link();
    return p;
}

// Copies the selected cards and the links that run between two of them, whether or not those links
// are selected. Returns the number of new cards; with no card selected it returns 0 and emits
// nothing.
int PipelineScene::duplicateSelection()
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    QHash<QString, PipelineNodeItem *> copies;
    QList<PipelineNodeItem *> created;
    for (QGraphicsItem *item : selectedItems()) {
        if (item->type() != PipelineNodeItem::Type)
            continue;
        PipelineNodeData data = static_cast<PipelineNodeItem *>(item)->nodeData();
        const QString oldId = data.id;
        data.id = freshUuid();
        data.x += 40;
        data.y += 40;
        // The copy is a new record: of the original's stored form only its kind comes with it, which
        // may be one the designer does not know and shows as Log.
        const QJsonValue storedKind = data.source.raw.value(QStringLiteral("type"));
        data.source = {};
        // A card without a stored kind, or with one that is not a string, leaves the copy's source
        // empty.
        if (storedKind.isString())
            data.source = {QJsonObject{{QStringLiteral("type"), storedKind}},
                           QJsonObject{{QStringLiteral("type"), pipelineNodeTypeKey(data.type)}}};
        PipelineNodeItem *copy = addNodeItem(data);
        copies.insert(oldId, copy);
        created << copy;
    }
    if (created.isEmpty())
        return 0;
    // addEdgeItem appends to m_edges, which would invalidate iterators into it, so the loop walks
    // a copy of the list.
    const QList<PipelineEdgeItem *> edges = m_edges;
    for (auto it = edges.crbegin(); it != edges.crend(); ++it) {
        const PipelineEdge &link = (*it)->link();
        PipelineNodeItem *from = copies.value(link.fromNode);
        // A null end means that card was not duplicated, so a link leading out of the selection is
        // left out.
        PipelineNodeItem *to = copies.value(link.toNode);
        if (!from || !to)
            continue;
        PipelineEdge copy{freshUuid(), from->nodeId(), link.fromPort, to->nodeId(), link.toPort, {}};
        addEdgeItem(copy, from, to);
    }
    // The selection passes to the copies, so duplicating again steps on from them: (100, 60), then
    // (140, 100), then (180, 140).
    clearSelection();
    for (PipelineNodeItem *node : std::as_const(created))
        node->setSelected(true);
    emit pipelineChanged();
    return int(created.size());
}

// Adds the cards to the selection without clearing it first, so a link that was selected stays
// selected.
void PipelineScene::selectAllNodes()
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    for (PipelineNodeItem *node : std::as_const(m_nodes))
        node->setSelected(true);
}

// Removes the selected items together with every link that touches a selected card, since a link
// item refers to both of its cards. An empty selection changes nothing and emits nothing.
void PipelineScene::deleteSelection()
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    const QList<QGraphicsItem *> selected = selectedItems();
    if (selected.isEmpty())
        return;
    QList<QGraphicsItem *> doomed = selected;
    QSet<QGraphicsItem *> listed(selected.cbegin(), selected.cend());
    QSet<const PipelineNodeItem *> nodes;
    for (QGraphicsItem *item : selected)
        if (item->type() == PipelineNodeItem::Type)
            nodes.insert(static_cast<PipelineNodeItem *>(item));
    for (auto it = m_edges.crbegin(); it != m_edges.crend(); ++it) {
        PipelineEdgeItem *edge = *it;
        // A link can qualify three ways: selected itself, or through either end. The set keeps it
        // from entering the list twice, which removeAndDelete could not stand.
        if (!listed.contains(edge) && (nodes.contains(edge->fromItem()) || nodes.contains(edge->toItem()))) {
            doomed << edge;
            listed.insert(edge);
        }
    }
    removeAndDelete(doomed);
    emit pipelineChanged();
}

// Finds the pin under a point, topmost card first. The 20 by 20 probe only gathers nearby cards,
// so that a pin can be hit from just outside its card's shape; portAt then decides with the exact
// point. A card without a pin there is passed over for the next one below. No hit gives an empty
// port and a null node.
PipelineScene::PortHit PipelineScene::portHitAt(const QPointF &scenePoint) const
{
    const QRectF probe(scenePoint.x() - 10, scenePoint.y() - 10, 20, 20);
    for (QGraphicsItem *item : items(probe, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
        if (item->type() != PipelineNodeItem::Type)
            continue;
        auto *node = static_cast<PipelineNodeItem *>(item);
        const QString port = node->portAt(node->mapFromScene(scenePoint));
        if (!port.isEmpty())
            return {port, node};
    }
    return {};
}

// The order of the branches matters: Escape first drops a link being drawn, and only a further
// press clears the selection. Keys that match no branch go to the base class.
void PipelineScene::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Escape drops a link being drawn, and only that: one step back.
    if (key == Qt::Key_Escape && m_linking) {
        if (m_linkLine)
            m_linkLine->hide();
        endGesture();
        event->accept();
        return;
    }
    // Accepted even when nothing is selected, so the key does not travel on to other handlers.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        deleteSelection();
        event->accept();
        return;
    }
    QList<PipelineNodeItem *> nodes;
    for (QGraphicsItem *item : selectedItems())
        if (item->type() == PipelineNodeItem::Type)
            nodes << static_cast<PipelineNodeItem *>(item);
    if (key == Qt::Key_Escape && !selectedItems().isEmpty()) {
        clearSelection();
        event->accept();
        return;
    }
    // Both counts are needed: one card selected together with a link is not a single choice, and
    // Enter then opens nothing.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && nodes.size() == 1 && selectedItems().size() == 1) {
        emit nodeEditRequested(nodes.first()->nodeId());
        event->accept();
        return;
    }
    // Without a selected card the arrows scroll the view as usual.
    if (!nodes.isEmpty() && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
        const double step = (event->modifiers() & Qt::ShiftModifier) ? kNudgeGridStep : 1;
        // Scene y grows downwards, so Up is negative: Shift+Left gives (-12, 0) and a plain Up
        // gives (0, -1).
        nudgeSelection(QPointF(key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0,
                               key == Qt::Key_Up ? -step : key == Qt::Key_Down ? step : 0));
        event->accept();
        return;
    }
    QGraphicsScene::keyPressEvent(event);
}

// Moves the selected cards by delta and emits one pipelineChanged for all of them. Selected links
// are skipped; with no card selected nothing happens.
void PipelineScene::nudgeSelection(const QPointF &delta)
{
    QStringList ids;
    PipelineNodeItem *first = nullptr;
    for (QGraphicsItem *item : selectedItems()) {
        if (item->type() != PipelineNodeItem::Type)
            continue;
        auto *node = static_cast<PipelineNodeItem *>(item);
        node->moveBy(delta.x(), delta.y());
        ids << node->nodeId();
        if (!first)
            first = node;
    }
    if (!first)
        return;
    // One undo step for a run of presses on the same cards.
    ids.sort();
    // selectedItems() promises no order, so the ids are sorted: cards b and a give "nudge:a,b"
    // however they were picked. The key has to be in place before pipelineChanged goes out.
    m_changeMergeKey = QStringLiteral("nudge:") + ids.join(QLatin1Char(','));
    // moveBy may have raised the flag through positionChanged. This method announces the move
    // itself, and without the reset the next mouse release would announce it again.
    m_nodesMoved = false;
    for (QGraphicsView *view : views())
        view->ensureVisible(first, 40, 40);
    emit pipelineChanged();
}

QList<QGraphicsItem *> PipelineScene::keyboardOrder() const
{
    // Tab walks the cards, then the links.
    QList<QGraphicsItem *> order;
    order.reserve(m_nodes.size() + m_edges.size());
    for (PipelineNodeItem *node : std::as_const(m_nodes))
        order << node;
    for (PipelineEdgeItem *edge : std::as_const(m_edges))
        order << edge;
    return order;
}

void PipelineScene::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    // A right click on a card picks it; the menu key uses the selection.
    QGraphicsItem *picked = menuNode(event, PipelineNodeItem::Type);
    if (!picked)
        return;
    auto *source = static_cast<PipelineNodeItem *>(picked);
    QMenu *menu = newNodeMenu(event, QStringLiteral("pipelineNodeMenu"));
    fillNodeMenu(menu, source);
    popUpNodeMenu(menu, event, source);
}

// Offers the selected card's menu without a context menu event; fillNodeMenu gives it the same
// entries as the right click.
QMenu *PipelineScene::selectedNodeMenu(QWidget *parent)
{
    return menuForSelectedNode(parent, PipelineNodeItem::Type, QStringLiteral("pipelineNodeMenu"),
                               [this](QMenu *menu, QGraphicsItem *node) {
                                   fillNodeMenu(menu, static_cast<PipelineNodeItem *>(node));
                               });
}

// Adds one submenu per output of the card, with an entry for each input of every other card.
// Choosing an entry runs the same checks as dropping a dragged link.
void PipelineScene::fillNodeMenu(QMenu *menu, PipelineNodeItem *source)
{
    const QString sourceId = source->nodeId();
    for (const PipelinePort &out : source->ports()) {
        if (out.isInput)
            continue;
        QMenu *targets = menu->addMenu(tr("Link \"%1\" to").arg(out.name));
        targets->setObjectName(QStringLiteral("pipelineLinkMenu_") + out.name);
        for (PipelineNodeItem *target : std::as_const(m_nodes)) {
            if (target == source)
                continue;
            QString summary = pipelineNodeSummary(target->kind(), target->props());
            // A summary of exactly 40 characters stays whole; one of 41 is cut with a limit of 39.
            if (summary.size() > kMenuTextLength)
                summary = cutWithEllipsis(summary, kMenuTextLength - 1);
            const QString card = summary.isEmpty() ? pipelineNodeTypeLabel(target->kind())
                                                   : pipelineNodeTypeLabel(target->kind()) + QStringLiteral(" · ") + summary;
            for (const PipelinePort &in : target->ports()) {
                if (!in.isInput)
                    continue;
                // Compares the same ends and ports as the duplicate check in finishLink. An
                // existing link shows as a disabled entry rather than one that would do nothing.
                bool linked = false;
                for (const PipelineEdgeItem *edge : std::as_const(m_edges))
                    linked = linked || (edge->fromItem() == source && edge->link().fromPort == out.name &&
                                        edge->toItem() == target && edge->link().toPort == in.name);
                // The port name is added only for inputs not called "in". The two-argument arg()
                // fills both places in one pass, so a "%2" inside a card's summary is left as
                // text.
                QAction *action = targets->addAction(in.name == QLatin1String("in")
                                                         ? card
                                                         : tr("%1 (%2)").arg(card, in.name));
                action->setEnabled(!linked);
                // The action keeps ids and port names by value, because card pointers could dangle
                // by the time it is triggered.
                const QString targetId = target->nodeId();
                const QString from = out.name;
                const QString to = in.name;
                connect(action, &QAction::triggered, this, [this, sourceId, from, targetId, to] {
                    // Looked up again: the graph may have been reloaded while the menu was open.
                    PipelineNodeItem *a = nodeItem(sourceId);
                    PipelineNodeItem *b = nodeItem(targetId);
                    if (a && b)
                        linkPorts(a, from, b, to);
                });
            }
        }
        // With no input on any other card the submenu is empty and shows greyed out.
        targets->setEnabled(!targets->isEmpty());
    }
}

void PipelineScene::linkPorts(PipelineNodeItem *source, const QString &sourcePort, PipelineNodeItem *target,
                              const QString &targetPort)
{
    finishLink(source, sourcePort, PortHit{targetPort, target});
}

// A left press on a pin starts a link and does not reach the base class, so the card is neither
// selected nor dragged. Inputs start one too; the direction is checked on release.
void PipelineScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const PortHit hit = portHitAt(event->scenePos());
        if (hit.node) {
            m_linking = true;
            m_linkSourceNode = hit.node;
            m_linkSourcePort = hit.port;
            // One line serves all gestures on a graph: it is hidden between them and made anew
            // after clearGraph.
            if (!m_linkLine) {
                m_linkLine = new QGraphicsLineItem;
                m_linkLine->setPen(QPen(QColor(QString::fromLatin1(ThemeColors::accent)), 1.5, Qt::DashLine,
                                        Qt::SquareCap, Qt::BevelJoin));
                addItem(m_linkLine);
            }
            m_linkLine->setLine(QLineF(hit.node->portScenePos(hit.port), event->scenePos()));
            m_linkLine->show();
            event->accept();
            return;
        }
    }
    QGraphicsScene::mousePressEvent(event);
}

void PipelineScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_linking && m_linkLine) {
        if (m_linkSourceNode) {
            // The start is taken from the pin again on each move, so the line stays attached if
            // the card shifts meanwhile.
            m_linkLine->setLine(QLineF(m_linkSourceNode->portScenePos(m_linkSourcePort), event->scenePos()));
            event->accept();
            return;
        }
        // Without a source card there is nothing to link from: the gesture ends and the event is
        // handled as an ordinary move.
        m_linkLine->hide();
        m_linking = false;
    }
    QGraphicsScene::mouseMoveEvent(event);
}

void PipelineScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_linking) {
        if (m_linkLine)
            m_linkLine->hide();
        // Has to run before endGesture, which clears the source card and port used here.
        finishLink(m_linkSourceNode, m_linkSourcePort, portHitAt(event->scenePos()));
        endGesture();
        event->accept();
        return;
    }
    QGraphicsScene::mouseReleaseEvent(event);
    // Collects a whole drag, with however many cards and moves, into one pipelineChanged. The flag
    // drops before the signal so that a listener's own changes are not mixed with this drag.
    if (m_nodesMoved) {
        m_nodesMoved = false;
        emit pipelineChanged();
    }
}

// Checks a wanted link and adds it. A missing pin, the same card or wrong directions end in a
// notice and leave the graph as it was; pipelineChanged goes out only when a link was added.
void PipelineScene::finishLink(PipelineNodeItem *source, const QString &sourcePort, const PortHit &target)
{
    if (!source || target.port.isEmpty() || !target.node) {
        emit linkNotice(tr("Link cancelled: drop it on a pin of another node."));
        return;
    }
    if (target.node == source) {
        emit linkNotice(tr("A node can't be linked to itself."));
        return;
    }
    // Empty when the card has no port of that name, which is different from being an output.
    const auto direction = [](const PipelineNodeItem *node, const QString &name) -> std::optional<bool> {
        for (const PipelinePort &port : node->ports())
            if (port.name == name)
                return port.isInput;
        return std::nullopt;
    };
    const std::optional<bool> sourceIsInput = direction(source, sourcePort);
    const std::optional<bool> targetIsInput = direction(target.node, target.port);
    // An empty optional equals neither true nor false, so an unknown port fails here and gets the
    // last, general notice, as does a drag from an input to an output.
    if (!(sourceIsInput == false && targetIsInput == true)) {
        if (sourceIsInput == true && targetIsInput == true)
            emit linkNotice(tr("Can't link two inputs: drag from an output to an input."));
        else if (sourceIsInput == false && targetIsInput == false)
            emit linkNotice(tr("Can't link two outputs: drag from an output to an input."));
        else
            emit linkNotice(tr("Drag from an output pin to an input pin."));
        return;
    }

    // The exact link exists already: nothing to do and no notice. This has to come before the
    // replacement below, or repeating a link on a single-link input would replace it with itself
    // and count as an edit.
    for (const PipelineEdgeItem *edge : std::as_const(m_edges)) {
        const PipelineEdge &l = edge->link();
        if (l.fromNode == source->nodeId() && l.fromPort == sourcePort && l.toNode == target.node->nodeId() &&
            l.toPort == target.port)
            return;
    }
    // "in" takes any number of links; every other input holds one, so a new one replaces it.
    bool replacedAny = false;
    QString replacedFrom;
    if (target.port != QLatin1String("in")) {
        // Collected first and removed after the loop, since removeAndDelete changes m_edges.
        QList<QGraphicsItem *> replaced;
        for (PipelineEdgeItem *edge : std::as_const(m_edges))
            if (edge->toItem() == target.node && edge->link().toPort == target.port) {
                replaced << edge;
                // The label is taken now because the link item is deleted before the notice is
                // built.
                replacedFrom = edge->fromItem() ? pipelineNodeTypeLabel(edge->fromItem()->kind()) : QString();
            }
        replacedAny = !replaced.isEmpty();
        removeAndDelete(replaced);
    }
    // On a single-link input that held a link from A, linking B removes A's link above and adds
    // B's here, with one pipelineChanged for both steps.
    addEdgeItem(PipelineEdge{freshUuid(), source->nodeId(), sourcePort, target.node->nodeId(), target.port, {}},
                source, target.node);
    if (replacedAny)
        emit linkNotice(tr("%1.%2 already had a link from %3; replaced it.")
                            .arg(pipelineNodeTypeLabel(target.node->kind()), target.port, replacedFrom));
    update();
    emit pipelineChanged();
}

} // namespace ostrel::tessan

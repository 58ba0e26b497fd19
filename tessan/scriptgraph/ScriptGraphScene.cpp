/*
 * Builds graphics items from a script graph and reads the graph back from them, so between
 * loadGraph and graph the scene's items are the working copy. Links made by mouse and links made
 * from a node's menu both end in linkPins, which holds the link rules and does the replacing. A
 * mouse drag keeps its state in m_linking, m_linkSource and m_linkSourcePin from press to release,
 * and endLinking resets the three together. Node moves merely set m_moved, and the next mouse
 * release turns that mark into one graphChanged. Bulk operations hold m_bulkSelection so that
 * listeners are not told of the selection step by step.
 */
#include "scriptgraph/ScriptGraphScene.h"

#include "graphtools/NodePainters.h"
#include "model/JsonOverlay.h"
#include "scriptgraph/ScriptGraphItems.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QGraphicsLineItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>

#include <cmath>

namespace ostrel::tessan {

namespace {

constexpr double kSpreadStep = 28;
constexpr double kFarthest = 1e9;
constexpr int kSpreadTries = 100;
constexpr qsizetype kMenuTextLength = 40;

// NaN fails the first test and infinity too. The bound also keeps the later conversion to qint64
// defined, since a double outside the integer's range must not be cast.
bool usable(double v)
{
    return std::isfinite(v) && std::abs(v) <= kFarthest;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Positions such as 99.6 and 100.4 both
// become 100, so loadGraph counts them as the same spot.
qint64 roundAway(double v)
{
    return qint64(std::round(v));
}

// Tells links from nodes and the drag line by type(), which makes the static cast valid. The
// result keeps the order of the given list.
QList<ScriptGraphEdgeItem *> edgeItemsOf(const QList<QGraphicsItem *> &items)
{
    QList<ScriptGraphEdgeItem *> edges;
    for (QGraphicsItem *item : items)
        if (item->type() == ScriptGraphEdgeItem::Type)
            edges << static_cast<ScriptGraphEdgeItem *>(item);
    return edges;
}

} // namespace

ScriptGraphScene::ScriptGraphScene(QObject *parent)
    : graphtools::KeyboardGraphScene(parent)
    , m_bulkSelection(this)
{
    graphtools::followThemeBackground(this);
    // While a bulk operation holds m_bulkSelection the single changes are swallowed here;
    // otherwise deleting ten selected nodes could make listeners refresh many times over.
    connect(this, &QGraphicsScene::selectionChanged, this, [this] {
        if (!m_bulkSelection.held())
            emit selectionUpdated();
    });
}

// The base class destructor deletes the items after this class's members are gone, and the
// selectionChanged lambda reads m_bulkSelection. Cutting the connections first keeps that lambda
// from touching a destroyed member.
ScriptGraphScene::~ScriptGraphScene()
{
    // Nobody hears of the selection changes the items' teardown makes.
    disconnect(this, nullptr, nullptr, nullptr);
}

void ScriptGraphScene::watchNode(ScriptGraphNodeItem *node)
{
    // The node redraws its own links; the scene only learns that the graph moved.
    connect(node, &ScriptGraphNodeItem::positionChanged, this, [this] { m_moved = true; });
}

// Resets the drag state but leaves the dashed line alone, so callers that end a visible drag hide
// m_linkLine themselves.
void ScriptGraphScene::endLinking()
{
    m_linking = false;
    m_linkSource = nullptr;
    m_linkSourcePin.clear();
}

// Replaces the whole scene content. It emits no graphChanged, so loading does not count as an
// edit.
void ScriptGraphScene::loadGraph(const ScriptGraph &graph)
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    endLinking();
    // clear() deletes the drag line along with the other items, so the pointer is dropped first;
    // mousePressEvent makes a new line when it finds null.
    m_linkLine = nullptr;
    clear();
    m_source = graph.source;

    // Nodes stacked on one spot fan out: the last keeps it, earlier ones move down and right.
    QList<ScriptGraphNode> nodes = graph.nodes;
    // Holds rounded positions already given out. The loop runs from the back so that a later node
    // claims its spot before the earlier ones are tried.
    QSet<std::pair<qint64, qint64>> taken;
    for (qsizetype i = nodes.size() - 1; i >= 0; --i) {
        ScriptGraphNode &node = nodes[i];
        // A position no scene can hold goes to the origin; the next change writes it back finite.
        if (!usable(node.x) || !usable(node.y)) {
            node.x = 0;
            node.y = 0;
            continue;
        }
        std::pair<qint64, qint64> p{roundAway(node.x), roundAway(node.y)};
        // Three nodes at (100, 100) end up, from last to first, at (100, 100), (128, 128) and
        // (156, 156): the first one finds both earlier spots taken and steps twice. After
        // kSpreadTries steps the node stays where it is, even if that spot is taken, so the loop
        // is bounded.
        for (int step = 0; step < kSpreadTries && taken.contains(p); ++step) {
            node.x += kSpreadStep;
            node.y += kSpreadStep;
            p = {roundAway(node.x), roundAway(node.y)};
        }
        taken.insert(p);
    }

    // Insert overwrites, so with duplicate ids both nodes become items but links attach to the
    // later one.
    QHash<QString, ScriptGraphNodeItem *> byId;
    for (const ScriptGraphNode &node : std::as_const(nodes)) {
        auto *item = new ScriptGraphNodeItem(node);
        addItem(item);
        byId.insert(node.id, item);
        watchNode(item);
    }
    // Nodes must be in byId before this loop. A link whose start or end id is not found gets no
    // item, and so is absent from what graph() returns afterwards.
    for (const ScriptGraphLink &link : graph.edges) {
        ScriptGraphNodeItem *from = byId.value(link.fromNode);
        ScriptGraphNodeItem *to = byId.value(link.toNode);
        if (from && to)
            addItem(new ScriptGraphEdgeItem(link, from, to));
    }
    // Clears a mark left from the former graph or raised while building this one; otherwise the
    // next mouse release would report a change nobody made.
    m_moved = false;
}

// Nodes and links are collected from the bottom of the stacking order up. The stored source goes
// back with the graph, while the nodes and links come from the items as they are now.
ScriptGraph ScriptGraphScene::graph() const
{
    ScriptGraph g;
    g.source = m_source;
    const QList<QGraphicsItem *> all = items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all)
        if (item->type() == ScriptGraphNodeItem::Type)
            g.nodes << static_cast<ScriptGraphNodeItem *>(item)->nodeData();
    for (ScriptGraphEdgeItem *edge : edgeItemsOf(all))
        g.edges << edge->link();
    return g;
}

QList<ScriptGraphNodeItem *> ScriptGraphScene::nodeItems() const
{
    QList<ScriptGraphNodeItem *> nodes;
    for (QGraphicsItem *item : items(Qt::AscendingOrder))
        if (item->type() == ScriptGraphNodeItem::Type)
            nodes << static_cast<ScriptGraphNodeItem *>(item);
    return nodes;
}

// Goes through the full list without stopping at a match, so with duplicate ids the topmost node
// is returned, and null when there is none.
ScriptGraphNodeItem *ScriptGraphScene::nodeItem(const QString &id) const
{
    ScriptGraphNodeItem *found = nullptr;
    for (ScriptGraphNodeItem *node : nodeItems())
        if (node->nodeId() == id)
            found = node;
    return found;
}

// The change is announced after the item is in the scene, so a listener that calls graph() at once
// already finds the new node.
ScriptGraphNodeItem *ScriptGraphScene::addNode(ScriptGraphNodeType kind, const QPointF &scenePos)
{
    ScriptGraphNode node;
    node.id = freshUuid();
    node.type = kind;
    node.x = scenePos.x();
    node.y = scenePos.y();
    node.props = scriptGraphNodeDefaultProps(kind);
    auto *item = new ScriptGraphNodeItem(node);
    addItem(item);
    watchNode(item);
    emit graphChanged();
    return item;
}

void ScriptGraphScene::selectAllNodes()
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    for (ScriptGraphNodeItem *node : nodeItems())
        node->setSelected(true);
}

void ScriptGraphScene::deleteSelection()
{
    graphtools::BulkSelection::Hold hold(m_bulkSelection);
    const QList<QGraphicsItem *> selected = selectedItems();
    if (selected.isEmpty())
        return;
    // Links touching a selected node must go with it, because a link item keeps pointers to both
    // its ends. The listed set keeps a link that is itself selected from entering twice, which
    // would delete it twice.
    QList<QGraphicsItem *> doomed = selected;
    QSet<QGraphicsItem *> listed(selected.cbegin(), selected.cend());
    for (ScriptGraphEdgeItem *edge : edgeItemsOf(items(Qt::AscendingOrder)))
        if (!listed.contains(edge) && (listed.contains(edge->fromItem()) || listed.contains(edge->toItem()))) {
            doomed << edge;
            listed.insert(edge);
        }
    // Items leave the scene before the first one is deleted, so the scene no longer holds any of
    // them when the deletion starts.
    for (QGraphicsItem *item : std::as_const(doomed))
        removeItem(item);
    qDeleteAll(doomed);
    emit graphChanged();
}

// The 20 by 20 probe finds nodes whose edge lies up to 10 units from the point, so a pin on the
// border can be hit from just outside. The node's own pinAt decides whether a pin is near enough.
// Nodes are tried from the top down, and one without a pin there does not hide the pins of a node
// beneath it. On a miss the result is empty and *node is null.
QString ScriptGraphScene::pinAt(const QPointF &scenePos, ScriptGraphNodeItem **node) const
{
    const QRectF probe(scenePos.x() - 10, scenePos.y() - 10, 20, 20);
    for (QGraphicsItem *item : items(probe, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
        if (item->type() != ScriptGraphNodeItem::Type)
            continue;
        auto *candidate = static_cast<ScriptGraphNodeItem *>(item);
        const QString pin = candidate->pinAt(candidate->mapFromScene(scenePos));
        if (!pin.isEmpty()) {
            if (node)
                *node = candidate;
            return pin;
        }
    }
    if (node)
        *node = nullptr;
    return QString();
}

void ScriptGraphScene::keyPressEvent(QKeyEvent *event)
{
    // Escape drops a link being drawn, and only that: one step back.
    if (event->key() == Qt::Key_Escape && m_linking) {
        if (m_linkLine)
            m_linkLine->hide();
        endLinking();
        event->accept();
        return;
    }
    // Both keys are consumed even when nothing is selected, as deleteSelection then returns
    // without a signal.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        deleteSelection();
        event->accept();
        return;
    }
    QGraphicsScene::keyPressEvent(event);
}

QList<QGraphicsItem *> ScriptGraphScene::keyboardOrder() const
{
    // Tab walks the nodes, then the links.
    QList<QGraphicsItem *> order;
    for (ScriptGraphNodeItem *node : nodeItems())
        order << node;
    for (ScriptGraphEdgeItem *edge : edgeItemsOf(items(Qt::AscendingOrder)))
        order << edge;
    return order;
}

void ScriptGraphScene::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    // A right click on a node picks it; the menu key uses the selection.
    QGraphicsItem *picked = menuNode(event, ScriptGraphNodeItem::Type);
    if (!picked)
        return;
    auto *source = static_cast<ScriptGraphNodeItem *>(picked);
    QMenu *menu = newNodeMenu(event, QStringLiteral("scriptGraphNodeMenu"));
    fillNodeMenu(menu, source);
    popUpNodeMenu(menu, event, source);
}

QMenu *ScriptGraphScene::selectedNodeMenu(QWidget *parent)
{
    return menuForSelectedNode(parent, ScriptGraphNodeItem::Type, QStringLiteral("scriptGraphNodeMenu"),
                               [this](QMenu *menu, QGraphicsItem *node) {
                                   fillNodeMenu(menu, static_cast<ScriptGraphNodeItem *>(node));
                               });
}

// Adds a submenu for each output pin, listing the input pins of the same kind on the other nodes.
// The edge list is taken once, when the menu is filled, and serves to grey out links that exist
// already.
void ScriptGraphScene::fillNodeMenu(QMenu *menu, ScriptGraphNodeItem *source)
{
    const QList<ScriptGraphEdgeItem *> edges = edgeItemsOf(items(Qt::AscendingOrder));
    const QString sourceId = source->nodeId();
    for (const ScriptGraphPin &out : source->pins()) {
        if (out.isInput)
            continue;
        QMenu *targets = menu->addMenu(tr("Link \"%1\" to").arg(out.name));
        targets->setObjectName(QStringLiteral("scriptGraphLinkMenu_") + out.name);
        for (ScriptGraphNodeItem *target : nodeItems()) {
            if (target == source)
                continue;
            QString summary = scriptGraphNodeSummary(target->kind(), target->props());
            if (summary.size() > kMenuTextLength)
                summary = cutWithEllipsis(summary, kMenuTextLength - 1);
            const QString label = scriptGraphNodeTypeLabel(target->kind());
            const QString card = summary.isEmpty() ? label : label + QStringLiteral(" · ") + summary;
            for (const ScriptGraphPin &in : target->pins()) {
                if (!in.isInput || in.pinKind != out.pinKind)
                    continue;
                bool linked = false;
                for (const ScriptGraphEdgeItem *edge : edges)
                    linked = linked || (edge->fromItem() == source && edge->link().fromPort == out.name &&
                                        edge->toItem() == target && edge->link().toPort == in.name);
                // The two-argument arg() fills both places in one pass, so a summary that happens
                // to contain %2 is not filled in again. The common pin "in" goes without its name.
                QAction *action = targets->addAction(in.name == QLatin1String("in") ? card : tr("%1 (%2)").arg(card, in.name));
                action->setEnabled(!linked);
                // The action captures ids and pin names rather than item pointers, which a reload
                // or a delete would leave dangling.
                const QString targetId = target->nodeId();
                const QString from = out.name;
                const QString to = in.name;
                connect(action, &QAction::triggered, this, [this, sourceId, from, targetId, to] {
                    // Looked up again: the graph may have been reloaded while the menu was open.
                    ScriptGraphNodeItem *a = nodeItem(sourceId);
                    ScriptGraphNodeItem *b = nodeItem(targetId);
                    if (a && b)
                        linkPins(a, from, b, to);
                });
            }
        }
        // A submenu without entries stays visible but greyed out, so the output pin is still shown
        // to exist.
        targets->setEnabled(!targets->isEmpty());
    }
}

// A left press on a pin starts a link, from an input as well as from an output, and does not reach
// the base class, so the node is not dragged along. Presses elsewhere keep the normal selecting
// and moving.
void ScriptGraphScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        ScriptGraphNodeItem *node = nullptr;
        const QString pin = pinAt(event->scenePos(), &node);
        if (node) {
            m_linking = true;
            m_linkSource = node;
            m_linkSourcePin = pin;
            // The line is made once and then hidden and shown again for later drags; the scene
            // owns it.
            if (!m_linkLine) {
                m_linkLine = new QGraphicsLineItem;
                m_linkLine->setPen(QPen(QColor(QString::fromLatin1(ThemeColors::accent)), 1.5, Qt::DashLine));
                addItem(m_linkLine);
            }
            m_linkLine->setLine(QLineF(node->pinScenePos(pin), event->scenePos()));
            m_linkLine->show();
            event->accept();
            return;
        }
    }
    QGraphicsScene::mousePressEvent(event);
}

void ScriptGraphScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_linking && m_linkLine) {
        // The guarded pointer turns null when the node is deleted in mid-drag. The drag is then
        // dropped and the move handled as an ordinary one.
        if (m_linkSource) {
            m_linkLine->setLine(QLineF(m_linkSource->pinScenePos(m_linkSourcePin), event->scenePos()));
            event->accept();
            return;
        }
        m_linkLine->hide();
        endLinking();
    }
    QGraphicsScene::mouseMoveEvent(event);
}

void ScriptGraphScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_linking) {
        if (m_linkLine)
            m_linkLine->hide();
        // finishLink reads m_linkSource and m_linkSourcePin, so endLinking has to come after it.
        finishLink(event->scenePos());
        endLinking();
        event->accept();
        return;
    }
    QGraphicsScene::mouseReleaseEvent(event);
    // Tested after the base class has handled the release. A drag of several nodes over many steps
    // thus gives one graphChanged, and a plain click gives none.
    if (m_moved) {
        m_moved = false;
        emit graphChanged();
    }
}

void ScriptGraphScene::finishLink(const QPointF &scenePos)
{
    ScriptGraphNodeItem *target = nullptr;
    const QString targetPinName = pinAt(scenePos, &target);
    linkPins(m_linkSource, m_linkSourcePin, target, targetPinName);
}

// Checks the link, then replaces what stands in its way, then adds it. Refusals send a notice and
// leave the graph untouched. The two pins may come in either order, since a drag can start at an
// input.
void ScriptGraphScene::linkPins(ScriptGraphNodeItem *source, const QString &sourcePinName, ScriptGraphNodeItem *target,
                                const QString &targetPinName)
{
    if (!source || !target || targetPinName.isEmpty()) {
        emit linkNotice(tr("Link cancelled: drop it on a pin of another node."));
        return;
    }
    if (target == source) {
        emit linkNotice(tr("A node can't be linked to itself."));
        return;
    }
    const ScriptGraphPin sourcePin = source->pin(sourcePinName);
    const ScriptGraphPin targetPin = target->pin(targetPinName);
    if (sourcePin.isInput && targetPin.isInput) {
        emit linkNotice(tr("Can't link two inputs: drag from an output to an input."));
        return;
    }
    if (!sourcePin.isInput && !targetPin.isInput) {
        emit linkNotice(tr("Can't link two outputs: drag from an output to an input."));
        return;
    }
    if (sourcePin.pinKind != targetPin.pinKind) {
        emit linkNotice(tr("Flow pins link to flow pins and value pins to value pins; these two are different kinds."));
        return;
    }
    // From here on the link runs from output to input, whichever pin the drag began at.
    ScriptGraphNodeItem *from = sourcePin.isInput ? target : source;
    ScriptGraphNodeItem *to = sourcePin.isInput ? source : target;
    const ScriptGraphPin &output = sourcePin.isInput ? targetPin : sourcePin;
    const ScriptGraphPin &input = sourcePin.isInput ? sourcePin : targetPin;

    const QList<ScriptGraphEdgeItem *> edges = edgeItemsOf(items(Qt::DescendingOrder));
    // An identical link ends the call without notice or change. This must come before the
    // replacing below, which would otherwise remove the link and report a replacement by itself.
    for (const ScriptGraphEdgeItem *edge : edges) {
        const ScriptGraphLink &l = edge->link();
        if (l.fromNode == from->nodeId() && l.fromPort == output.name && l.toNode == to->nodeId() && l.toPort == input.name)
            return;
    }

    const bool flow = output.pinKind == ScriptGraphPinKind::Flow;
    // An input takes one link, except that flow links may gather at an End node. A flow output
    // leads to one place, while a value output may feed many inputs.
    const bool intoEnd = flow && to->kind() == scriptnode::End;
    QStringList notes;
    QList<ScriptGraphEdgeItem *> replaced;
    for (ScriptGraphEdgeItem *edge : edges) {
        const ScriptGraphLink &l = edge->link();
        // With A.out to B.in and C.out to D.in in place, linking A.out to D.in removes both: the
        // second holds the input, the first holds the output. Were D an End node, the link from C
        // would stay. The else keeps a link that matches both tests from being listed twice.
        if (!intoEnd && l.toNode == to->nodeId() && l.toPort == input.name) {
            const QString other = edge->fromItem() ? scriptGraphNodeTypeLabel(edge->fromItem()->kind()) : QString();
            notes << tr("%1.%2 already had a link from %3; replaced it.")
                         .arg(scriptGraphNodeTypeLabel(to->kind()), input.name, other);
            replaced << edge;
        } else if (flow && l.fromNode == from->nodeId() && l.fromPort == output.name) {
            const QString other = edge->toItem() ? scriptGraphNodeTypeLabel(edge->toItem()->kind()) : QString();
            notes << tr("%1.%2 already led to %3; replaced it.")
                         .arg(scriptGraphNodeTypeLabel(from->kind()), output.name, other);
            replaced << edge;
        }
    }
    for (ScriptGraphEdgeItem *edge : std::as_const(replaced))
        removeItem(edge);
    qDeleteAll(replaced);

    addItem(new ScriptGraphEdgeItem(ScriptGraphLink{freshUuid(), from->nodeId(), output.name, to->nodeId(), input.name, {}},
                                    from, to));
    if (!notes.isEmpty())
        emit linkNotice(notes.join(QLatin1Char(' ')));
    // Sent once, after both the removal and the adding, so a listener sees the replacement as a
    // single change.
    emit graphChanged();
}

} // namespace ostrel::tessan

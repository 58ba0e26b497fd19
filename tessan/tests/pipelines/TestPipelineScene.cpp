// The pipeline graph scene with real mouse events on a view: loading and reading
// back records (stacked cards fanned out, dangling links dropped, positions no
// scene can hold put at the origin), the link rules with their notices, and
// duplicate, delete and move as one change each.
#include "PipelineTestSupport.h"
#include "TessanTestRegistry.h"

#include <QGraphicsLineItem>
#include <QMenu>
#include <QSignalSpy>
#include <cmath>
#include <memory>

namespace pipelinescene {

using namespace pipelinetest;

namespace {

// Goes through the item the scene holds for the id, so the id must belong to a loaded node: the
// pointer is used unchecked.
QPointF nodePos(const PipelineScene &scene, const QString &id)
{
    return scene.nodeItem(id)->pos();
}

} // namespace

// Tests about records and selection use a bare scene; those that need mouse or key events use a
// GraphView, which holds a scene and a view on it. Each test builds its own, so no state passes
// between them.
class TestPipelineScene : public QObject
{
    Q_OBJECT

private slots:
    void loadFansOutStackedCards_data()
    {
        QTest::addColumn<QJsonArray>("nodes");
        QTest::addColumn<QList<QPointF>>("placed");
        // Both positions round to (100, 100), so they count as stacked. The earlier card moves by
        // 28 both ways to (128, 128), while the last keeps its exact, unrounded place.
        QTest::newRow("same rounded spot") << QJsonArray{node("a", "log", 100, 100), node("b", "log", 100.4, 99.6)}
                                           << QList<QPointF>{{128, 128}, {100.4, 99.6}};
        // The shift grows with the number of cards stacked later: two steps of 28 give 56 for a,
        // one gives 28 for b, and c stays at the origin.
        QTest::newRow("three at the origin")
            << QJsonArray{node("a", "log", 0, 0), node("b", "log", 0, 0), node("c", "log", 0, 0)}
            << QList<QPointF>{{56, 56}, {28, 28}, {0, 0}};
    }

    void loadFansOutStackedCards()
    {
        QFETCH(QJsonArray, nodes);
        QFETCH(QList<QPointF>, placed);
        PipelineScene scene;
        QSignalSpy changed(&scene, &PipelineScene::pipelineChanged);
        scene.loadPipeline(record(nodes));
        // Reads the placement back through the record, which also shows that the nodes keep the
        // order they were loaded in.
        const AlarmPipeline back = scene.pipeline();
        QCOMPARE(back.nodes.size(), placed.size());
        for (int i = 0; i < placed.size(); ++i)
            QCOMPARE(QPointF(back.nodes.at(i).x, back.nodes.at(i).y), placed.at(i));
        // Moving cards apart on load must not mark a pipeline as edited that nobody touched.
        QCOMPARE(changed.count(), 0);
    }

    void unusablePositionsLoadAtTheOrigin_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        // One bad coordinate is enough: the y of 10 is valid, yet the card is expected at (0, 0),
        // not at (0, 10).
        QTest::newRow("infinite") << qInf() << 10.0;
        QTest::newRow("beyond a billion") << 10.0 << -2e9;
        QTest::newRow("not a number") << qQNaN() << qQNaN();
    }

    void unusablePositionsLoadAtTheOrigin()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        AlarmPipeline p = record({node("s", "start", 0, 0), node("a", "log", 300, 300)});
        // Set on the loaded struct and not in the JSON, since JSON numbers cannot express infinity
        // or NaN.
        p.nodes[0].x = x;
        p.nodes[0].y = y;
        PipelineScene scene;
        scene.loadPipeline(p);
        QCOMPARE(nodePos(scene, "s"), QPointF(0, 0));
        // Read back finite, and a stacked neighbour does not move because of it.
        const AlarmPipeline back = scene.pipeline();
        QVERIFY(std::isfinite(back.nodes.at(0).x) && std::isfinite(back.nodes.at(0).y));
        QCOMPARE(nodePos(scene, "a"), QPointF(300, 300));
        QVERIFY(!pipelineToJson(back).isEmpty());
    }

    void danglingLinksAreDroppedOthersKeepTheirIds()
    {
        PipelineScene scene;
        // l2 ends at "gone", which is not among the nodes, so it cannot be attached to a card. l1
        // must keep its stored id instead of getting a new one.
        scene.loadPipeline(record({node("s", "start", 0, 0), node("e", "end", 300, 0)},
                                  {link("l1", "s", "out", "e", "in"), link("l2", "s", "out", "gone", "in")}));
        const AlarmPipeline back = scene.pipeline();
        QCOMPARE(back.edges.size(), 1);
        QCOMPARE(back.edges.first().id, QStringLiteral("l1"));
    }

    void linkRules_data()
    {
        // An empty toNode means the button is released away from any pin, and an empty notice
        // means that none may be sent. The links column serves for the edge count and for the
        // number of changes.
        QTest::addColumn<QString>("fromNode");
        QTest::addColumn<QString>("fromPort");
        QTest::addColumn<QString>("toNode");
        QTest::addColumn<QString>("toPort");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("links");
        QTest::newRow("output to input") << "s" << "out" << "e" << "in" << "" << 1;
        QTest::newRow("released on empty canvas")
            << "s" << "out" << "" << "" << "Link cancelled: drop it on a pin of another node." << 0;
        // This drag also runs from an input to an output, but the self-link notice is the one
        // expected, so that rule comes before the one about direction.
        QTest::newRow("own other port") << "d" << "in" << "d" << "out" << "A node can't be linked to itself." << 0;
        QTest::newRow("input to input")
            << "e" << "in" << "d" << "in" << "Can't link two inputs: drag from an output to an input." << 0;
        QTest::newRow("output to output")
            << "s" << "out" << "d" << "out" << "Can't link two outputs: drag from an output to an input." << 0;
        // A link drawn backwards is refused with its own notice and is not turned round into s to
        // e.
        QTest::newRow("input to output") << "e" << "in" << "s" << "out" << "Drag from an output pin to an input pin." << 0;
    }

    void linkRules()
    {
        QFETCH(QString, fromNode);
        QFETCH(QString, fromPort);
        QFETCH(QString, toNode);
        QFETCH(QString, toPort);
        QFETCH(QString, notice);
        QFETCH(int, links);
        GraphView g;
        g.scene.loadPipeline(record({node("s", "start", 100, 100), node("d", "delay", 400, 300), node("e", "end", 700, 100)}));
        QSignalSpy changed(&g.scene, &PipelineScene::pipelineChanged);
        QSignalSpy notices(&g.scene, &PipelineScene::linkNotice);
        // (600, 600) stands for the empty canvas in the row without a target node.
        const QPointF target = toNode.isEmpty() ? QPointF(600, 600) : g.port(toNode, toPort);
        const QPointF before = nodePos(g.scene, fromNode);
        g.drag(g.port(fromNode, fromPort), target);
        QCOMPARE(g.scene.edgeItems().size(), links);
        // A refused drag must not report a change, so the count is 0 or 1 along with the links.
        QCOMPARE(changed.count(), links);
        QCOMPARE(notices.isEmpty() ? QString() : notices.first().first().toString(), notice);
        // A press on a port starts a link, never a drag or a selection.
        QCOMPARE(nodePos(g.scene, fromNode), before);
        QVERIFY(g.scene.selectedItems().isEmpty());
        QVERIFY(!g.scene.isLinking());
        if (links == 1) {
            // The same link again adds nothing and says nothing.
            g.drag(g.port(fromNode, fromPort), target);
            QCOMPARE(g.scene.edgeItems().size(), 1);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(notices.count(), 0);
        }
    }

    void aOneLinkInputIsReplacedTheSharedInputIsNot()
    {
        GraphView g;
        g.scene.loadPipeline(record({node("s", "start", 100, 100), node("x", "expression", 100, 400),
                                     node("d", "delay", 500, 250)}));
        QSignalSpy notices(&g.scene, &PipelineScene::linkNotice);
        // A delay's "duration" input takes a single link, while its "in" input can be shared. Both
        // are filled twice, from the same two nodes, to show the difference.
        g.drag(g.port("s", "out"), g.port("d", "duration"));
        g.drag(g.port("x", "true"), g.port("d", "duration"));
        QCOMPARE(g.scene.edgeItems().size(), 1);
        // The newer link wins: the one from s is gone, and the notice names Start as the source
        // that was replaced.
        QCOMPARE(g.scene.edgeItems().first()->link().fromNode, QStringLiteral("x"));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Delay.duration already had a link from Start; replaced it."));
        g.drag(g.port("s", "out"), g.port("d", "in"));
        g.drag(g.port("x", "false"), g.port("d", "in"));
        // One link on "duration" plus two on "in". The notice count stays at 1, because the shared
        // input replaces nothing.
        QCOMPARE(g.scene.edgeItems().size(), 3);
        QCOMPARE(notices.count(), 1);

        // The replaced link has left its cards; the others follow every card that moves.
        for (PipelineNodeItem *n : g.scene.nodeItems())
            n->moveBy(37, 53);
        // Every card has just moved by (37, 53), so a link that missed an update at either end
        // would now be off its pin.
        for (const PipelineEdgeItem *edge : g.scene.edgeItems()) {
            // Element 0 is the starting point. A cubic curve adds three more elements, two control
            // points and then its end, which makes element 3 the place where the curve arrives.
            const QPainterPath path = edge->path();
            QCOMPARE(QPointF(path.elementAt(0)), edge->fromItem()->portScenePos(edge->link().fromPort));
            // The curve ends at the input; the arrow barbs follow.
            QCOMPARE(QPointF(path.elementAt(3)), edge->toItem()->portScenePos(edge->link().toPort));
        }
    }

    void duplicateCopiesSelectedNodesAndTheLinksAmongThem()
    {
        PipelineScene scene;
        scene.loadPipeline(record({node("s", "start", 0, 0), node("l", "log", 300, 0), node("e", "end", 600, 0)},
                                  {link("a", "s", "out", "l", "in"), link("b", "l", "out", "e", "in")}));
        QSignalSpy changed(&scene, &PipelineScene::pipelineChanged);
        // A selected link alone gives nothing to duplicate: the result is 0 and no change is
        // reported.
        scene.edgeItems().at(1)->setSelected(true);
        QCOMPARE(scene.duplicateSelection(), 0);
        QCOMPARE(changed.count(), 0);

        scene.clearSelection();
        scene.nodeItem("s")->setSelected(true);
        scene.nodeItem("l")->setSelected(true);
        // The return value counts the copied nodes and leaves out the link copied with them.
        QCOMPARE(scene.duplicateSelection(), 2);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(scene.nodeItems().size(), 5);
        // Link a has both ends in the selection and is copied; b leads to e, which is not
        // selected, and is not. Two links plus one copy make three.
        QCOMPARE(scene.edgeItems().size(), 3);
        const PipelineEdgeItem *copy = scene.edgeItems().last();
        // Copies sit 40 to the right of and 40 below their originals: (0, 0) gives (40, 40), and
        // (300, 0) gives (340, 40).
        QCOMPARE(copy->fromItem()->pos(), QPointF(40, 40));
        QCOMPARE(copy->toItem()->pos(), QPointF(340, 40));
        // The copies take over the selection, so a move or delete that follows acts on them and
        // not on the originals.
        QVERIFY(copy->fromItem()->isSelected() && copy->toItem()->isSelected());
        QVERIFY(!scene.nodeItem("s")->isSelected() && !scene.nodeItem("l")->isSelected());
        // Link and node copies need fresh ids, because nodes are looked up and links are stored by
        // id.
        QVERIFY(copy->link().id != QLatin1String("a") && copy->fromItem()->nodeId() != QLatin1String("s"));
    }

    // A kind the designer does not know is shown as Log; its copy went back as a Log node, so the
    // pipeline logged where it had run the node copied. The copy keeps the kind, and nothing else
    // of the original's stored form.
    void aCopyKeepsAKindTheDesignerDoesNotKnow()
    {
        PipelineScene scene;
        QJsonObject filter = node("f", "filter", 0, 0, {{"rule", "x"}});
        // "owner" is a key outside the props. It must survive on the original and be absent from
        // the copy.
        filter.insert(QStringLiteral("owner"), QStringLiteral("ops"));
        scene.loadPipeline(record({filter, node("l", "log", 300, 0)}));
        scene.nodeItem("f")->setSelected(true);
        scene.nodeItem("l")->setSelected(true);
        QCOMPARE(scene.duplicateSelection(), 2);
        const QJsonArray nodes = pipelineToJson(scene.pipeline()).value(QStringLiteral("nodes")).toArray();
        QCOMPARE(nodes.size(), 4);
        // Compares the whole object, so the unknown kind and the extra key both have to come back
        // unchanged after the load.
        QCOMPARE(nodes.at(0).toObject(), filter);
        // The copies come in the selection's order, which the scene does not fix: either may be first.
        const bool filterFirst = nodes.at(2).toObject().value("props").toObject().contains(QStringLiteral("rule"));
        // The originals hold places 0 and 1, so the copies are at 2 and 3. The "rule" prop tells
        // the filter's copy apart without relying on the type, which is what is being tested.
        const QJsonObject copy = nodes.at(filterFirst ? 2 : 3).toObject();
        QCOMPARE(copy.value("type").toString(), QStringLiteral("filter"));
        QCOMPARE(copy.value("props").toObject(), (QJsonObject{{"rule", "x"}}));
        QVERIFY(!copy.contains(QStringLiteral("owner")));
        QCOMPARE(copy.value("x").toDouble(), 40.0);
        QVERIFY(copy.value("id").toString() != QLatin1String("f"));
        QCOMPARE(nodes.at(filterFirst ? 3 : 2).toObject().value("type").toString(), QStringLiteral("log"));
    }

    void deleteTakesTheLinksOfDeletedNodes()
    {
        GraphView g;
        g.scene.loadPipeline(record({node("s", "start", 0, 0), node("l", "log", 300, 0), node("e", "end", 600, 0)},
                                    {link("a", "s", "out", "l", "in"), link("b", "l", "out", "e", "in")}));
        QSignalSpy changed(&g.scene, &PipelineScene::pipelineChanged);
        g.view.setFocus();
        // With nothing selected, Delete must not report a change.
        QTest::keyClick(g.view.viewport(), Qt::Key_Delete);
        QCOMPARE(changed.count(), 0);
        g.scene.nodeItem("l")->setSelected(true);
        QTest::keyClick(g.view.viewport(), Qt::Key_Delete);
        // The card and both its links go in one step, so one change is reported and not three.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(g.scene.nodeItems().size(), 2);
        // Both links touch l, one as its target and one as its source, so removing l leaves none
        // even though s and e remain.
        QVERIFY(g.scene.edgeItems().isEmpty());
        // The deleted links have left the cards that stay, which still move.
        for (PipelineNodeItem *n : g.scene.nodeItems())
            n->moveBy(10, 10);
        // Moving a card updates the links it knows, so a deleted link still known to s or e would
        // be reached here. The position itself is (600, 0) plus (10, 10).
        QCOMPARE(nodePos(g.scene, "e"), QPointF(610, 10));
    }

    // A key pressed while a link is dragged from the selected card: Escape drops the link and keeps
    // the selection, Delete takes the card and its link with it; no link is made and the dashed line goes.
    void aKeyEndsADraggedLink_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("nodesLeft");
        QTest::addColumn<bool>("stillSelected");
        QTest::newRow("escape") << int(Qt::Key_Escape) << 2 << true;
        QTest::newRow("delete") << int(Qt::Key_Delete) << 1 << false;
    }
    void aKeyEndsADraggedLink()
    {
        QFETCH(int, key);
        QFETCH(int, nodesLeft);
        QFETCH(bool, stillSelected);
        GraphView g;
        g.scene.loadPipeline(record({node("l", "log", 40, 40), node("e", "end", 400, 40)}));
        g.scene.nodeItem("l")->setSelected(true);
        g.view.setFocus();
        const QPoint to = g.at(g.port("e", "in"));
        // Press, move and release are sent separately, unlike in the other tests, so that the key
        // arrives while the button is still down.
        QTest::mousePress(g.view.viewport(), Qt::LeftButton, {}, g.at(g.port("l", "out")));
        QTest::keyClick(g.view.viewport(), Qt::Key(key));
        // The mouse goes on to a valid input after the key, a path that would make a link if the
        // drag were still alive.
        QTest::mouseMove(g.view.viewport(), to);
        QTest::mouseRelease(g.view.viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(g.scene.nodeItems().size(), nodesLeft);
        QVERIFY(g.scene.edgeItems().isEmpty());
        QCOMPARE(!g.scene.selectedItems().isEmpty(), stillSelected);
        // Looks for a visible plain line item anywhere in the scene, so the dashed line may be
        // either removed or just hidden.
        for (QGraphicsItem *item : g.scene.items())
            QVERIFY(item->type() != QGraphicsLineItem::Type || !item->isVisible());
    }

    void draggingSeveralNodesIsOneChangeAndLinksFollow()
    {
        GraphView g;
        g.scene.loadPipeline(record({node("s", "start", 100, 100), node("l", "log", 400, 100), node("e", "end", 700, 100)},
                                    {link("a", "s", "out", "l", "in"), link("b", "l", "out", "e", "in")}));
        for (PipelineNodeItem *n : g.scene.nodeItems())
            n->setSelected(true);
        QSignalSpy changed(&g.scene, &PipelineScene::pipelineChanged);
        // Taken before the drag, as a point in the scene, to compare the link's start with
        // afterwards.
        const QPointF startOfLink = g.scene.edgeItems().first()->path().elementAt(0);
        // The press lands on the body of the log card, 80 right of and 12 below its position,
        // clear of its pins; on a pin it would start a link. The drag covers (40, 100).
        g.drag(QPointF(480, 112), QPointF(520, 212));
        // Three cards move, but the drag counts as a single change.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(nodePos(g.scene, "s"), QPointF(140, 200));
        QCOMPARE(nodePos(g.scene, "e"), QPointF(740, 200));
        // The first link starts at s, which was moved through the selection and not grabbed
        // itself, and its start must shift by the same (40, 100).
        QCOMPARE(QPointF(g.scene.edgeItems().first()->path().elementAt(0)), startOfLink + QPointF(40, 100));
    }

    void addNodeStartsWithTheKindsProps()
    {
        PipelineScene scene;
        QSignalSpy changed(&scene, &PipelineScene::pipelineChanged);
        const PipelineNodeItem *hook = scene.addNode(PipelineNodeType::Webhook, QPointF(10, 20));
        // The method is filled in from the start, so a new webhook has one before its page is ever
        // edited. The URL is present but empty.
        QCOMPARE(hook->props(), (QJsonObject{{"url", ""}, {"method", "POST"}}));
        QCOMPARE(scene.addNode(PipelineNodeType::Start, QPointF())->props(), QJsonObject());
        // The default delay is stored as whole milliseconds, the same key that the property form
        // writes.
        QCOMPARE(scene.addNode(PipelineNodeType::Delay, QPointF())->props(), (QJsonObject{{"delayMs", 5000}}));
        // One change for each of the three adds. The first item is used again below, so later adds
        // must leave it in place.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(hook->nodeId().size(), 36);
    }

    // The link menu names a target by its summary, cut short: the cut keeps a letter outside the
    // basic plane whole.
    void linkMenuCutsATargetsSummaryOnACharacter()
    {
        PipelineScene scene;
        // The emoji takes two UTF-16 units, at indexes 38 and 39, right after the 38 x's. A cut by
        // plain unit count could fall between them and leave half a character.
        const QString message = QString(38, u'x') + QStringLiteral("\U0001F600 and more");
        scene.loadPipeline(record({node("s", "start", 0, 0), node("l", "log", 300, 0, {{"message", message}})}));
        // The menu is built for the selected node, so the selection has to come first.
        scene.nodeItem(QStringLiteral("s"))->setSelected(true);
        // No parent is given, so the unique_ptr has to own the menu and delete it.
        std::unique_ptr<QMenu> menu(scene.selectedNodeMenu(nullptr));
        QVERIFY(menu);
        // The submenu's object name ends in the port it links from, here the start node's "out".
        const auto *targets = menu->findChild<QMenu *>(QStringLiteral("pipelineLinkMenu_out"));
        // The log node is the one entry: the start node is not offered as a target for itself.
        QVERIFY(targets && targets->actions().size() == 1);
        // The label is the kind, a separator and the summary. The emoji is dropped whole, so the
        // ellipsis (U+2026) follows the 38th x directly.
        QCOMPARE(targets->actions().constFirst()->text(), QStringLiteral("Log · ") + QString(38, u'x') + QChar(0x2026));
    }
};

TESSAN_TEST(TestPipelineScene)

} // namespace pipelinescene
#include "TestPipelineScene.moc"

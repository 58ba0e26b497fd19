// The node-graph script scene with real mouse events: pins and sizes of the kinds,
// loading (stacked nodes spread, dangling links dropped), the link rules with their
// notices and replacements, and delete and move as one change each.
#include "ScriptGraphTestSupport.h"
#include "TessanTestRegistry.h"

#include <QGraphicsLineItem>
#include <QMenu>
#include <QSignalSpy>

#include <limits>
#include <memory>

namespace scriptgraphscene {

using namespace scriptgraphtest;

// Runs a script graph scene through real input and checks what comes back out. Graphs are built as
// JSON or structs and loaded into the scene; mouse and key events then go through the view, and
// results are read from scene.graph(), the items and signal spies on graphChanged and linkNotice.
// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row. Each
// test makes its own scene or item, so no state passes between them. Where a spy counts the effect
// of a drag, it is created after loadGraph.
class TestScriptGraphScene : public QObject
{
    Q_OBJECT

private slots:
    // Pins are listed in the order the item returns them, inputs before outputs. The heights fit
    // one row per pin on the fuller side, 64 for the first row and 22 for each further one: write
    // tag has two inputs and one output, so 64 + 22 = 86, and map range has five inputs, so 64 + 4
    // * 22 = 152.
    void pinsAndHeights_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<double>("height");
        QTest::newRow("start") << "start" << QStringList{"out"} << 64.0;
        QTest::newRow("end") << "end" << QStringList{"in"} << 64.0;
        QTest::newRow("write tag") << "write-tag" << QStringList{"in", "value", "out"} << 86.0;
        QTest::newRow("if") << "if" << QStringList{"in", "condition", "true", "false"} << 86.0;
        QTest::newRow("map range") << "map-range" << QStringList{"x", "inMin", "inMax", "outMin", "outMax", "out"} << 152.0;
        // Type keys are case-sensitive: "Start" is not "start", so it falls back to the pins and
        // height of a log node instead of failing to load.
        QTest::newRow("unknown reads as log") << "Start" << QStringList{"in", "out"} << 64.0;
    }

    // Builds the item straight from a parsed node, with no scene or view, so pins and height must
    // depend on the node's type alone.
    void pinsAndHeights()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, pins);
        QFETCH(double, height);
        const ScriptGraph g = scriptGraphFromJson(graphJson({node("n", qPrintable(type), 0, 0)}));
        ScriptGraphNodeItem item(g.nodes.first());
        QStringList names;
        for (const ScriptGraphPin &pin : item.pins())
            names << pin.name;
        QCOMPARE(names, pins);
        QCOMPARE(item.bodyHeight(), height);
        // An issue on the node makes the body 16 taller on top of the height its pins call for, so
        // a start node goes from 64 to 80.
        item.setIssues({QStringLiteral("x")}, false, true);
        QCOMPARE(item.bodyHeight(), height + 16);
    }

    // Three nodes share the origin. The last one keeps its place and the earlier ones step away by
    // 28 in both directions, so they read back as 56, 28 and 0 while their order in the list stays
    // the same.
    void loadSpreadsStackedNodesAndDropsDanglingLinks()
    {
        ScriptGraphScene scene;
        // Connected before loadGraph, so that it would catch a change reported by the load itself.
        // Neither spreading nodes nor dropping a link counts as an edit.
        QSignalSpy changed(&scene, &ScriptGraphScene::graphChanged);
        scene.loadGraph(scriptGraphFromJson(graphJson(
            {node("a", "log", 0, 0), node("b", "log", 0, 0), node("c", "log", 0, 0)},
            {link("l1", "a", "out", "b", "in"), link("l2", "b", "out", "gone", "in")})));
        const ScriptGraph back = scene.graph();
        QCOMPARE(back.nodes.size(), 3);
        QCOMPARE(QPointF(back.nodes.at(0).x, back.nodes.at(0).y), QPointF(56, 56));
        QCOMPARE(QPointF(back.nodes.at(1).x, back.nodes.at(1).y), QPointF(28, 28));
        QCOMPARE(QPointF(back.nodes.at(2).x, back.nodes.at(2).y), QPointF(0, 0));
        // Link l2 names a node that isn't in the graph and goes; l1 has both its ends and keeps
        // its id.
        QCOMPARE(back.edges.size(), 1);
        QCOMPARE(back.edges.first().id, QStringLiteral("l1"));
        QCOMPARE(changed.count(), 0);
    }

    // A scene holds no such place, so the node starts at the origin; the rest keep theirs.
    void unusablePositionsLoadAtTheOrigin_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QPointF>("loaded");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // One bad coordinate discards both: the good 40 in the other one is not kept, and the node
        // lands on (0, 0).
        QTest::newRow("x not a number") << nan << 40.0 << QPointF(0, 0);
        QTest::newRow("y infinite") << 40.0 << -inf << QPointF(0, 0);
        QTest::newRow("x beyond 1e9") << 1e9 + 1 << 40.0 << QPointF(0, 0);
        QTest::newRow("y beyond -1e9") << 40.0 << -2e9 << QPointF(0, 0);
        // The limit is inclusive on both sides: 1e9 and -1e9 are kept as they are, while 1e9 + 1,
        // which a double holds exactly, is already too far.
        QTest::newRow("at the limit") << 1e9 << -1e9 << QPointF(1e9, -1e9);
        QTest::newRow("ordinary") << 12.5 << -40.0 << QPointF(12.5, -40);
    }

    void unusablePositionsLoadAtTheOrigin()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QPointF, loaded);
        // The graph is filled in by hand because JSON has no way to write a NaN or an infinity, so
        // going through graphJson would lose the values under test.
        ScriptGraph graph;
        ScriptGraphNode odd;
        odd.id = QStringLiteral("odd");
        odd.x = x;
        odd.y = y;
        ScriptGraphNode other;
        other.id = QStringLiteral("other");
        other.x = 300;
        other.y = 200;
        graph.nodes = {odd, other};
        ScriptGraphScene scene;
        scene.loadGraph(graph);
        const ScriptGraph back = scene.graph();
        QCOMPARE(back.nodes.size(), 2);
        QCOMPARE(QPointF(back.nodes.at(0).x, back.nodes.at(0).y), loaded);
        QCOMPARE(QPointF(back.nodes.at(1).x, back.nodes.at(1).y), QPointF(300, 200));
        // The item on the canvas has to agree with the graph read back, not just the stored
        // numbers.
        QCOMPARE(scene.nodeItems().first()->pos(), loaded);
    }

    // Each row breaks one rule and gives the exact text shown for it. "Own input" goes from an
    // output to an input of matching kind, so nothing but the shared node can refuse it; "flow to
    // value" likewise has the right directions and differs in kind alone.
    void refusedLinks_data()
    {
        QTest::addColumn<QString>("fromNode");
        QTest::addColumn<QString>("fromPin");
        QTest::addColumn<QString>("toNode");
        QTest::addColumn<QString>("toPin");
        QTest::addColumn<QString>("message");
        QTest::newRow("own input") << "log" << "out" << "log" << "in" << "A node can't be linked to itself.";
        QTest::newRow("two inputs") << "log" << "in" << "write" << "in"
                                    << "Can't link two inputs: drag from an output to an input.";
        QTest::newRow("two outputs") << "log" << "out" << "start" << "out"
                                     << "Can't link two outputs: drag from an output to an input.";
        QTest::newRow("flow to value") << "delay" << "out" << "write" << "value"
                                       << "Flow pins link to flow pins and value pins to value pins; these two are "
                                          "different kinds.";
    }

    // A refused drag must give exactly one notice, report no change and leave the graph without
    // links. The four nodes stand apart so that each drag starts and ends on the pin it names.
    void refusedLinks()
    {
        QFETCH(QString, fromNode);
        QFETCH(QString, fromPin);
        QFETCH(QString, toNode);
        QFETCH(QString, toPin);
        QFETCH(QString, message);
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson({node("start", "start", 40, 40), node("log", "log", 300, 40),
                                                         node("write", "write-tag", 600, 40),
                                                         node("delay", "delay", 300, 300)})));
        QSignalSpy notices(&v.scene, &ScriptGraphScene::linkNotice);
        QSignalSpy changed(&v.scene, &ScriptGraphScene::graphChanged);
        v.drag(v.pin(fromNode, fromPin), v.pin(toNode, toPin));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), message);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(v.scene.graph().edges.size(), 0);
    }

    // The drop point (700, 500) is well clear of the single node at (40, 40), so the release hits
    // no pin. Giving up a link this way is still told to the user.
    void dropOnEmptyCanvasCancels()
    {
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson({node("start", "start", 40, 40)})));
        QSignalSpy notices(&v.scene, &ScriptGraphScene::linkNotice);
        v.drag(v.pin("start", "out"), QPointF(700, 500));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Link cancelled: drop it on a pin of another node."));
    }

    // A link can be drawn from either end, but it is stored from output to input, so the drag from
    // log.in to start.out reads back as start.out to log.in.
    void inputToOutputDragIsOrientedAndRepeatChangesNothing()
    {
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson({node("start", "start", 40, 40), node("log", "log", 300, 40)})));
        QSignalSpy changed(&v.scene, &ScriptGraphScene::graphChanged);
        v.drag(v.pin("log", "in"), v.pin("start", "out"));
        QCOMPARE(changed.count(), 1);
        // value(0) gives a default link if the list is empty, so a drag that made nothing fails
        // the comparison below instead of reading out of range.
        const ScriptGraphLink l = v.scene.graph().edges.value(0);
        QCOMPARE(QStringList({l.fromNode, l.fromPort, l.toNode, l.toPort}), QStringList({"start", "out", "log", "in"}));
        QSignalSpy notices(&v.scene, &ScriptGraphScene::linkNotice);
        // Drawing the same link again, now in the other direction, is neither an edit nor a
        // replacement: the change count stays at 1 and no notice appears.
        v.drag(v.pin("start", "out"), v.pin("log", "in"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(notices.count(), 0);
    }

    // A value input and a flow output each hold one link, so a new one pushes out the old. The
    // notice names the pin that was taken and the node at the other end of the old link.
    void replacingLinksSayWhatTheyReplaced()
    {
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(
            graphJson({node("start", "start", 40, 40), node("log", "log", 300, 40), node("write", "write-tag", 600, 40),
                       node("c1", "constant", 300, 250), node("c2", "constant", 300, 450)},
                      {link("l1", "start", "out", "log", "in"), link("l2", "c1", "out", "write", "value")})));
        QSignalSpy notices(&v.scene, &ScriptGraphScene::linkNotice);
        QSignalSpy changed(&v.scene, &ScriptGraphScene::graphChanged);
        v.drag(v.pin("c2", "out"), v.pin("write", "value"));
        QCOMPARE(notices.count(), 1);
        // takeFirst empties the spy again, so the next takeFirst reads the notice of the second
        // drag.
        QCOMPARE(notices.takeFirst().first().toString(),
                 QStringLiteral("Write tag.value already had a link from Constant; replaced it."));
        // Start's one flow output moves to Write tag; Write tag's flow input was free.
        v.drag(v.pin("start", "out"), v.pin("write", "in"));
        QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("Start.out already led to Log; replaced it."));
        // Two drags, two changes: taking out the old link and putting in the new one is reported
        // as one edit. The link count stays at 2 because both old links were replaced.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(v.scene.graph().edges.size(), 2);
        // A value output feeds any number of inputs; a boolean output into a number input is fine.
        v.scene.loadGraph(scriptGraphFromJson(graphJson(
            {node("g", "greater", 40, 40), node("add", "add", 400, 40), node("add2", "add", 400, 300)})));
        // loadGraph replaces the earlier graph, so the count of 2 below covers just these two
        // drags from the same output.
        v.drag(v.pin("g", "out"), v.pin("add", "a"));
        v.drag(v.pin("g", "out"), v.pin("add2", "a"));
        QCOMPARE(v.scene.graph().edges.size(), 2);
    }

    // A flow input accepts several links, unlike a value input. Both outputs of the if node reach
    // the same pin, and since nothing is replaced, no notice is given.
    void bothBranchesMayEndInOneEnd()
    {
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson({node("if", "if", 40, 40), node("end", "end", 400, 40)})));
        QSignalSpy notices(&v.scene, &ScriptGraphScene::linkNotice);
        v.drag(v.pin("if", "true"), v.pin("end", "in"));
        v.drag(v.pin("if", "false"), v.pin("end", "in"));
        QCOMPARE(v.scene.graph().edges.size(), 2);
        QCOMPARE(notices.count(), 0);
    }

    // The change count runs through the whole test: 1 after the drag, still 1 after Delete with
    // nothing selected, and 2 after the log node goes together with both its links.
    void deleteTakesLinksAlongAndMoveIsOneChange()
    {
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson(
            {node("start", "start", 40, 40), node("log", "log", 300, 40), node("end", "end", 600, 40)},
            {link("l1", "start", "out", "log", "in"), link("l2", "log", "out", "end", "in")})));
        QSignalSpy changed(&v.scene, &ScriptGraphScene::graphChanged);
        // Dragging a card by its header moves it; its links follow.
        const QPointF header = v.scene.nodeItem("end")->mapToScene(QPointF(80, 14));
        // The card starts at (600, 40), so a drag by (60, 120) must leave it at (660, 160), with
        // one change reported for the whole move.
        v.drag(header, header + QPointF(60, 120));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(v.scene.nodeItem("end")->pos(), QPointF(660, 160));
        v.scene.clearSelection();
        QTest::keyClick(v.view.viewport(), Qt::Key_Delete);
        QCOMPARE(changed.count(), 1);
        v.scene.nodeItem("log")->setSelected(true);
        v.view.setFocus();
        QTest::keyClick(v.view.viewport(), Qt::Key_Delete);
        QCOMPARE(changed.count(), 2);
        const ScriptGraph back = v.scene.graph();
        QCOMPARE(back.nodes.size(), 2);
        // The log node sat in the middle of the chain, so l1 and l2 both lose an end and neither
        // may stay behind.
        QCOMPARE(back.edges.size(), 0);
    }

    // Each link follows the nodes at its ends, whether it was loaded, drawn or put in place of
    // another; a link deleted or replaced is gone from its nodes, which still move.
    void linksFollowTheirNodes()
    {
        // The three links left after the drags cover the three origins: l1 was loaded, log to end
        // is drawn, and c2 to w.value takes the place of the loaded v1.
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson(
            {node("start", "start", 40, 40), node("log", "log", 300, 40), node("end", "end", 600, 40),
             node("c1", "constant", 40, 300), node("c2", "constant", 40, 500), node("w", "write-tag", 600, 300)},
            {link("l1", "start", "out", "log", "in"), link("v1", "c1", "out", "w", "value")})));
        v.drag(v.pin("log", "out"), v.pin("end", "in"));
        v.drag(v.pin("c2", "out"), v.pin("w", "value"));
        // The count matters to the check that follows, which looks at whatever links it finds and
        // would also pass with none.
        QCOMPARE(v.scene.graph().edges.size(), 3);
        const auto follows = [&v] {
            for (QGraphicsItem *item : v.scene.items()) {
                // The scene hands back items of every kind; testing the type first is what makes
                // the static_cast below valid.
                if (item->type() != ScriptGraphEdgeItem::Type)
                    continue;
                const auto *edge = static_cast<ScriptGraphEdgeItem *>(item);
                const QPainterPath path = edge->path();
                // Element 0 is where the path starts. A cubic curve then adds three elements, two
                // control points and its end point, which puts the end at index 3.
                QCOMPARE(QPointF(path.elementAt(0)), edge->fromItem()->pinScenePos(edge->link().fromPort));
                // The curve ends at the input; the arrow barbs follow.
                QCOMPARE(QPointF(path.elementAt(3)), edge->toItem()->pinScenePos(edge->link().toPort));
            }
        };
        // Moves every node, so both ends of each link shift and a path that was not rebuilt would
        // be off by (37, 53).
        for (const char *id : {"start", "log", "end", "c1", "c2", "w"})
            v.scene.nodeItem(QString::fromLatin1(id))->moveBy(37, 53);
        follows();

        v.scene.nodeItem("log")->setSelected(true);
        v.scene.deleteSelection();
        // Moves the remaining nodes once more, including start, end and c1, whose links are now
        // deleted or replaced. A node that still held on to such a link would be working with an
        // item that is gone.
        for (const char *id : {"start", "end", "c1", "c2", "w"})
            v.scene.nodeItem(QString::fromLatin1(id))->moveBy(-11, 19);
        follows();
        // Deleting log takes l1 and the drawn link to end with it, which leaves c2 to w.value.
        QCOMPARE(v.scene.graph().edges.size(), 1);
    }

    // A key pressed while a link is dragged from the selected node: Escape drops the link and keeps
    // the selection, Delete takes the node and its link with it; no link is made and the dashed line goes.
    void aKeyEndsADraggedLink_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("nodesLeft");
        QTest::addColumn<bool>("stillSelected");
        // nodesLeft counts from the two nodes loaded: Escape keeps both, and Delete removes the
        // selected one the link was being drawn from.
        QTest::newRow("escape") << int(Qt::Key_Escape) << 2 << true;
        QTest::newRow("delete") << int(Qt::Key_Delete) << 1 << false;
    }
    void aKeyEndsADraggedLink()
    {
        QFETCH(int, key);
        QFETCH(int, nodesLeft);
        QFETCH(bool, stillSelected);
        GraphView v;
        v.scene.loadGraph(scriptGraphFromJson(graphJson({node("a", "log", 40, 40), node("b", "log", 400, 40)})));
        v.scene.nodeItem("a")->setSelected(true);
        v.view.setFocus();
        const QPoint to = v.at(v.pin("b", "in"));
        // The press on the output pin starts the link and the key arrives while the button is
        // still down. The move and release then go to b's input, where a drag still in progress
        // would have made a link.
        QTest::mousePress(v.view.viewport(), Qt::LeftButton, {}, v.at(v.pin("a", "out")));
        QTest::keyClick(v.view.viewport(), Qt::Key(key));
        QTest::mouseMove(v.view.viewport(), to);
        QTest::mouseRelease(v.view.viewport(), Qt::LeftButton, {}, to);
        const ScriptGraph back = v.scene.graph();
        QCOMPARE(back.nodes.size(), nodesLeft);
        QCOMPARE(back.edges.size(), 0);
        // Escape must end the drag without also clearing the selection. After Delete the selected
        // node is gone, and b must not have become selected by the release.
        QCOMPARE(!v.scene.selectedItems().isEmpty(), stillSelected);
        // The dashed line may stay in the scene as an item as long as it is hidden, so the check
        // is on visibility and not on the item being absent.
        for (QGraphicsItem *item : v.scene.items())
            QVERIFY(item->type() != QGraphicsLineItem::Type || !item->isVisible());
    }

    // A script summary that is too long keeps 19 UTF-16 units and adds an ellipsis: the code here
    // is cut after "print('a long line ", which is 19 long, while "print('nineteen!!')" is exactly
    // 19 and stays whole.
    void summariesAreCut()
    {
        const auto summary = [](const char *type, const QJsonObject &props) {
            return scriptGraphNodeSummary(scriptGraphNodeTypeFromKey(QString::fromLatin1(type)), props);
        };
        QCOMPARE(summary("random", {{"min", "0"}, {"max", "1"}}), QStringLiteral("0..1"));
        // The bounds are read as strings. Given as JSON numbers they come out empty, and just the
        // dots between them remain.
        QCOMPARE(summary("random", {{"min", 0}, {"max", 1}}), QStringLiteral(".."));
        QCOMPARE(summary("read-tag", {}), QStringLiteral("(no tag)"));
        QCOMPARE(summary("script", {{"code", "print('a long line of code')"}}), QStringLiteral("print('a long line \u2026"));
        QCOMPARE(summary("script", {{"code", "print('nineteen!!')"}}), QStringLiteral("print('nineteen!!')"));
        // A pair of UTF-16 units across the cut goes whole or not at all.
        const QString cut = QString(18, QLatin1Char('x'));
        // The text is 18 + 2 + 2 = 22 units long, and a cut at 19 would fall inside the pair. The
        // cut moves back to 18, so no lone half of a character is left before the ellipsis.
        QCOMPARE(summary("script", {{"code", cut + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("yy")}}),
                 cut + QChar(0x2026));
    }

    // The link menu names a target by its summary, cut short on a whole character.
    void linkMenuCutsATargetsSummaryOnACharacter()
    {
        ScriptGraphScene scene;
        // The pair takes the 39th and 40th units. A cut after 39 would split it, so 38 letters and
        // the ellipsis are expected.
        const QString message = QString(38, u'x') + QStringLiteral("\U0001F600 and more");
        scene.loadGraph(scriptGraphFromJson(graphJson({node("a", "log", 40, 40), node("b", "log", 400, 40, {{"message", message}})})));
        scene.nodeItem("a")->setSelected(true);
        // The menu is made with no parent, so this pointer has to own it. The submenu found below
        // is its child and lives only as long as it does.
        std::unique_ptr<QMenu> menu(scene.selectedNodeMenu(nullptr));
        QVERIFY(menu);
        // The submenu is looked up by object name, which ends in the name of the output pin the
        // link would start from.
        const auto *targets = menu->findChild<QMenu *>(QStringLiteral("scriptGraphLinkMenu_out"));
        QVERIFY(targets && !targets->actions().isEmpty());
        const QString text = targets->actions().constFirst()->text();
        // Checks just the end of the entry, from the separator on; what stands before it is left
        // open. A failure prints the whole text.
        QVERIFY2(text.endsWith(QStringLiteral(" · ") + QString(38, u'x') + QChar(0x2026)), qPrintable(text));
    }
};

// The class uses Q_OBJECT inside a source file, so the .moc include after the namespace has to
// stay, and its name must match this file's.
TESSAN_TEST(TestScriptGraphScene)

} // namespace scriptgraphscene
#include "TestScriptGraphScene.moc"

// The snapshot undo step: pushing changes nothing, undo and redo put the two graphs
// back, and only steps with the same non-empty key fold into one.
#include "TessanTestRegistry.h"

#include "graphtools/GraphSnapshotCommand.h"

#include <QJsonArray>
#include <QTest>
#include <QUndoStack>

namespace graphsnapshotcommand {

using ostrel::tessan::graphtools::GraphSnapshotCommand;

namespace {

// Graphs with different counts never compare equal, so the node count alone shows which snapshot
// was applied.
QJsonObject graphWith(int nodes)
{
    QJsonArray list;
    for (int i = 0; i < nodes; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("n%1").arg(i)}});
    return {{QStringLiteral("nodes"), list}};
}

} // namespace

class TestGraphSnapshotCommand : public QObject
{
    Q_OBJECT

private slots:
    void pushChangesNothingThenUndoAndRedoApplyBothGraphs()
    {
        // Declared before the stack, so it outlives the commands whose callback refers to it.
        QList<QJsonObject> applied;
        QUndoStack stack;
        stack.push(new GraphSnapshotCommand(QStringLiteral("Add node"), graphWith(1), graphWith(2),
                                            [&](const QJsonObject &g) { applied << g; }));
        // QUndoStack::push() calls redo() on the new command, so the command has to let that first
        // call pass without applying its graph. The explicit redo below is the one that counts.
        QVERIFY(applied.isEmpty());
        stack.undo();
        stack.redo();
        QCOMPARE(applied, (QList<QJsonObject>{graphWith(1), graphWith(2)}));
    }

    void emptyCallbackIsHarmless()
    {
        QUndoStack stack;
        stack.push(new GraphSnapshotCommand(QStringLiteral("Move node"), graphWith(1), graphWith(1), {}));
        stack.undo();
        stack.redo();
        // The undo took the index to 0 and the redo back to 1, so the step stays usable without a
        // callback, even with two equal graphs.
        QCOMPARE(stack.index(), 1);
    }

    void merging_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("steps");
        QTest::newRow("same key folds") << "prop:a" << "prop:a" << 1;
        QTest::newRow("other key stays apart") << "prop:a" << "prop:b" << 2;
        QTest::newRow("keys compare case-sensitively") << "prop:a" << "prop:A" << 2;
        QTest::newRow("empty keys never fold") << "" << "" << 2;
        QTest::newRow("keyed after unkeyed") << "" << "prop:a" << 2;
    }

    // QUndoStack offers a step for merging only when its id equals the previous one's and is not
    // -1. A step without a key reports -1 and so is never offered; keyed steps share one id, which
    // leaves the command itself to compare the keys.
    void merging()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, steps);
        QJsonObject shown;
        QUndoStack stack;
        const auto apply = [&](const QJsonObject &g) { shown = g; };
        stack.push(new GraphSnapshotCommand(QStringLiteral("Edit node"), graphWith(1), graphWith(2), apply, first));
        // The second step starts from the graph the first one ended with, as successive edits do.
        // If it folds, the stack deletes this command, so the first must have taken over its after
        // graph by then.
        stack.push(new GraphSnapshotCommand(QStringLiteral("Later"), graphWith(2), graphWith(3), apply, second));
        QCOMPARE(stack.count(), steps);
        QCOMPARE(static_cast<const GraphSnapshotCommand *>(stack.command(0))->id(), first.isEmpty() ? -1 : 26482);
        if (steps == 1) {
            // The folded step keeps its own text and first graph, and takes the last one's after.
            QCOMPARE(stack.undoText(), QStringLiteral("Edit node"));
            // A single undo goes from three nodes straight to one; the middle graph with two is no
            // longer a stop.
            stack.undo();
            QCOMPARE(shown, graphWith(1));
            stack.redo();
            QCOMPARE(shown, graphWith(3));
        }
    }
};

TESSAN_TEST(TestGraphSnapshotCommand)

} // namespace graphsnapshotcommand
#include "TestGraphSnapshotCommand.moc"

/*
 * Runs the undo commands for report layouts, screens, JSON components and forms through a real
 * QUndoStack and checks the state after push, undo and redo. QUndoStack::push calls the command's
 * redo at once, so the tests also pin down which commands change something on push and which only
 * record a change already made. Report commands reach their layout through a resolver, so the
 * layout can change or vanish between two steps. Merging depends on timestamps passed in by the
 * tests, so no test has to wait.
 */
#include "TessanTestRegistry.h"
#include "model/FakeCanvasDocument.h"

#include "model/FormSnapshotCommand.h"
#include "model/ReportLayoutCommands.h"
#include "model/ScreenEditCommands.h"

#include <QJsonObject>
#include <QUndoStack>
#include <QTest>

namespace undocommands {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// A report with one band, "detail", holding the shapes a, b and c. The resolver and the notifier
// capture this, so a fixture must not be copied or moved once commands hold them. The tests
// declare it before the stack, so the commands are destroyed first.
struct ReportFixture {
    ReportLayout layout;
    bool present = true;
    int notified = 0;
    // Setting present to false makes the resolver return null, as if the report had been closed,
    // while the layout stays readable for the test.
    ReportLayoutResolver resolver = [this]() { return present ? &layout : nullptr; };
    ReportChangeNotifier notify = [this]() { ++notified; };

    ReportFixture()
    {
        ReportBand detail;
        detail.id = QStringLiteral("detail");
        for (const char *id : {"a", "b", "c"}) {
            ReportShape s;
            s.id = QString::fromLatin1(id);
            detail.shapes << s;
        }
        layout.bands << detail;
    }
    // The reference points into the shape list, so fetch it anew after a command that adds or
    // removes shapes. Valid indexes are 0 to 2 at the start.
    ReportShape &shape(int i) { return layout.bands[0].shapes[i]; }
};

// A fixed start instead of the current time makes the gaps between commands exact; only
// differences from it matter.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'000'000);

} // namespace

// Each slot builds its own fixture or document and its own stack, so no history carries over from
// one test to the next.
class TestUndoCommands : public QObject
{
    Q_OBJECT
private slots:
    // The limit is inclusive: a gap of 200 ms still merges and 250 ms does not. The last row has a
    // gap of only 10 ms but moves another shape, so it stays a step of its own.
    void movesMergeWithin200ms_data()
    {
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<QString>("secondShape");
        QTest::addColumn<int>("steps");
        QTest::newRow("150 ms") << qint64(150) << "a" << 1;
        QTest::newRow("200 ms") << qint64(200) << "a" << 1;
        QTest::newRow("250 ms") << qint64(250) << "a" << 2;
        QTest::newRow("other shape") << qint64(10) << "b" << 2;
    }
    void movesMergeWithin200ms()
    {
        QFETCH(qint64, gap);
        QFETCH(QString, secondShape);
        QFETCH(int, steps);
        ReportFixture f;
        QUndoStack stack;
        // Both commands give (0, 0) as the old position. The stack takes ownership of each command
        // and may delete the second while merging it into the first.
        stack.push(new MoveShapeCommand(f.resolver, QStringLiteral("detail"), QStringLiteral("a"), 0, 0, 10, 10, f.notify, t0));
        stack.push(new MoveShapeCommand(f.resolver, QStringLiteral("detail"), secondShape, 0, 0, 20, 30, f.notify,
                                        t0.addMSecs(gap)));
        QCOMPARE(stack.count(), steps);
        stack.undo();
        // A merged step must go back to the position before the first move. With nothing left to
        // undo, the stack's undo text is empty; with two steps, the first move is still there and
        // gives its text.
        if (steps == 1)
            QCOMPARE(QPointF(f.shape(0).x, f.shape(0).y), QPointF(0, 0));
        QCOMPARE(stack.undoText(), steps == 1 ? QString() : QStringLiteral("Move shape"));
    }

    void longDragIsOneStep()
    {
        ReportFixture f;
        QUndoStack stack;
        // The moves are 180 ms apart, so the last comes 1620 ms after the first. They still fold
        // into one step because the gap is measured from the latest merged move, not from the
        // start of the drag.
        for (int i = 1; i <= 10; ++i)
            stack.push(new MoveShapeCommand(f.resolver, QStringLiteral("detail"), QStringLiteral("a"), i - 1, 0, i, 0, f.notify,
                                            t0.addMSecs(i * 180)));
        QCOMPARE(stack.count(), 1);
        QCOMPARE(f.shape(0).x, 10.0);
        // The merged command keeps the old x of the first move and the new x of the last, so one
        // undo goes from 10 back to 0.
        stack.undo();
        QCOMPARE(f.shape(0).x, 0.0);
    }

    void propertyEditsMergeWithin500ms()
    {
        ReportFixture f;
        QUndoStack stack;
        // The kind picks what is edited: the edits with 0 end up in the shape's properties, those
        // with 2 in its bindings.
        const auto edit = [&](const QString &key, int kind, QJsonValue before, QJsonValue after, qint64 at) {
            stack.push(new EditShapePropertyCommand(f.resolver, QStringLiteral("detail"), QStringLiteral("a"), key, kind,
                                                    before, after, f.notify, t0.addMSecs(at)));
        };
        // Edits at 0, 400 and 800 ms make one step: each is within 500 ms of the one before,
        // though the last is 800 ms after the first.
        edit(QStringLiteral("text"), 0, QJsonValue(QJsonValue::Undefined), QStringLiteral("H"), 0);
        edit(QStringLiteral("text"), 0, QStringLiteral("H"), QStringLiteral("He"), 400);
        edit(QStringLiteral("text"), 0, QStringLiteral("He"), QStringLiteral("Hey"), 800);
        QCOMPARE(stack.count(), 1);
        // Only 100 ms later and with the same key, but of another kind, so it must not merge with
        // the typed text.
        edit(QStringLiteral("text"), 2, QJsonValue(QJsonValue::Undefined), QStringLiteral("row.name"), 900);
        QCOMPARE(stack.count(), 2);
        QCOMPARE(stack.undoText(), QStringLiteral("Edit Shape Binding"));
        QCOMPARE(f.shape(0).bindings.value(QStringLiteral("text")).toString(), QStringLiteral("row.name"));
        // This comes 1100 ms after the last edit and so makes a third step. An empty binding
        // removes the key instead of storing an empty string.
        edit(QStringLiteral("text"), 2, QStringLiteral("row.name"), QStringLiteral(""), 2000);
        QVERIFY(!f.shape(0).bindings.contains(QStringLiteral("text")));
        // The three undos take back the cleared binding, the set binding and the typed text, in
        // that order.
        stack.undo();
        stack.undo();
        stack.undo();
        QVERIFY(!f.shape(0).properties.contains(QStringLiteral("text"))); // undefined before: removed, not null
        // This constructor takes strings and no kind. The key "_binding" writes the shape's own
        // binding field, not an entry in its bindings map.
        stack.push(new EditShapePropertyCommand(f.resolver, QStringLiteral("detail"), QStringLiteral("a"),
                                                QStringLiteral("_binding"), QString(), QStringLiteral("total"), f.notify, t0));
        QCOMPARE(f.shape(0).binding, QStringLiteral("total"));
    }

    void removeAddAndGroupLevels()
    {
        ReportFixture f;
        QUndoStack stack;
        stack.push(new RemoveShapeCommand(f.resolver, QStringLiteral("detail"), QStringLiteral("b"), f.notify));
        stack.push(new RemoveShapeCommand(f.resolver, QStringLiteral("detail"), QStringLiteral("c"), f.notify));
        f.layout.bands[0].shapes.removeFirst(); // changed elsewhere: the old index is now past the end
        // Shape c was taken from index 1 of [a, c] and b from index 1 of [a, b, c]. With a gone as
        // well the list is empty, so c goes in at 0, the nearest valid place, and then b at 1,
        // which gives [c, b].
        stack.undo();
        stack.undo();
        QCOMPARE(f.layout.bands[0].shapes.size(), 2);
        QCOMPARE(f.layout.bands[0].shapes.last().id, QStringLiteral("b"));

        ReportShape twin;
        twin.id = QStringLiteral("c");
        twin.x = 99;
        stack.push(new AddShapeCommand(f.resolver, QStringLiteral("detail"), twin, f.notify));
        // The copy in front has the same id and x as the added shape. If undo looked from the
        // front it would take this copy, and the first shape would no longer be the one with x 99.
        f.layout.bands[0].shapes.prepend(twin);
        stack.undo(); // removes the last of the two
        QCOMPARE(f.layout.bands[0].shapes.first().x, 99.0);

        const auto band = [](const char *id, const char *type) {
            ReportBand b;
            b.id = QString::fromLatin1(id);
            b.type = QString::fromLatin1(type);
            return b;
        };
        // The second level goes inside the first: h2 lands right before detail and f2 right after
        // it, so headers and footers nest like brackets.
        stack.push(new AddGroupLevelCommand(f.resolver, QStringLiteral("detail"), band("h1", "group-header"),
                                            band("f1", "group-footer"), f.notify));
        stack.push(new AddGroupLevelCommand(f.resolver, QStringLiteral("detail"), band("h2", "group-header"),
                                            band("f2", "group-footer"), f.notify));
        QStringList order;
        for (const ReportBand &b : f.layout.bands)
            order << b.id;
        QCOMPARE(order, (QStringList{"h1", "h2", "detail", "f2", "f1"}));
        QCOMPARE(stack.undoText(), QStringLiteral("Add Group Level"));
        // One undo takes out both bands of the level, header and footer, which brings five bands
        // down to three.
        stack.undo();
        QCOMPARE(f.layout.bands.size(), 3);

        // After the report is gone every command does nothing.
        f.present = false;
        // The stack still steps back and forward, but the commands get null from the resolver, so
        // they must neither touch the layout nor call the notifier.
        const int before = f.notified;
        stack.undo();
        stack.redo();
        QCOMPARE(f.notified, before);
    }

    void bandAndMarginCommands()
    {
        ReportFixture f;
        QUndoStack stack;
        // The numbers are the old height and then the new one; undo returns to the first.
        stack.push(new EditBandHeightCommand(f.resolver, QStringLiteral("detail"), 72, 100, f.notify));
        stack.push(new EditBandVisibilityCommand(f.resolver, QStringLiteral("detail"), true, false, f.notify));
        QCOMPARE(stack.undoText(), QStringLiteral("Hide band"));
        // In the list of margins the second value is the right one and the fourth the left one.
        // Four different values make a mixed-up order show.
        stack.push(new EditPageMarginCommand(f.resolver, {36, 36, 36, 36}, {10, 20, 30, 40}, f.notify));
        QCOMPARE(f.layout.marginRight, 20.0);
        QCOMPARE(f.layout.marginLeft, 40.0);
        QCOMPARE(f.layout.bands[0].height, 100.0);
        QVERIFY(!f.layout.bands[0].visible);
        while (stack.canUndo())
            stack.undo();
        QCOMPARE(f.layout.bands[0].height, 72.0);
        QVERIFY(f.layout.bands[0].visible);
        QCOMPARE(f.layout.marginLeft, 36.0);
    }

    void screenSnapshots()
    {
        FakeCanvasDocument doc;
        const QVariantMap before{{QStringLiteral("name"), QStringLiteral("Main")}, {QStringLiteral("v"), 1}};
        const QVariantMap after{{QStringLiteral("name"), QStringLiteral("Main")}, {QStringLiteral("v"), 2}};
        // The document already holds the new state when the command is pushed, as after an edit on
        // the canvas. The redo that push triggers must therefore write nothing, hence the count of
        // 0 below.
        doc.addScreen(after);
        QUndoStack stack;
        stack.push(new CanvasScreenEditCommand(&doc, QStringLiteral("Main"), before, after));
        QCOMPARE(doc.undoFreeUpserts, 0);
        QCOMPARE(stack.undoText(), QStringLiteral("Edit \"Main\""));
        stack.undo();
        QCOMPARE(doc.screen(QStringLiteral("Main")).value(QStringLiteral("v")).toInt(), 1);
        stack.redo();
        QCOMPARE(doc.screen(QStringLiteral("Main")).value(QStringLiteral("v")).toInt(), 2);
        // One write for the undo and one for the redo; the push added none.
        QCOMPARE(doc.undoFreeUpserts, 2);
        // A canvas edit waits for Ctrl+S, and so do its undo and redo; one saved at once (a paste)
        // is saved at each of them too.
        QCOMPARE(doc.saves, 0);
        // The states are swapped here, so v goes from 2 back to 1. The pointer is kept only to set
        // the flag before the push, since the stack owns the command afterwards.
        auto *pasted = new CanvasScreenEditCommand(&doc, QStringLiteral("Main"), after, before);
        pasted->setSavesAtOnce(true);
        stack.push(pasted);
        // The flag does not make the push itself save; only the undo and the redo that follow do,
        // one save each.
        QCOMPARE(doc.saves, 0);
        stack.undo();
        QCOMPARE(doc.saves, 1);
        stack.redo();
        QCOMPARE(doc.saves, 2);
        QCOMPARE(doc.screen(QStringLiteral("Main")).value(QStringLiteral("v")).toInt(), 1);

        QVariantMap applied;
        // Unlike the screen command, this one applies its new state on push, so the callback has
        // run before the next line.
        stack.push(new EditJsonComponentCommand(QStringLiteral("Edit label"), before, after,
                                                [&applied](const QVariantMap &c) { applied = c; }));
        QCOMPARE(applied, after);
        stack.undo();
        QCOMPARE(applied, before);
    }

    void componentUpdates()
    {
        const auto component = [](const char *id, QVariantMap extra = {}) {
            extra.insert(QStringLiteral("id"), QString::fromLatin1(id));
            return extra;
        };
        // Two components share the id "dup", one inside a and one beside it, to show which of them
        // an update by id reaches.
        QVariantMap root = component("root", {{QStringLiteral("children"),
                                               QVariantList{component("a", {{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2},
                                                                             {QStringLiteral("bindings"), QVariantMap{{QStringLiteral("t"), 1}}},
                                                                             {QStringLiteral("events"), QVariantMap{{QStringLiteral("onClick"), 1}}},
                                                                             {QStringLiteral("children"), QVariantList{component("dup")}}}),
                                                            component("dup")}}});
        // Covers each way a key can go: x is replaced, props and style are new, and the empty
        // bindings map removes the key. What the update does not name, y and events, has to stay.
        const QVariantMap update{{QStringLiteral("x"), 50},
                                 {QStringLiteral("props"), QVariantMap{{QStringLiteral("text"), QStringLiteral("hi")}}},
                                 {QStringLiteral("bindings"), QVariantMap()},
                                 {QStringLiteral("style"), QVariantMap{{QStringLiteral("color"), QStringLiteral("red")}}}};
        QVERIFY(applyComponentUpdate(root, QStringLiteral("a"), update));
        // Nested QVariantMaps are values, so a has to be read out of root again after the update;
        // a copy taken earlier would not show it.
        const QVariantMap a = root.value(QStringLiteral("children")).toList().at(0).toMap();
        QCOMPARE(a.value(QStringLiteral("x")).toInt(), 50);
        QCOMPARE(a.value(QStringLiteral("y")).toInt(), 2);
        QVERIFY(!a.contains(QStringLiteral("bindings")));
        QCOMPARE(a.value(QStringLiteral("style")).toMap().value(QStringLiteral("color")).toString(), QStringLiteral("red"));
        QVERIFY(a.contains(QStringLiteral("events")));

        // Only one component is updated per call. The search goes down into a before it looks at
        // a's sibling, so the second child of root gets no x.
        QVERIFY(applyComponentUpdate(root, QStringLiteral("dup"), update));
        QVERIFY(!root.value(QStringLiteral("children")).toList().at(1).toMap().contains(QStringLiteral("x")));
        const QVariantMap before = root;
        // An unknown id returns false and must leave the tree exactly as it was.
        QVERIFY(!applyComponentUpdate(root, QStringLiteral("nowhere"), update));
        QCOMPARE(root, before);
    }

    // Typing in one field folds into one step; typed and taken back leaves none.
    void formTypingFoldsIntoOneStep()
    {
        QList<QJsonObject> applied;
        const auto text = [](const char *sql) { return QJsonObject{{QStringLiteral("sql"), QString::fromLatin1(sql)}}; };
        // The last argument decides what may fold: two edits in a row with the same key count as
        // typing in one field.
        const auto push = [&](QUndoStack &stack, const char *from, const char *to, const QString &key) {
            stack.push(new FormSnapshotCommand(QStringLiteral("Edit SQL"), text(from), text(to),
                                               [&applied](const QJsonObject &state) { applied << state; }, key));
        };
        QUndoStack stack;
        push(stack, "", "S", QStringLiteral("sql:A"));
        push(stack, "S", "SE", QStringLiteral("sql:A"));
        push(stack, "SE", "SEL", QStringLiteral("sql:B"));
        // The form already shows what was typed, so a push must not call the callback; only undo
        // and redo do.
        QVERIFY(applied.isEmpty());
        QCOMPARE(stack.count(), 2);
        // The first undo takes back the sql:B edit and applies "SE"; the second takes back the two
        // folded sql:A edits at once and applies "". The state "S" in between is not seen again.
        stack.undo();
        stack.undo();
        QCOMPARE(applied, (QList<QJsonObject>{text("SE"), text("")}));
        stack.redo();
        QCOMPARE(applied.last(), text("SE"));

        QUndoStack back;
        // Folded together, these two edits start and end at the empty text, so the step that would
        // change nothing is dropped from the stack.
        push(back, "", "S", QStringLiteral("sql:A"));
        push(back, "S", "", QStringLiteral("sql:A"));
        QCOMPARE(back.count(), 0);
        // Without a key nothing folds.
        push(back, "", "S", QString());
        push(back, "S", "", QString());
        // The same two edits stay as two steps here, although the second takes back the first.
        QCOMPARE(back.count(), 2);
    }
};

TESSAN_TEST(TestUndoCommands)

} // namespace undocommands
#include "TestUndoCommands.moc"

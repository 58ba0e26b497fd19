/*
 * Tests the search for views that would show themselves through embedded views, then the clipboard
 * that relies on it. Views are nodes, and each embedded-view component is an edge to the view
 * named in its viewName. A loop comes back as a list of names that begins and ends with the same
 * view, and an empty list means there is none. The fixtures build a project map with own and
 * inherited screens; the tests ask about an edge to be added, loops already present and a rename.
 * The last test runs pastes and library inserts on a fake document and checks that a refusal
 * changes nothing.
 */
#include "TessanTestRegistry.h"
#include "model/FakeCanvasDocument.h"

#include "model/EmbedLoops.h"
#include "model/TessanClipboardManager.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace embedloops {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// The edge of the graph is props.viewName; the id also serves as the component's name.
QVariantMap embed(const QString &id, const QString &view)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("embedded-view")},
            {QStringLiteral("x"), 10}, {QStringLiteral("y"), 10}, {QStringLiteral("width"), 100}, {QStringLiteral("height"), 100},
            {QStringLiteral("props"), QVariantMap{{QStringLiteral("viewName"), view},
                                                  {QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), id}}}}}};
}

// A plain container, used to put an embedded view deeper in a tree, where a look at the root's
// direct children would miss it.
QVariantMap box(const QString &id, const QVariantList &children)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("coordinate")},
            {QStringLiteral("props"), QVariantMap{{QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), id}}}}},
            {QStringLiteral("children"), children}};
}

// Wraps children in a view with its own root. The root's id is made from the view's name, so two
// views of different names don't share one.
QVariantMap view(const QString &name, const QVariantList &children)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("root"), QVariantMap{{QStringLiteral("id"), QStringLiteral("root-") + name},
                                                 {QStringLiteral("type"), QStringLiteral("coordinate")},
                                                 {QStringLiteral("width"), 800}, {QStringLiteral("height"), 600},
                                                 {QStringLiteral("children"), children}}}};
}

// Panel shows Main from inside a container, Outer shows Panel; Inh is inherited and shows Main;
// the own Other hides an inherited Other that would; Ring1 and Ring2 show each other already.
QVariantMap project()
{
    // The order of the screens is part of the fixture: a search of the whole project starts each
    // loop at its first view, which makes Ring1, not Ring2, the start of theirs.
    return {{QStringLiteral("screens"),
             QVariantList{view(QStringLiteral("Main"), {box(QStringLiteral("label-1"), {})}),
                          view(QStringLiteral("Panel"), {box(QStringLiteral("frame"), {embed(QStringLiteral("e1"), QStringLiteral("Main"))})}),
                          view(QStringLiteral("Outer"), {embed(QStringLiteral("e2"), QStringLiteral("Panel"))}),
                          view(QStringLiteral("Loose"), {embed(QStringLiteral("e3"), QStringLiteral("Other"))}),
                          view(QStringLiteral("Other"), {}),
                          view(QStringLiteral("Ring1"), {embed(QStringLiteral("r1"), QStringLiteral("Ring2"))}),
                          view(QStringLiteral("Ring2"), {embed(QStringLiteral("r2"), QStringLiteral("Ring1"))})}},
            {QStringLiteral("inheritedScreens"),
             QVariantList{view(QStringLiteral("Inh"), {embed(QStringLiteral("i1"), QStringLiteral("Main"))}),
                          view(QStringLiteral("Other"), {embed(QStringLiteral("i2"), QStringLiteral("Main"))})}}};
}

} // namespace

class TestEmbedLoops : public QObject
{
    Q_OBJECT
private slots:
    // Each row asks what happens if the view "into" gets a component that shows "embedded". The
    // expected loop starts at "into", follows the embedded views and ends at "into" again.
    void aViewShowingTheViewItGoesIntoIsALoop_data()
    {
        QTest::addColumn<QString>("into");
        QTest::addColumn<QString>("embedded");
        QTest::addColumn<QStringList>("loop");
        // Needs no edge in the project: Main shows nothing yet, but would show itself at once.
        QTest::newRow("itself") << "Main" << "Main" << QStringList{"Main", "Main"};
        QTest::newRow("a view showing it, from a container") << "Main" << "Panel" << QStringList{"Main", "Panel", "Main"};
        // Outer shows Panel through e2 and Panel shows Main through e1, so the loop has two views
        // between its ends.
        QTest::newRow("through another view") << "Main" << "Outer" << QStringList{"Main", "Outer", "Panel", "Main"};
        QTest::newRow("an inherited view showing it") << "Main" << "Inh" << QStringList{"Main", "Inh", "Main"};
        QTest::newRow("two views showing each other") << "Ring1" << "Ring2" << QStringList{"Ring1", "Ring2", "Ring1"};
        // Loose shows Other, and the own Other is empty. If the inherited Other were looked up
        // instead, the result would be Main, Loose, Other, Main.
        QTest::newRow("the own view hides the inherited one") << "Main" << "Loose" << QStringList{};
        // Ring1 and Ring2 lead to each other but not to Main. The search must stop at views it has
        // seen, or it would go round these two without end.
        QTest::newRow("a loop elsewhere") << "Main" << "Ring1" << QStringList{};
        // The direction counts: Outer already reaches Main through Panel, but Main does not lead
        // back to Outer.
        QTest::newRow("a view showing nothing") << "Outer" << "Main" << QStringList{};
        QTest::newRow("another view it does not show") << "Panel" << "Other" << QStringList{};
        // A name without a view has nothing to follow, so it ends the search without a loop. The
        // same goes for the empty name in the next row.
        QTest::newRow("a missing view") << "Main" << "Gone" << QStringList{};
        QTest::newRow("no view") << "Main" << "" << QStringList{};
    }
    void aViewShowingTheViewItGoesIntoIsALoop()
    {
        QFETCH(QString, into);
        QFETCH(QString, embedded);
        QFETCH(QStringList, loop);
        // The first form is given the view's name; the second must find it in the components
        // themselves, here two containers down. Both have to give the same route.
        QCOMPARE(embedLoop(project(), into, embedded), loop);
        // The same view shown by a component, deep in what goes in.
        QCOMPARE(embedLoopOf(project(), {box(QStringLiteral("b"), {box(QStringLiteral("c"), {embed(QStringLiteral("x"), embedded)})})},
                             into),
                 loop);
    }

    // The loops a project holds already (an import, a pull, an older designer made them): each
    // group of views showing each other is named once, from its first view in project order.
    void theLoopsAProjectHoldsAreFound()
    {
        // The names are tried in the order given. Main is on no loop, so Ring2 is the first hit
        // and the route starts there.
        QCOMPARE(embedLoopThrough(project(), {QStringLiteral("Main"), QStringLiteral("Ring2"), QStringLiteral("Ring1")}),
                 (QStringList{"Ring2", "Ring1", "Ring2"}));
        // Leading somewhere is not enough: Outer reaches Main, but nothing leads back to Outer.
        // Gone has no view at all.
        QCOMPARE(embedLoopThrough(project(), {QStringLiteral("Main"), QStringLiteral("Outer"), QStringLiteral("Gone")}),
                 QStringList{});
        QCOMPARE(embedLoopsIn(project()), (QList<QStringList>{{"Ring1", "Ring2", "Ring1"}}));

        // A view showing itself, three views in a ring with a shortcut, and a long chain into a
        // ring at its far end: walked without recursion, each loop named once.
        QVariantList screens{view(QStringLiteral("Self"), {box(QStringLiteral("s"), {embed(QStringLiteral("s1"), QStringLiteral("Self"))})}),
                             view(QStringLiteral("A"), {embed(QStringLiteral("a1"), QStringLiteral("B"))}),
                             view(QStringLiteral("B"), {embed(QStringLiteral("b1"), QStringLiteral("C"))}),
                             view(QStringLiteral("C"), {embed(QStringLiteral("c1"), QStringLiteral("A")),
                                                        embed(QStringLiteral("c2"), QStringLiteral("B"))})};
        // Long enough that a walk with one nested call per view would go about 20000 calls deep.
        constexpr int kChain = 20000;
        // Each view L0 to L19999 shows the next one, so the chain itself has no way back.
        for (int i = 0; i < kChain; ++i)
            screens << view(QStringLiteral("L%1").arg(i), {embed(QStringLiteral("l"), QStringLiteral("L%1").arg(i + 1))});
        // The last view, L20000, shows L19999, which closes a ring of two at the far end.
        screens << view(QStringLiteral("L%1").arg(kChain), {embed(QStringLiteral("l"), QStringLiteral("L%1").arg(kChain - 1))});
        const QVariantMap big{{QStringLiteral("screens"), screens}};
        const QString last = QStringLiteral("L%1").arg(kChain - 1), end = QStringLiteral("L%1").arg(kChain);
        // C also shows B, so B, C, B would be a loop as well, but it belongs to the group already
        // named from A. The last ring starts at L19999, which stands before L20000 in the list.
        QCOMPARE(embedLoopsIn(big), (QList<QStringList>{{"Self", "Self"}, {"A", "B", "C", "A"}, {last, end, last}}));
        // L0 leads into a ring without being on one, so C is the first hit. Of its two ways back,
        // through A and B or through B alone, the shorter is expected, although the edge to A
        // comes first.
        QCOMPARE(embedLoopThrough(big, {QStringLiteral("L0"), QStringLiteral("C")}), (QStringList{"C", "B", "C"}));
        QCOMPARE(embedLoopThrough(big, {QStringLiteral("L0"), QStringLiteral("L1")}), QStringList{});
        QCOMPARE(embedLoopFoundMessage({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}),
                 QStringLiteral("\"A\" shows itself (A → B → A): the loop is drawn without end. Remove one of its embedded views."));
    }

    // A view renamed to the name of a missing view that it, or a view it shows, embeds would show itself.
    void aRenameOntoAMissingEmbeddedViewIsALoop_data()
    {
        // Each row renames one view of the model below, and the expected loop carries the new name
        // at both ends.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("loop");
        // Bee holds an embedded view of Ghost, which does not exist. Once Bee has that name, it
        // shows itself.
        QTest::newRow("it embeds the new name") << "Bee" << "Ghost" << QStringList{"Ghost", "Ghost"};
        // Cee shows Bee and Bee embeds Ghost, so a Cee called Ghost closes the loop one view
        // further on.
        QTest::newRow("a view it shows embeds it") << "Cee" << "Ghost" << QStringList{"Ghost", "Bee", "Ghost"};
        QTest::newRow("through an inherited view") << "Dee" << "Far" << QStringList{"Far", "Sub", "Far"};
        // Bee embeds Ghost, so it would show the renamed Main, but Main shows nothing and no way
        // leads back.
        QTest::newRow("shown by a view it does not reach") << "Main" << "Ghost" << QStringList{};
        QTest::newRow("a fresh name") << "Bee" << "Bee2" << QStringList{};
        QTest::newRow("the same name") << "Bee" << "Bee" << QStringList{};
        // Ring1 and Ring2 show each other before the rename, so that loop is not blamed on it.
        QTest::newRow("a loop it was on already") << "Ring1" << "Ghost" << QStringList{};
        // Loop1 is on a loop with Loop2 already, yet also embeds Ghost. The old loop must not hide
        // the new one that the rename makes.
        QTest::newRow("a new loop from a view on one already") << "Loop1" << "Ghost" << QStringList{"Ghost", "Ghost"};
    }
    void aRenameOntoAMissingEmbeddedViewIsALoop()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, loop);
        // Ghost and Far are only embedded here; no own or inherited view has either name. That
        // missing view is what a rename can fill.
        const QVariantMap model{
            {QStringLiteral("screens"),
             QVariantList{view(QStringLiteral("Main"), {}),
                          view(QStringLiteral("Bee"), {box(QStringLiteral("b"), {embed(QStringLiteral("b1"), QStringLiteral("Ghost"))})}),
                          view(QStringLiteral("Cee"), {embed(QStringLiteral("c1"), QStringLiteral("Bee"))}),
                          view(QStringLiteral("Dee"), {embed(QStringLiteral("d1"), QStringLiteral("Sub"))}),
                          view(QStringLiteral("Ring1"), {embed(QStringLiteral("r1"), QStringLiteral("Ring2"))}),
                          view(QStringLiteral("Ring2"), {embed(QStringLiteral("r2"), QStringLiteral("Ring1"))}),
                          view(QStringLiteral("Loop1"), {embed(QStringLiteral("l1"), QStringLiteral("Loop2")),
                                                         embed(QStringLiteral("l2"), QStringLiteral("Ghost"))}),
                          view(QStringLiteral("Loop2"), {embed(QStringLiteral("l3"), QStringLiteral("Loop1"))})}},
            {QStringLiteral("inheritedScreens"),
             QVariantList{view(QStringLiteral("Sub"), {embed(QStringLiteral("s1"), QStringLiteral("Far"))})}}};
        QCOMPARE(embedLoopOfRename(model, from, to), loop);
    }

    void theRefusalNamesTheLoop()
    {
        QCOMPARE(embedLoopMessage({QStringLiteral("Main"), QStringLiteral("Panel"), QStringLiteral("Main")}),
                 QStringLiteral("\"Main\" would show itself (Main → Panel → Main): a view cannot be embedded in itself."));
        // No loop gives no message, so an empty text can stand for "nothing to refuse".
        QCOMPARE(embedLoopMessage({}), QString());
    }

    // A paste or a library item holding an embedded view that would show the view itself
    // changes nothing and says why; what is inserted otherwise is named for the selection.
    void theClipboardRefusesALoop()
    {
        // The clipboard gets a pointer to this document, so the document is declared first and
        // thereby destroyed last.
        FakeCanvasDocument doc;
        doc.model = project();
        TessanClipboardManager clipboard(&doc);
        // A spy records from its creation on, so all three must exist before the first paste.
        QSignalSpy status(&clipboard, &TessanClipboardManager::statusRequested);
        QSignalSpy pasted(&clipboard, &TessanClipboardManager::pasted);
        QSignalSpy inserted(&clipboard, &TessanClipboardManager::inserted);
        const QString refusal = embedLoopMessage({QStringLiteral("Main"), QStringLiteral("Outer"), QStringLiteral("Panel"),
                                                  QStringLiteral("Main")});

        // Pasting a view of Outer into Main gives Main, Outer, Panel, Main, the route in the
        // expected refusal.
        clipboard.pasteJson(QStringLiteral("Main"), QJsonObject::fromVariantMap(embed(QStringLiteral("p"), QStringLiteral("Outer"))));
        // takeFirst() also empties the spy, so the next check reads the message of its own call.
        QCOMPARE(status.takeFirst().first().toString(), refusal);
        // A refused library item reports twice: by the false result and by the same status message
        // as a paste.
        QVERIFY(!clipboard.insertLibraryItem({box(QStringLiteral("g"), {embed(QStringLiteral("q"), QStringLiteral("Outer"))})},
                                             QStringLiteral("Main")));
        QCOMPARE(status.takeFirst().first().toString(), refusal);
        clipboard.copyComponent(QStringLiteral("e2"), QStringLiteral("Outer"));
        // Drops whatever the copy reported, so that the count below is about the paste alone.
        status.clear();
        clipboard.paste(QStringLiteral("Main"));
        QCOMPARE(status.size(), 1);
        // The copied e2 shows Panel, not Outer, so this loop is one view shorter than the one
        // above.
        QCOMPARE(status.first().first().toString(),
                 embedLoopMessage({QStringLiteral("Main"), QStringLiteral("Panel"), QStringLiteral("Main")}));
        // Main still has just its label-1 after three refused attempts, and nothing was saved.
        QCOMPARE(doc.children(QStringLiteral("Main")).size(), 1);
        QCOMPARE(doc.saves, 0);
        QVERIFY(pasted.isEmpty());
        QVERIFY(inserted.isEmpty());

        // Into a view it does not close a loop for, the same goes in.
        clipboard.paste(QStringLiteral("Other"));
        // The refusal did not use up the copied component. Other now shows Panel, and Panel shows
        // Main, which leads no further.
        QCOMPARE(doc.children(QStringLiteral("Other")).size(), 1);
        QVERIFY(clipboard.insertLibraryItem({embed(QStringLiteral("a"), QStringLiteral("Outer")), box(QStringLiteral("b"), {})},
                                            QStringLiteral("Other")));
        const QVariantList children = doc.children(QStringLiteral("Other"));
        // One child comes from the paste and two from the library item.
        QCOMPARE(children.size(), 3);
        // Two components went in with one signal, and the paste before it sent none of this kind.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(0).toString(), QStringLiteral("Other"));
        // The ids are read back from the document instead of being taken as "a" and "b", so the
        // signal must name the components as they stand there, in order.
        QCOMPARE(inserted.first().at(1).toStringList(),
                 (QStringList{children.at(1).toMap().value(QStringLiteral("id")).toString(),
                              children.at(2).toMap().value(QStringLiteral("id")).toString()}));
    }
};

TESSAN_TEST(TestEmbedLoops)

} // namespace embedloops
#include "TestEmbedLoops.moc"

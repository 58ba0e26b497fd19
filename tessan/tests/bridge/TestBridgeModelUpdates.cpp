// The page model through a row of edits: after each, what the bridge holds and announces
// is exactly what a whole rebuild from the document gives, and an edit of the active
// views alone keeps the rest of the model as it was.
#include "TessanTestRegistry.h"

#include "app/ProjectEditCommand.h"
#include "bridge/BridgeTestSupport.h"
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "model/ScreenEditCommands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <functional>

namespace bridgemodelupdates {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// An upper bound only: the wait that uses it ends as soon as the fetch signal arrives, so the full
// 20 seconds are spent only when no fetch completes.
constexpr int kModelFetchWaitMs = 20000;

// Where two model values first differ, type included; empty when they are the same.
QString firstModelDifference(const QVariant &a, const QVariant &b, const QString &path)
{
    // Types are compared before values because QVariant equality converts between number types: an
    // int 61 and a double 61.0 would pass as equal at the last line, though the two models hold
    // different types.
    if (a.metaType() != b.metaType())
        return QStringLiteral("%1: %2 against %3").arg(path, QString::fromLatin1(a.metaType().name()),
                                                       QString::fromLatin1(b.metaType().name()));
    // Only maps and lists are walked into. A value of another type, a QJsonObject for instance, is
    // compared whole at the end, so the reported path stops at it.
    if (a.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // QMap keeps its keys sorted, so this compares the sets of keys whatever the order of
        // insertion. Once it passes, the lookup in y below cannot fall back to a default value for
        // a key that is absent.
        if (x.keys() != y.keys())
            return QStringLiteral("%1: keys %2 against %3")
                .arg(path, x.keys().join(QLatin1Char(',')), y.keys().join(QLatin1Char(',')));
        // Depth first and in key order, stopping at the first difference. The path grows on the
        // way down: list entry 2 of a member "children" under "model" reads "model.children[2]".
        for (auto it = x.begin(); it != x.end(); ++it)
            if (const QString d = firstModelDifference(it.value(), y.value(it.key()), path + QLatin1Char('.') + it.key());
                !d.isEmpty())
                return d;
        return {};
    }
    if (a.metaType() == QMetaType::fromType<QVariantList>()) {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        // The sizes must agree before the loop, since it indexes y by positions taken from x.
        if (x.size() != y.size())
            return QStringLiteral("%1: %2 entries against %3").arg(path).arg(x.size()).arg(y.size());
        for (qsizetype i = 0; i < x.size(); ++i)
            if (const QString d = firstModelDifference(x.at(i), y.at(i), QStringLiteral("%1[%2]").arg(path).arg(i));
                !d.isEmpty())
                return d;
        return {};
    }
    return a == b ? QString() : QStringLiteral("%1: differs").arg(path);
}

// The model is taken by value, so removing the stamp leaves the caller's map whole. Two builds of
// the same document may carry different times, which would otherwise count as a difference.
QVariantMap modelWithoutStamp(QVariantMap model)
{
    model.remove(QStringLiteral("fetchedAtUtc"));
    return model;
}

// Gives an empty map when no view has the name. Its children then read as an empty list, so an
// edit that addresses a child by index needs a view that exists.
QVariantMap viewInModel(const TessanBridge &bridge, const QString &name)
{
    for (const QVariant &s : bridge.listScreens())
        if (s.toMap().value(QStringLiteral("name")).toString() == name)
            return s.toMap();
    return {};
}

// The view with `edit` applied to the children of its root.
QVariantMap viewWithChildren(const TessanBridge &bridge, const QString &view,
                         const std::function<void(QVariantList &)> &edit)
{
    // Each level read out of a QVariantMap is a copy, so the changed list has to be put back into
    // the root and the root into the view, innermost first. The bridge itself is untouched until
    // the caller passes the result to upsertScreen.
    QVariantMap screen = viewInModel(bridge, view);
    QVariantMap root = screen.value(QStringLiteral("root")).toMap();
    QVariantList children = root.value(QStringLiteral("children")).toList();
    edit(children);
    root.insert(QStringLiteral("children"), children);
    screen.insert(QStringLiteral("root"), root);
    return screen;
}

// The index must already exist in the list. The child is copied out, changed and put back, so its
// other keys stay as they were.
void setViewChild(QVariantList &children, int index, const QString &key, const QVariant &value)
{
    QVariantMap child = children.at(index).toMap();
    child.insert(key, value);
    children.replace(index, child);
}

// The id also serves as the text and as props.meta.name, which is the member the rename edit
// changes later.
QJsonObject modelTestComponent(const QString &id, int x)
{
    return QJsonObject{{"id", id},
                       {"type", "label"},
                       {"x", x},
                       {"y", 10},
                       {"props", QJsonObject{{"text", id}, {"meta", QJsonObject{{"name", id}}}}},
                       {"children", QJsonArray()}};
}

// Plant and Child, Child's own view holding components and named by a page of its own.
QJsonObject modelTestProjects()
{
    // JSON values are copied out as well, so the view, the project and the project list are each
    // written back in turn. The positions are fixed: the second project and its first view.
    QJsonObject document = plantProjects();
    QJsonArray list = document.value("projects").toArray();
    QJsonObject child = list.at(1).toObject();
    QJsonArray screens = child.value("screens").toArray();
    QJsonObject local = screens.at(0).toObject();
    QJsonObject root = local.value("root").toObject();
    // Three children at known places, which the edits address by index: the nudges move entry 1
    // from x 60 to 61 and then 62, and the rename changes entry 0.
    root.insert("children", QJsonArray{modelTestComponent("a", 10), modelTestComponent("b", 60), modelTestComponent("c", 110)});
    local.insert("root", root);
    screens.replace(0, local);
    child.insert("screens", screens);
    child.insert("pages", QJsonArray{QJsonObject{{"route", "/local"}, {"primaryView", "Local"}}});
    // Starts as "dark" so that the later project member edit, which sets "light", is a real
    // change.
    child.insert("sessionProps", QJsonObject{{"theme", "dark"}});
    list.replace(1, child);
    document.insert("projects", list);
    return document;
}

// One step of the table. The name labels a failure, and a null keptMember means that the step
// makes no claim about maps being kept.
struct ModelEdit {
    const char *name;
    std::function<void(TessanBridge &, QUndoStack &)> run;
    // A map the edit leaves alone: kept as it was, not made again.
    const char *keptMember;
};

} // namespace

// The test functions share one gateway but build a bridge each, so no document state passes from
// one to the other.
class TestBridgeModelUpdates : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(modelTestProjects());
        QVERIFY(m_gateway->start());
    }

    void cleanupTestCase() { m_gateway.reset(); }

    void everyEditGivesTheWholeRebuildsModel()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        // The spy is attached before the reload is asked for, so the signal is counted however
        // soon it comes.
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kModelFetchWaitMs);
        // Confirms that the fixture's view arrived with its three components before edits that
        // rely on their positions are run.
        QCOMPARE(viewInModel(bridge, "Local").value("root").toMap().value("children").toList().size(), 3);

        // The window's two kinds of undo step: the canvas's snapshots, and a command's project members.
        QUndoStack stack;
        // Connected only after the load, so the stack starts empty and holds nothing from the
        // fetch. QUndoStack::push calls the command's redo at once, so each command also runs when
        // it is recorded.
        connect(&bridge, &TessanBridge::screenSnapshotMutated, this,
                [&](const QString &screen, const QVariantMap &before, const QVariantMap &after) {
                    stack.push(new CanvasScreenEditCommand(&bridge, screen, before, after));
                });
        // Both listeners start after the load, so what they record comes from the edits alone.
        HostEvents events(&bridge);
        QSignalSpy announced(&bridge, &TessanBridge::screensModelChanged);

        // The steps build on one another and on the same undo stack, so their order matters. For
        // example, the children a, b, c become a, b, c, d after the addition and b, c, d after the
        // removal, and the undo steps then act on what was pushed before them.
        const QList<ModelEdit> edits{
            // The first write of the views also gives the project its folder views.
            {"nudge", [](TessanBridge &b, QUndoStack &) {
                 b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) { setViewChild(c, 1, "x", 61); }));
             }, nullptr},
            {"second nudge", [](TessanBridge &b, QUndoStack &) {
                 b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) { setViewChild(c, 1, "x", 62); }));
             }, "inheritedStyleClasses"},
            {"component renamed", [](TessanBridge &b, QUndoStack &) {
                 b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) {
                     // This replaces the whole props map, so the text is repeated unchanged and
                     // only meta.name goes from "a" to "Pump".
                     setViewChild(c, 0, "props", QVariantMap{{"text", "a"}, {"meta", QVariantMap{{"name", "Pump"}}}});
                 }));
             }, "inheritedStyleClasses"},
            {"component added", [](TessanBridge &b, QUndoStack &) {
                 b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) { c.append(modelTestComponent("d", 160).toVariantMap()); }));
             }, "inheritedStyleClasses"},
            {"component removed", [](TessanBridge &b, QUndoStack &) {
                 b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) { c.removeAt(0); }));
             }, "inheritedStyleClasses"},
            {"undo", [](TessanBridge &, QUndoStack &s) { s.undo(); }, "inheritedStyleClasses"},
            {"undo again", [](TessanBridge &, QUndoStack &s) { s.undo(); }, "inheritedStyleClasses"},
            {"redo", [](TessanBridge &, QUndoStack &s) { s.redo(); }, "inheritedStyleClasses"},
            {"the view overriding the parent's edited", [](TessanBridge &b, QUndoStack &) {
                 b.upsertScreen(viewWithChildren(b, "Overview", [](QVariantList &c) { c.append(modelTestComponent("o", 5).toVariantMap()); }));
             }, "inheritedStyleClasses"},
            {"an inherited view overridden", [](TessanBridge &b, QUndoStack &) {
                 QVERIFY(b.overrideInheritedScreen("Main"));
             }, "inheritedStyleClasses"},
            {"the override deleted: inherited again", [](TessanBridge &b, QUndoStack &) {
                 // Needs the override made by the step before it.
                 QVERIFY(b.deleteScreen("Main"));
             }, "inheritedStyleClasses"},
            {"view added", [](TessanBridge &b, QUndoStack &) { QVERIFY(b.createScreen("Added")); }, "inheritedStyleClasses"},
            {"view member set", [](TessanBridge &b, QUndoStack &) {
                 QVERIFY(b.setScreenField("Local", "custom", 2));
             }, "inheritedStyleClasses"},
            {"component removed as one command, then undone", [](TessanBridge &b, QUndoStack &s) {
                 {
                     // The inner braces end the edit object's life before the undo runs. The loop
                     // then looks at the model only after both the removal and its undo.
                     ProjectEdit edit(&b, &s, "Delete", {"screens"});
                     b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) { c.removeLast(); }));
                     QVERIFY(edit.commit());
                 }
                 s.undo();
             }, "inheritedStyleClasses"},
            {"and redone", [](TessanBridge &, QUndoStack &s) { s.redo(); }, "inheritedStyleClasses"},
            // Pages written without an announcement, then a view edit: the model is made whole.
            {"pages written unannounced, then a nudge", [](TessanBridge &b, QUndoStack &) {
                 // The new page names "Added", the view created earlier, so the rename in the next
                 // step has a page that refers to the view being renamed.
                 b.writeActiveProjectField("pages", QJsonArray{QJsonObject{{"route", "/other"}, {"primaryView", "Added"}}});
                 b.upsertScreen(viewWithChildren(b, "Local", [](QVariantList &c) { setViewChild(c, 0, "y", 33); }));
             }, nullptr},
            {"view renamed as one command", [](TessanBridge &b, QUndoStack &s) {
                 // The rename has to happen between the construction of the edit and its commit.
                 // The list names the project members this edit covers, more than the views alone.
                 ProjectEdit edit(&b, &s, "Rename", {"screens", "pages", "sharedPageSettings", "componentLibrary"});
                 QVERIFY(b.renameScreen("Added", "Renamed"));
                 QVERIFY(edit.commit());
             }, nullptr},
            {"its undo", [](TessanBridge &, QUndoStack &s) { s.undo(); }, nullptr},
            {"a project member", [](TessanBridge &b, QUndoStack &) {
                 b.setActiveProjectField("sessionProps", QVariantMap{{"theme", "light"}});
             }, nullptr},
            {"the parent opened, one of its views nudged", [this](TessanBridge &b, QUndoStack &) {
                 // Switches the same bridge to the other project without another reload, so the
                 // nudge works on the document already held.
                 b.configureGateway(m_gateway->baseUrl(), m_gateway->token(), "Plant");
                 b.upsertScreen(viewWithChildren(b, "Main", [](QVariantList &c) { setViewChild(c, 0, "x", 4); }));
             }, nullptr},
            {"and another nudge there", [](TessanBridge &b, QUndoStack &) {
                 // The kept map is another one here because the open project is now the parent,
                 // and the loop also demands that the named map is not empty.
                 b.upsertScreen(viewWithChildren(b, "Main", [](QVariantList &c) { setViewChild(c, 0, "x", 5); }));
             }, "styleClasses"},
        };

        for (const ModelEdit &edit : edits) {
            // Holding this copy keeps the old maps alive, so the check at the end of the loop can
            // tell a map that was kept from one made again.
            const QVariantMap before = bridge.latestProjectScreens();
            const qsizetype announcedBefore = announced.size();
            edit.run(bridge, stack);
            // A QVERIFY that fails inside a step returns only from that step's lambda. Without
            // this check the loop would go on with a half-done edit, and the step's name would not
            // be reported.
            if (QTest::currentTestFailed())
                QFAIL(edit.name);
            const QVariantMap model = bridge.latestProjectScreens();
            // At least one announcement is required, not exactly one, so a step may announce
            // several times. The last one is compared below.
            QVERIFY2(announced.size() > announcedBefore, edit.name);
            // buildScreensModel gives the reference to compare with, and the stamp is taken off
            // both sides.
            const QString difference = firstModelDifference(modelWithoutStamp(model), modelWithoutStamp(bridge.buildScreensModel()),
                                                       QStringLiteral("model"));
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(edit.name, difference)));
            // The stamp was left out of the comparison, so it is checked by itself: it must parse
            // as an ISO date.
            QVERIFY2(!QDateTime::fromString(model.value("fetchedAtUtc").toString(), Qt::ISODate).isNull(), edit.name);
            // Here the stamp counts too: the last announcement must carry the very model the
            // bridge now holds.
            QVERIFY2(announced.last().at(0).toMap() == model, edit.name);
            QVERIFY2(events.last("screensModelChanged") == model, edit.name);
            if (edit.keptMember) {
                const QVariantMap kept = model.value(edit.keptMember).toMap();
                // Two absent members would both read as empty maps and could pass the sharing
                // check without proving anything.
                QVERIFY2(!kept.isEmpty(), edit.name);
                // isSharedWith asks whether both maps use the same data, not whether they are
                // equal. A map rebuilt with identical content fails here.
                QVERIFY2(kept.isSharedWith(before.value(edit.keptMember).toMap()), edit.name);
            }
        }
    }

    // The same comparison on a bridge that was never given a gateway, with its document built up
    // by the edits themselves.
    void aSingleProjectDocument()
    {
        TessanBridge bridge;
        QVERIFY(bridge.createScreen("One"));
        // Set before the loop so that the sharing check has a filled map to follow through all
        // four edits.
        bridge.setActiveProjectField("styleClasses", QVariantMap{{"big", QVariantMap{{"fontSize", 24}}}});
        // The order matters: "Two" is created, gets a component, has it moved from x 1 to 2, and
        // only then is "One" deleted.
        const QList<std::function<void()>> edits{
            [&] { QVERIFY(bridge.createScreen("Two")); },
            [&] { bridge.upsertScreen(viewWithChildren(bridge, "Two", [](QVariantList &c) { c.append(modelTestComponent("a", 1).toVariantMap()); })); },
            [&] { bridge.upsertScreen(viewWithChildren(bridge, "Two", [](QVariantList &c) { setViewChild(c, 0, "x", 2); })); },
            [&] { QVERIFY(bridge.deleteScreen("One")); },
        };
        for (qsizetype i = 0; i < edits.size(); ++i) {
            const QVariantMap before = bridge.latestProjectScreens();
            edits.at(i)();
            const QVariantMap model = bridge.latestProjectScreens();
            const QString difference = firstModelDifference(modelWithoutStamp(model), modelWithoutStamp(bridge.buildScreensModel()),
                                                       QStringLiteral("model"));
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("edit %1: %2").arg(i).arg(difference)));
            // Unlike the longer test, every step here must keep the map, creating and deleting a
            // view included.
            QVERIFY(model.value("styleClasses").toMap().isSharedWith(before.value("styleClasses").toMap()));
        }
    }

private:
    std::unique_ptr<GatewayFixture> m_gateway;
};

TESSAN_TEST(TestBridgeModelUpdates)

} // namespace bridgemodelupdates
#include "TestBridgeModelUpdates.moc"

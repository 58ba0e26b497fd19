// The bridge without a gateway: configuration, the page's messages, edits,
// renames, reference rewriting, the save guards and the refused tag writes.
#include "TessanTestRegistry.h"

#include "bridge/BridgeTestSupport.h"
#include "bridge/TessanBridge.h"
#include "model/StoredNameFold.h"
#include "shell/ShellTests.h"
#include "support/FreePort.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace bridgeedits {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Input that does not parse, or whose top level is an array, gives an empty map and no error. A
// slip in a test's JSON literal therefore shows up later, as a failed expectation about the
// bridge.
QVariantMap mapOf(const char *json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// Returns the first view whose name matches exactly, case included, read back from the bridge on
// each call so that it reflects the latest edit. A view that is not there gives an empty map, so a
// check that a key is absent passes for a missing view as well. The tests that make such a check
// first establish that the view exists.
QVariantMap screenNamed(const TessanBridge &bridge, const QString &name)
{
    for (const QVariant &s : bridge.listScreens())
        if (s.toMap().value(QStringLiteral("name")).toString() == name)
            return s.toMap();
    return {};
}

// Names come in the bridge's own order, so a comparison with a list literal checks the order as
// well as the content.
QStringList screenNames(const TessanBridge &bridge)
{
    QStringList out;
    for (const QVariant &s : bridge.listScreens())
        out << s.toMap().value(QStringLiteral("name")).toString();
    return out;
}

// A base URL nothing listens on: every request fails at once.
QString closedGateway()
{
    // The port is asked for anew on each call, so two calls can give two different URLs. A test
    // that means to stay on the same gateway reads bridge.baseUrl() back instead, as
    // tagReferences() does.
    return QStringLiteral("http://127.0.0.1:%1").arg(ostrel::test::freeTcpPort());
}

} // namespace

// Each test slot builds its own bridge, so no project state passes from one test to the next and a
// slot can be run by itself. The usual pattern is to edit through the public calls, watch the
// signals with QSignalSpy, and read the result back from the list calls or document(). Q_OBJECT
// here is what makes the moc include at the end of the file necessary.
class TestBridgeEdits : public QObject
{
    Q_OBJECT
private slots:
    // Covers how the connection values are normalised: all three are trimmed, and trailing slashes
    // go from the URL. A blank URL leaves the held one in place. The structure revision serves as
    // the witness of whether a call changed anything.
    void configureGateway()
    {
        TessanBridge bridge;
        QCOMPARE(bridge.baseUrl(), QStringLiteral("http://localhost:8080"));
        bridge.configureGateway(QStringLiteral("   "), QString(), QString());
        QCOMPARE(bridge.baseUrl(), QStringLiteral("http://localhost:8080"));
        QCOMPARE(bridge.structureRevision(), 0u);
        bridge.configureGateway(QStringLiteral("  http://127.0.0.1:9/// "), QStringLiteral(" tok "), QStringLiteral(" P "));
        QCOMPARE(bridge.baseUrl(), QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(bridge.token(), QStringLiteral("tok"));
        QCOMPARE(bridge.activeProjectName(), QStringLiteral("P"));
        QCOMPARE(bridge.structureRevision(), 1u);
        // After trimming, "P  " is the "P" already held and the other two values are the same, so
        // the revision stays at 1. If the comparison came before the trimming, this call would
        // count as a change.
        bridge.configureGateway(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("tok"), QStringLiteral("P  "));
        QCOMPARE(bridge.structureRevision(), 1u);
    }

    // Messages from the page arrive as a type with a payload or as raw JSON text. Each group below
    // mixes good and bad input, and the number of emissions shows which of them got through.
    void pageMessages()
    {
        TessanBridge bridge;
        QStringList order;
        connect(&bridge, &TessanBridge::statusRequested, this, [&order](const QString &t) { order << "status:" + t; });
        connect(&bridge, &TessanBridge::hostEvent, this, [&order](const QString &t, const QVariantMap &) { order << "event:" + t; });
        // A status message with text emits statusRequested first and then the general hostEvent.
        // Without text, or with the type spelled "Status", just hostEvent comes, so three messages
        // leave four entries in the order list. The type is compared with its case.
        bridge.postMessage(QStringLiteral("status"), {{"text", "Hello"}});
        bridge.postMessage(QStringLiteral("status"), {});
        bridge.postMessage(QStringLiteral("Status"), {{"text", "x"}});
        QCOMPARE(order, (QStringList{"status:Hello", "event:status", "event:status", "event:Status"}));

        QSignalSpy templates(&bridge, &TessanBridge::saveAsTemplateRequested);
        // The empty string, the number 3 and the second "a" are dropped, which leaves "a" and "b"
        // in their first order. A JSON object and text that is no JSON emit nothing, so one
        // emission remains for the three calls.
        bridge.notifySaveAsTemplate(QStringLiteral(R"(["a", "", 3, "a", "b"])"));
        bridge.notifySaveAsTemplate(QStringLiteral(R"({"a":1})"));
        bridge.notifySaveAsTemplate(QStringLiteral("not json"));
        QCOMPARE(templates.size(), 1);
        QCOMPARE(templates[0][0].toStringList(), (QStringList{"a", "b"}));

        QSignalSpy schemas(&bridge, &TessanBridge::componentSchemasReceived);
        // ignoreMessage() has to come before the call that logs. It is an expectation too: Qt Test
        // fails the test if the message does not appear.
        QTest::ignoreMessage(QtWarningMsg, "[TessanBridge] notifyComponentSchemas: missing/non-object \"schemas\" field "
                                           "— ignoring payload.");
        bridge.notifyComponentSchemas(QStringLiteral(R"({"schemas":[]})"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid JSON payload — .+")));
        bridge.notifyComponentSchemas(QStringLiteral("{"));
        // An empty object is a valid set of schemas and is passed on, while the empty array above
        // is refused. The type of the field decides, not whether it holds anything.
        bridge.notifyComponentSchemas(QStringLiteral(R"({"schemas":{}})"));
        QCOMPARE(schemas.size(), 1);
        QVERIFY(schemas[0][0].toMap().isEmpty());
    }

    // The page's status text reaches the status bar as one short line.
    void thePageStatusIsOneShortLine()
    {
        TessanBridge bridge;
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);
        // The input is 5013 characters with one real line break. The break has to come out as a
        // visible backslash and n, so the words on both sides stay readable on one line, and the
        // run of x is what forces the shortening.
        bridge.postMessage(QStringLiteral("status"), {{"text", "first\nsecond " + QString(5000, QLatin1Char('x'))}});
        QCOMPARE(status.size(), 1);
        const QString shown = status[0][0].toString();
        QVERIFY(shown.startsWith(QStringLiteral("first\\nsecond x")));
        QVERIFY(!shown.contains(QLatin1Char('\n')));
        QVERIFY2(shown.size() <= 301, qPrintable(QString::number(shown.size())));
    }

    // Repeated ids count once; a template selection past the cap is refused with a status, not sent on.
    void aTemplateSelectionPastTheCapIsRefused()
    {
        TessanBridge bridge;
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);
        QSignalSpy templates(&bridge, &TessanBridge::saveAsTemplateRequested);
        // The whole series of ids is written once per repeat, so equal ids lie far apart, for
        // instance 2000 places. Code that dropped just neighbouring duplicates would not pass with
        // this input.
        const auto idsJson = [](int distinct, int repeats) {
            QJsonArray ids;
            for (int r = 0; r < repeats; ++r)
                for (int i = 0; i < distinct; ++i)
                    ids.append(QStringLiteral("c%1").arg(i));
            return QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
        };
        // The cap is counted after repeats are removed: 6000 entries with 2000 distinct ids go out
        // as 2000, with no status text. One distinct id more, in the much shorter list below, is
        // refused.
        bridge.notifySaveAsTemplate(idsJson(2000, 3));
        QCOMPARE(templates.size(), 1);
        QCOMPARE(templates[0][0].toStringList().size(), 2000);
        QCOMPARE(status.size(), 0);
        bridge.notifySaveAsTemplate(idsJson(2001, 1));
        QCOMPARE(templates.size(), 1);
        QCOMPARE(status.size(), 1);
        QCOMPARE(status[0][0].toString(), QStringLiteral("Too many components selected to save as one template."));
    }

    // The bridge lives on the stack here, so a deletion that went through would destroy an object
    // the test still owns. The guarded pointer would turn null if that happened, and the last call
    // shows that the bridge still takes edits.
    void deleteLaterFromThePageIsIgnored()
    {
        TessanBridge bridge;
        QPointer<TessanBridge> alive(&bridge);
        QTest::ignoreMessage(QtWarningMsg, "[TessanBridge] Ignored a deleteLater() on the bridge (page JavaScript can "
                                           "reach it through the web channel)");
        bridge.deleteLater();
        // A deferred delete normally waits for the event loop. Sending the posted events now
        // delivers one at this point if it was queued, so the check below does not pass merely
        // because the deletion had yet to happen.
        QCoreApplication::sendPostedEvents(&bridge, QEvent::DeferredDelete);
        QVERIFY(alive);
        QVERIFY(bridge.createScreen(QStringLiteral("Still working")));
    }

    // Covers the naming of new views and the rule that a project keeps at least one. An empty name
    // becomes "Screen", and further ones are numbered from _2, while a given name is trimmed.
    void screens()
    {
        TessanBridge bridge;
        QSignalSpy dirty(&bridge, &TessanBridge::dirtyChanged);
        QVERIFY(bridge.createScreen(QString()));
        QVERIFY(bridge.createScreen(QString()));
        QVERIFY(bridge.createScreen(QString()));
        QVERIFY(bridge.createScreen(QStringLiteral("  Pump ")));
        QCOMPARE(screenNames(bridge), (QStringList{"Screen", "Screen_2", "Screen_3", "Pump"}));
        // No project was named to this bridge, so the first view brings one called "Default" into
        // being.
        QCOMPARE(bridge.activeProjectName(), QStringLiteral("Default"));
        // dirtyChanged reports a change of the flag, not each edit: the first of the four
        // creations sets it and the other three find it already set.
        QCOMPARE(dirty.size(), 1);
        // createScreen() leaves the modification stamp out, unlike addScreen(), whose result is
        // checked for one in upsertScreen().
        QVERIFY(!screenNamed(bridge, QStringLiteral("Pump")).contains(QStringLiteral("lastModifiedAt")));
        QVERIFY(!bridge.deleteScreen(QStringLiteral("Nope")));
        QVERIFY(!bridge.deleteScreen(QStringLiteral("  ")));
        QVERIFY(bridge.deleteScreen(QStringLiteral(" Screen_3 ")));
        QVERIFY(bridge.deleteScreen(QStringLiteral("Screen_2")));
        QVERIFY(bridge.deleteScreen(QStringLiteral("Screen")));
        // Pump is by now the last view of the project, so the name is valid but the deletion is
        // refused. The three deletions above had to come first to reach this state.
        QVERIFY(!bridge.deleteScreen(QStringLiteral("Pump")));
        QCOMPARE(screenNames(bridge), QStringList{"Pump"});
    }

    // Each snapshot's before is the view as stored when the edit came, whatever was stored between.
    void snapshotsReportTheViewAsStored()
    {
        TessanBridge bridge;
        QVERIFY(bridge.createScreen(QStringLiteral("A")));
        QVERIFY(bridge.createScreen(QStringLiteral("B")));
        QSignalSpy snapshots(&bridge, &TessanBridge::screenSnapshotMutated);
        // With reported true the step goes through upsertScreen() and has to give one snapshot.
        // With false it goes through upsertScreenWithoutUndo() and has to give none.
        struct Step {
            const char *view;
            int x;
            bool reported;
        };
        // A replayed step (no snapshot) changes the view the next edit starts from.
        const Step steps[] = {{"A", 1, true},  {"A", 2, true},  {"B", 1, true}, {"A", 3, true},
                              {"A", 4, false}, {"A", 5, true},  {"B", 2, true}, {"B", 3, false},
                              {"A", 6, true},  {"B", 4, true}};
        for (const Step &step : steps) {
            const QString view = QString::fromLatin1(step.view);
            // Read just before the edit, because this is what the snapshot's before side has to
            // equal. The quiet step that sets A to 4 shows why: the next snapshot of A must start
            // from x = 4, not from the 3 that the last reported snapshot ended with.
            const QVariantMap stored = screenNamed(bridge, view);
            QVariantMap screen = stored;
            screen.insert(QStringLiteral("x"), step.x);
            const qsizetype reported = snapshots.size();
            QVERIFY(step.reported ? bridge.upsertScreen(screen) : bridge.upsertScreenWithoutUndo(screen));
            QCOMPARE(snapshots.size(), reported + (step.reported ? 1 : 0));
            if (!step.reported)
                continue;
            QCOMPARE(snapshots.last().at(0).toString(), view);
            QCOMPARE(snapshots.last().at(1).toMap(), stored);
            // The after side is compared with what the bridge now holds and not with the map that
            // was sent, since storing a view can alter it, as with the modification stamp.
            QCOMPARE(snapshots.last().at(2).toMap(), screenNamed(bridge, view));
        }
    }

    // A view imported with an id given twice and a stray child stays editable as it is; an edit
    // that brings in another repeat or stray is refused, and an undo puts back what was stored.
    void anEditBringsInNoRepeatedIdOrStrayChild()
    {
        TessanBridge bridge;
        // The stray child is the bare number 7, which is no component object. Import takes both it
        // and the repeated "a" as they are, which gives the later edits a flawed view to start
        // from.
        const QString name = bridge.addImportedScreen(QJsonDocument::fromJson(R"({"name":"Old","root":{"id":"r","type":"coordinate",
            "children":[{"id":"a","type":"label"},{"id":"a","type":"label"},7]}})").object());
        QCOMPARE(name, QStringLiteral("Old"));
        const QVariantMap stored = screenNamed(bridge, name);
        // Each view is built from the imported state with just the root's children replaced, not
        // from the outcome of the edit before. All other members, the stamp included, are
        // therefore the imported ones.
        const auto withChildren = [&](const char *children) {
            QVariantMap view = stored;
            QVariantMap root = view.value("root").toMap();
            root.insert("children", QJsonDocument::fromJson(children).array().toVariantList());
            view.insert("root", root);
            return view;
        };
        // This holds the same repeat and the same stray as the stored view and changes just one x,
        // so nothing new is brought in and the edit passes.
        QVERIFY(bridge.upsertScreen(withChildren(R"([{"id":"a","type":"label","x":5},{"id":"a","type":"label"},7])")));
        QCOMPARE(screenNamed(bridge, name).value("root").toMap().value("children").toList().value(0).toMap().value("x").toInt(), 5);
        const QVariantMap edited = screenNamed(bridge, name);
        // The three cases are a new id "b" given twice, a second stray beside the 7, and a
        // grandchild that reuses "r", the id of the root. The last one shows that ids are compared
        // over the whole tree and not just among siblings.
        for (const char *children : {R"([{"id":"a","type":"label"},{"id":"a","type":"label"},{"id":"b"},{"id":"b"},7])",
                                     R"([{"id":"a","type":"label"},{"id":"a","type":"label"},7,8])",
                                     R"([{"id":"a","type":"label"},{"id":"a","type":"label","children":[{"id":"r"}]},7])"})
            QVERIFY2(!bridge.upsertScreen(withChildren(children)), children);
        // Compared as a whole, so a refused edit may not leave even a new stamp behind.
        QCOMPARE(screenNamed(bridge, name), edited);

        // This edit removes the repeat and the stray from the stored view. Putting the old view
        // back then brings both in again, which upsertScreen() would refuse, so
        // upsertScreenWithoutUndo() must not apply that rule or the undo would be lost.
        QVERIFY(bridge.upsertScreen(withChildren(R"([{"id":"a","type":"label"}])")));
        QVERIFY(bridge.upsertScreenWithoutUndo(stored));
        QCOMPARE(screenNamed(bridge, name), stored);
    }

    // Follows one view through adding, an equal write, a real edit, quiet writes and the recording
    // switch. The signal counts build up from block to block, so a call put in between shifts the
    // numbers expected after it.
    void upsertScreen()
    {
        TessanBridge bridge;
        QVERIFY(!bridge.upsertScreen({{"name", "  "}}));
        QSignalSpy snapshots(&bridge, &TessanBridge::screenSnapshotMutated);
        QSignalSpy sizes(&bridge, &TessanBridge::rootSizeChanged);
        QSignalSpy props(&bridge, &TessanBridge::screenPropsChanged);
        // upsertScreen() changes views that exist and does not create one: "Tank" is unknown at
        // this point and is refused. addScreen() below is the call that brings it in.
        QVERIFY(!bridge.upsertScreen(mapOf(R"({"name":"Tank","root":{"id":"r"}})")));
        // The flat form of a view is turned into the nested one: rootComponent becomes the root's
        // type and widgets become its children. The name is trimmed. A width of 0 is replaced by
        // 800, while the height of 600 is kept, so each side is judged by itself.
        QVERIFY(bridge.addScreen(mapOf(R"({"name":" Tank ","rootComponent":"flex-column","rootWidth":0,
            "rootHeight":600,"widgets":[{"id":"w1","type":"label"}],"props":{"title":"T"}})")));
        // Adding a view reports its size and props but gives no snapshot, since snapshots belong
        // to edits of a view already there.
        QCOMPARE(snapshots.size(), 0);
        QCOMPARE(sizes.size(), 1);
        QCOMPARE(sizes[0], (QVariantList{800, 600}));
        QCOMPARE(props.size(), 1);
        const QVariantMap stored = screenNamed(bridge, QStringLiteral("Tank"));
        QCOMPARE(stored.value("root").toMap().value("type").toString(), QStringLiteral("flex-column"));
        QCOMPARE(stored.value("root").toMap().value("children").toList().size(), 1);
        QVERIFY(!stored.value("lastModifiedAt").toString().isEmpty());

        // The same screen again, only the stamp differs: nothing written, the size and props signals all the same.
        const quint64 edits = bridge.editRevision();
        const quint64 structure = bridge.structureRevision();
        QVariantMap same = stored;
        same.insert(QStringLiteral("lastModifiedAt"), QStringLiteral("2001-01-01T00:00:00Z"));
        QVERIFY(bridge.upsertScreen(same));
        QCOMPARE(bridge.editRevision(), edits);
        QCOMPARE(bridge.structureRevision(), structure);
        QCOMPARE(snapshots.size(), 0);
        QCOMPARE(sizes.size(), 2);
        QCOMPARE(props.size(), 2);

        QVariantMap changed = stored;
        changed.insert(QStringLiteral("custom"), 1);
        QVERIFY(bridge.upsertScreen(changed));
        QCOMPARE(snapshots.size(), 1);
        // Arguments 1 and 2 of the signal are the view before and after the edit, and argument 0
        // is its name.
        QCOMPARE(snapshots[0][1].toMap(), stored);
        QCOMPARE(snapshots[0][2].toMap().value("custom").toInt(), 1);
        QCOMPARE(screenNames(bridge), QStringList{"Tank"});

        changed.insert(QStringLiteral("custom"), 2);
        QVERIFY(bridge.upsertScreenWithoutUndo(changed));
        QCOMPARE(snapshots.size(), 1);
        QVERIFY(bridge.recordScreenSnapshots());
        // Recording is switched off first to show that upsertScreenWithoutUndo() leaves the switch
        // as it found it. Had it simply turned recording on again when done, the check two lines
        // below would fail.
        bridge.setRecordScreenSnapshots(false);
        QVERIFY(bridge.upsertScreenWithoutUndo(stored));
        QVERIFY(!bridge.recordScreenSnapshots());
        // An undo step puts the screen back exactly as it was, its old stamp included.
        QCOMPARE(QJsonObject::fromVariantMap(bridge.listScreens().value(0).toMap()), QJsonObject::fromVariantMap(stored));
        {
            // The guard must restore the earlier value and not just switch recording on. It is
            // tried once with recording already off, where it has to stay off afterwards, and once
            // with it on, where it has to come back.
            const ScreenSnapshotsOff quiet(&bridge);
            QVERIFY(!bridge.recordScreenSnapshots());
        }
        QVERIFY(!bridge.recordScreenSnapshots());
        bridge.setRecordScreenSnapshots(true);
        {
            const ScreenSnapshotsOff quiet(&bridge);
            changed.insert(QStringLiteral("custom"), 3);
            // The ordinary upsertScreen() stores the change here as well, but under the guard it
            // adds no snapshot, so the count stays at 1.
            QVERIFY(bridge.upsertScreen(changed));
        }
        QVERIFY(bridge.recordScreenSnapshots());
        QCOMPARE(snapshots.size(), 1);

        // A screen field set directly: no stamp, no snapshot.
        const QString stamp = screenNamed(bridge, QStringLiteral("Tank")).value("lastModifiedAt").toString();
        QVERIFY(bridge.setScreenField(QStringLiteral("Tank"), QStringLiteral("kind"), QStringLiteral("docked")));
        QVERIFY(!bridge.setScreenField(QStringLiteral("Nope"), QStringLiteral("kind"), 1));
        QCOMPARE(screenNamed(bridge, QStringLiteral("Tank")).value("kind").toString(), QStringLiteral("docked"));
        QCOMPARE(screenNamed(bridge, QStringLiteral("Tank")).value("lastModifiedAt").toString(), stamp);

        LogCapture log;
        // An imported view whose name is taken gets a number instead of a refusal, and the log
        // names both the old and the new name. The "route" member is not carried over into the
        // stored view.
        QCOMPARE(bridge.addImportedScreen(QJsonObject{{"name", "Tank"}, {"route", "/x"}}), QStringLiteral("Tank_2"));
        QVERIFY(!screenNamed(bridge, QStringLiteral("Tank_2")).contains(QStringLiteral("route")));
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Imported screen Tank_2 (renamed from \"Tank\")")), 1);
    }

    // A view from outside nested past what the gateway saves in a project is refused, saying why,
    // and the project is left as it was; one level less goes in.
    void anImportedScreenNestedPastTheSaveIsRefused()
    {
        TessanBridge bridge;
        // The view, its root and the root's props are three levels; each array one more.
        const auto nested = [](const QString &name, int levels) {
            QJsonArray inner;
            // The innermost array is level 4, and each pass wraps it in one more. For 126 levels
            // that is 122 passes, so 123 arrays plus the three levels above them. For 127 it is
            // one array more, the first depth that is refused.
            for (int level = 4; level < levels; ++level)
                inner = QJsonArray{inner};
            return QJsonObject{{"name", name},
                               {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"}, {"props", QJsonObject{{"deep", inner}}}}}};
        };
        QCOMPARE(bridge.addImportedScreen(nested(QStringLiteral("Deepest"), 126)), QStringLiteral("Deepest"));
        // Taken after the import that succeeds, so the comparisons below show that the refused one
        // changed neither the content nor the edit count.
        const QVariantMap model = bridge.latestProjectScreens();
        const quint64 edits = bridge.editRevision();
        LogCapture log;
        QCOMPARE(bridge.addImportedScreen(nested(QStringLiteral("Too deep"), 127)), QString());
        QCOMPARE(bridge.latestProjectScreens(), model);
        QCOMPARE(bridge.editRevision(), edits);
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Refused to import \"Too deep\": it nests deeper than 126 levels")), 1);
    }

    // The page's edit names the revision of the view its copy was drawn from. The page's own edits
    // since leave that copy good; after another change of the view, only what the page changed
    // goes onto it, one undo step as ever, and both changing the same member is refused.
    void aPageEditOfAnOvertakenCopyGoesOntoTheView()
    {
        TessanBridge bridge;
        QVERIFY(bridge.addScreen(mapOf(R"({"name":"Tank","root":{"id":"r","type":"coordinate"}})")));
        QVERIFY(bridge.addScreen(mapOf(R"({"name":"Other","root":{"id":"o","type":"coordinate"}})")));
        // Revisions are kept per view under viewRevisions and are read as a double, the number
        // type of the page's JavaScript. A view without an entry would read as 0, which is why the
        // starting value is checked to be above 0.
        const auto revision = [&bridge] {
            return bridge.latestProjectScreens().value("viewRevisions").toMap().value("Tank").toDouble();
        };
        const auto member = [&bridge](const char *key) { return screenNamed(bridge, QStringLiteral("Tank")).value(key); };
        QVariantMap copy = screenNamed(bridge, QStringLiteral("Tank"));
        const double drawn = revision();
        QVERIFY(drawn > 0);
        // Neither the copy nor the drawn revision is refreshed between calls, as with a page that
        // goes on editing what it drew. The copy changes just in "custom", so it holds no "kind"
        // even after the view has been given one.
        const auto pageEdit = [&](int n) {
            copy.insert(QStringLiteral("custom"), n);
            return bridge.upsertDrawnScreen(copy, drawn);
        };
        QSignalSpy steps(&bridge, &TessanBridge::screenSnapshotMutated);
        QVERIFY(pageEdit(1));
        // The page's own edit moves the revision on, yet the next call still names the old one and
        // has to be taken.
        QVERIFY(revision() > drawn);
        QVERIFY(pageEdit(2));
        const double afterOwn = revision();
        QVERIFY(bridge.setScreenField(QStringLiteral("Other"), QStringLiteral("kind"), QStringLiteral("docked")));
        // A change of another view leaves Tank's revision alone. Otherwise an edit anywhere in the
        // project would make the page's copy look overtaken.
        QCOMPARE(revision(), afterOwn);
        QVERIFY(pageEdit(3));

        // This change does not come from the page, so its copy is now overtaken. Stored whole, the
        // copy would drop "kind"; instead just the change of "custom" from 3 to 4 goes onto the
        // view, and "docked" survives this edit and the next.
        QVERIFY(bridge.setScreenField(QStringLiteral("Tank"), QStringLiteral("kind"), QStringLiteral("docked")));
        // Three page edits gave three undo steps, and the two direct field writes gave none.
        QCOMPARE(steps.size(), 3);
        QVERIFY(pageEdit(4));
        QCOMPARE(steps.size(), 4);
        QVERIFY(pageEdit(5));
        QCOMPARE(member("kind").toString(), QStringLiteral("docked"));
        QCOMPARE(member("custom").toInt(), 5);

        // Now both sides have changed "custom": the model holds 50 and the page sends 6. Neither
        // can be kept without losing the other, so the edit is refused and 50 stays.
        QVERIFY(bridge.setScreenField(QStringLiteral("Tank"), QStringLiteral("custom"), 50));
        LogCapture log;
        QVERIFY(!pageEdit(6));
        QCOMPARE(log.count(QStringLiteral("Refused the canvas's edit of \"Tank\"")), 1);
        QCOMPARE(member("custom").toInt(), 50);
        // Drawn again from the model: the next edit is taken as it is.
        copy = screenNamed(bridge, QStringLiteral("Tank"));
        copy.insert(QStringLiteral("custom"), 7);
        QVERIFY(bridge.upsertDrawnScreen(copy, revision()));
        QCOMPARE(member("custom").toInt(), 7);
        // None of these can be the revision of a drawn copy: a negative number, a fraction, one
        // past the current revision, and a value far beyond a 64-bit integer. They are refused and
        // not rounded or clamped to a revision that exists.
        for (const double unknown : {-1.0, 0.5, revision() + 1, 1e300})
            QVERIFY2(!bridge.upsertDrawnScreen(copy, unknown), qPrintable(QString::number(unknown)));
    }

    // Goes through the four other lists of a project. They differ in how they treat a clash:
    // library items get a numbered name, while pages and scripts are refused. They also differ in
    // what they do to the structure revision.
    void libraryPagesAndScripts()
    {
        TessanBridge bridge;
        QVERIFY(bridge.createScreen(QStringLiteral("Main")));
        QStringList order;
        // Both signals write into one list, so the test sees their order: libraryChanged comes
        // before screensModelChanged for each accepted item.
        connect(&bridge, &TessanBridge::libraryChanged, this, [&order] { order << "library"; });
        connect(&bridge, &TessanBridge::screensModelChanged, this, [&order] { order << "model"; });
        QTest::ignoreMessage(QtWarningMsg, "[TessanBridge] upsertLibraryItem: rejected item — id/name must be non-empty "
                                           "and kind must be \"view\" or \"snapshot\" (got id= \"a\" name= \"Pump\" "
                                           "kind= \"View\" )");
        // The kind is compared with its case, so "View" is refused, and a refused item emits
        // neither signal.
        bridge.upsertLibraryItem({{"id", "a"}, {"name", "Pump"}, {"kind", "View"}});
        QVERIFY(order.isEmpty());
        const quint64 structure = bridge.structureRevision();
        bridge.upsertLibraryItem({{"id", "a"}, {"name", "pump"}, {"kind", "view"}, {"viewName", "Main"}});
        bridge.upsertLibraryItem({{"id", "b"}, {"name", " Pump "}, {"kind", "snapshot"}, {"extra", 1}});
        // The id decides which item is meant, so this replaces "a" where it stands. The item keeps
        // its name without a number, as it does not clash with itself.
        bridge.upsertLibraryItem({{"id", "a"}, {"name", "pump"}, {"kind", "view"}});
        QCOMPARE(order, (QStringList{"library", "model", "library", "model", "library", "model"}));
        // Library changes leave the structure revision as it was, in contrast to the script added
        // further down.
        QCOMPARE(bridge.structureRevision(), structure);
        const QVariantList items = bridge.listLibraryItems();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].toMap().value("name").toString(), QStringLiteral("pump"));
        // Names are trimmed and compared without regard to case, so " Pump " clashes with "pump"
        // and gets a number, while the capital the caller gave is kept.
        QCOMPARE(items[1].toMap().value("name").toString(), QStringLiteral("Pump_2"));
        QCOMPARE(items[1].toMap().value("extra").toInt(), 1);
        // "PUMP" clashes with the "pump" of item "a" and is numbered, in the case asked for.
        bridge.renameLibraryItem(QStringLiteral("b"), QStringLiteral("PUMP"));
        QCOMPARE(bridge.listLibraryItems()[1].toMap().value("name").toString(), QStringLiteral("PUMP_2"));
        bridge.deleteLibraryItem(QStringLiteral("a"));
        QCOMPARE(bridge.listLibraryItems().size(), 1);

        QVERIFY(!bridge.upsertPage({{"route", " "}}));
        QVERIFY(bridge.upsertPage({{"route", "/a"}, {"primaryView", "Main"}}));
        // Routes are matched trimmed but stored as given: " /a " finds the page "/a" and replaces
        // it, and the stored route then has the spaces.
        QVERIFY(bridge.upsertPage({{"route", " /a "}, {"pageTitle", "T"}}));
        QCOMPARE(bridge.listPages().size(), 1);
        QCOMPARE(bridge.listPages()[0].toMap().value("route").toString(), QStringLiteral(" /a "));
        // A page whose URL was edited replaces the page it was.
        QVERIFY(bridge.upsertPage({{"route", "/b"}}, QStringLiteral(" /a ")));
        // The former route is unknown, so there is nothing to replace and the page is added as a
        // new one.
        QVERIFY(bridge.upsertPage({{"route", "/c"}}, QStringLiteral("/gone")));
        QCOMPARE(bridge.listPages().size(), 2);
        QCOMPARE(bridge.listPages()[0].toMap().value("route").toString(), QStringLiteral("/b"));
        // Moved onto the route of another page: two pages on one route, so refused.
        QVERIFY(!bridge.upsertPage({{"route", " /c "}, {"pageTitle", "moved"}}, QStringLiteral("/b")));
        QCOMPARE(bridge.listPages().size(), 2);
        QCOMPARE(bridge.listPages()[0].toMap().value("route").toString(), QStringLiteral("/b"));
        QVERIFY(!bridge.listPages()[1].toMap().contains("pageTitle"));
        // Deletion also matches the trimmed route. The second call finds nothing left and returns
        // false.
        QVERIFY(bridge.deletePage(QStringLiteral(" /c ")));
        QVERIFY(!bridge.deletePage(QStringLiteral("/c")));

        const quint64 before = bridge.structureRevision();
        QVERIFY(bridge.upsertScript({{"name", " s1 "}, {"code", "x"}}));
        QVERIFY(bridge.structureRevision() > before);
        QVERIFY(bridge.upsertScript({{"name", "s2"}}));
        // A name held by another script is refused, while renaming a script to its own name
        // succeeds. The script was stored as " s1 " yet is found as "s1", so its name was trimmed.
        QVERIFY(!bridge.renameScript(QStringLiteral("s1"), QStringLiteral("s2")));
        QVERIFY(bridge.renameScript(QStringLiteral("s1"), QStringLiteral("s1")));
        QVERIFY(bridge.renameScript(QStringLiteral("s1"), QStringLiteral("s3")));
        QVERIFY(bridge.deleteScript(QStringLiteral("s2")));
        QCOMPARE(bridge.listScripts().size(), 1);
        // The renamed script still has its code, so a rename changes the name and keeps the rest
        // of the entry.
        QCOMPARE(bridge.listScripts()[0].toMap().value("code").toString(), QStringLiteral("x"));
        QVERIFY(bridge.upsertProjectScript({{"name", "p"}}));
        QVERIFY(bridge.renameProjectScript(QStringLiteral("p"), QStringLiteral("q")));
        QVERIFY(!bridge.deleteProjectScript(QStringLiteral("p")));
        QVERIFY(bridge.deleteProjectScript(QStringLiteral("q")));
    }

    // Writing what the project already holds changes nothing: no edit counted and the project not
    // marked modified (the model still goes out, as callers publish earlier quiet writes with it).
    // The same writes with another value still count.
    void aWriteOfTheHeldValueIsNoEdit()
    {
        TessanBridge bridge;
        // These first writes set the values that the table below sends again. A value changed here
        // has to be changed in the table too, or the equal write there becomes a real edit.
        QVERIFY(bridge.createScreen(QStringLiteral("Main")));
        QVERIFY(bridge.setScreenField(QStringLiteral("Main"), QStringLiteral("kind"), QStringLiteral("docked")));
        QVERIFY(bridge.upsertPage({{"route", "/a"}, {"primaryView", "Main"}}));
        bridge.upsertLibraryItem({{"id", "a"}, {"name", "Pump"}, {"kind", "view"}, {"viewName", "Main"}});
        QVERIFY(bridge.upsertScript({{"name", "s"}, {"code", "x"}}));
        QVERIFY(bridge.upsertProjectScript({{"name", "p"}, {"code", "y"}}));
        bridge.setSharedPageSettings({{"dockTop", QVariantMap{{"view", "Main"}}}});
        bridge.writeActiveProjectField(QStringLiteral("styleClasses"), QJsonObject{{"hot", QJsonObject{{"color", "red"}}}});

        // Each entry writes the held value when given false and another one when given true. The
        // text names the entry in a failure. The script entry sends its name as " s ", so the
        // comparison has to come after trimming. QVERIFY inside a lambda returns from the lambda
        // alone, so the loop goes on after it has recorded a failure.
        const QList<QPair<const char *, std::function<void(bool)>>> writes{
            {"screen field", [&](bool other) {
                 QVERIFY(bridge.setScreenField(QStringLiteral("Main"), QStringLiteral("kind"),
                                               other ? QStringLiteral("popup") : QStringLiteral("docked")));
             }},
            {"page", [&](bool other) {
                 QVERIFY(bridge.upsertPage({{"route", "/a"}, {"primaryView", other ? "Other" : "Main"}}));
             }},
            {"library item", [&](bool other) {
                 bridge.upsertLibraryItem({{"id", "a"}, {"name", "Pump"}, {"kind", "view"}, {"viewName", other ? "X" : "Main"}});
             }},
            {"script", [&](bool other) { QVERIFY(bridge.upsertScript({{"name", " s "}, {"code", other ? "z" : "x"}})); }},
            {"project script",
             [&](bool other) { QVERIFY(bridge.upsertProjectScript({{"name", "p"}, {"code", other ? "z" : "y"}})); }},
            {"shared page settings", [&](bool other) {
                 bridge.setSharedPageSettings({{"dockTop", QVariantMap{{"view", other ? "X" : "Main"}}}});
             }},
            {"project field", [&](bool other) {
                 bridge.writeActiveProjectField(QStringLiteral("styleClasses"),
                                                QJsonObject{{"hot", QJsonObject{{"color", other ? "blue" : "red"}}}});
             }},
            {"library array", [&](bool other) {
                 // Starts from the list as it is now and not from a literal, because the library
                 // item entry has by then already changed it.
                 QJsonArray items = bridge.currentLibraryItems();
                 if (other)
                     items.append(QJsonObject{{"id", "b"}, {"name", "Fan"}, {"kind", "snapshot"}});
                 bridge.setCurrentLibraryItems(items);
             }},
        };
        for (const auto &[what, write] : writes) {
            const quint64 edits = bridge.editRevision();
            // The whole document is compared as text, so a change the edit counter missed would
            // still be found, even in a member this entry does not write.
            const QString saved = QString::fromUtf8(QJsonDocument(bridge.document()).toJson());
            // The equal write has to run before the differing one, since write(true) replaces the
            // value that write(false) repeats.
            write(false);
            QVERIFY2(bridge.editRevision() == edits, what);
            QVERIFY2(QString::fromUtf8(QJsonDocument(bridge.document()).toJson()) == saved, what);
            write(true);
            QVERIFY2(bridge.editRevision() > edits, what);
        }
    }

    void projects()
    {
        TessanBridge bridge;
        // Without a configured gateway a project cannot be created. The URL set next has nothing
        // listening on it and is still enough, so creation does not wait for an answer.
        QVERIFY(!bridge.createProject(QStringLiteral("Early")));
        bridge.configureGateway(closedGateway(), QString(), QStringLiteral("Line 1"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(bridge.createScreen(QString()));
        QCOMPARE(bridge.document().value("projectName").toString(), QStringLiteral("Line 1"));
        // A slash is not accepted in a project name, though view names use it for folders.
        QVERIFY(!bridge.createProject(QStringLiteral("a/b")));
        const quint64 edits = bridge.editRevision();
        const quint64 structure = bridge.structureRevision();
        // The second project changes the form of the document: the first one's views move from the
        // top level into a "projects" array and the new one is put beside it. This counts as one
        // change of structure and not as an edit.
        QVERIFY(bridge.createProject(QStringLiteral("New")));
        QCOMPARE(bridge.editRevision(), edits);
        QCOMPARE(bridge.structureRevision(), structure + 1);
        const QJsonObject doc = bridge.document();
        QVERIFY(!doc.contains("screens"));
        QCOMPARE(doc.value("projectName").toString(), QStringLiteral("New"));
        const QJsonArray projects = doc.value("projects").toArray();
        QCOMPARE(projects.size(), 2);
        QCOMPARE(projects[0].toObject().value("name").toString(), QStringLiteral("Line 1"));
        QCOMPARE(projects[0].toObject().value("screens").toArray().size(), 3);
        QCOMPARE(projects[1].toObject().value("designLanguage").toString(), QStringLiteral("daylight"));
        QCOMPARE(bridge.activeProjectName(), QStringLiteral("New"));
        // A new project comes with one view of its own and becomes the active one, so the list
        // calls now answer for it.
        QCOMPARE(screenNames(bridge), QStringList{"MainView"});
        // Empty and blank names both become "Default", the second one numbered. "NEW" differs from
        // "New" just in case, so it is numbered as well.
        QVERIFY(bridge.createProject(QStringLiteral("  ")));
        QVERIFY(bridge.createProject(QString()));
        QVERIFY(bridge.createProject(QStringLiteral("NEW")));
        QCOMPARE(bridge.latestProjectScreens().value("projectNames").toStringList(),
                 (QStringList{"Line 1", "New", "Default", "Default_2", "NEW_2"}));
    }

    void renameScreenFollowsReferences()
    {
        TessanBridge bridge;
        QVERIFY(bridge.createScreen(QStringLiteral("Pump")));
        QVERIFY(bridge.createScreen(QStringLiteral("Other")));
        // One embedded view lies below two groups, to show that the whole tree is searched. The
        // other names "pump" in lower case, which is not a reference to "Pump".
        QVERIFY(bridge.addScreen(mapOf(R"({"name":"Main","root":{"id":"r","type":"coordinate","children":[
            {"id":"g","type":"group","children":[{"id":"g2","type":"group","children":[
              {"id":"e","type":"embedded-view","props":{"viewName":"Pump"}}]}]},
            {"id":"f","type":"embedded-view","props":{"viewName":"pump"}}]}})")));
        QVERIFY(bridge.upsertPage({{"route", "/"}, {"primaryView", "Pump"}, {"dockLeft", QVariantMap{{"view", "Pump"}}}}));
        bridge.setSharedPageSettings({{"dockTop", QVariantMap{{"view", "Pump"}}}, {"mine", 1}});
        bridge.upsertLibraryItem({{"id", "v"}, {"name", "V"}, {"kind", "view"}, {"viewName", "Pump"}});
        bridge.upsertLibraryItem({{"id", "s"}, {"name", "S"}, {"kind", "snapshot"}, {"viewName", "Pump"}});
        // This is one less than the five the rename below rewrites: the deep embedded view, the
        // page's primaryView and dockLeft, the shared dockTop, and the library item of kind
        // "view". The two numbers are not interchangeable.
        QCOMPARE(bridge.countViewReferences(QStringLiteral("Pump")), 4);

        QVERIFY(!bridge.renameScreen(QStringLiteral("Pump"), QStringLiteral("Other")));
        QVERIFY(!bridge.renameScreen(QStringLiteral("Nope"), QStringLiteral("X")));
        LogCapture log;
        QVERIFY(bridge.renameScreen(QStringLiteral(" Pump "), QStringLiteral("Pump 2")));
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Rename Pump → Pump 2 updated 5 reference(s).")), 1);
        const QVariantMap main = screenNamed(bridge, QStringLiteral("Main"));
        const QVariantList top = main.value("root").toMap().value("children").toList();
        // Goes down through "g" and "g2" to the embedded view "e".
        const QVariantMap deep = top[0].toMap().value("children").toList()[0].toMap().value("children").toList()[0].toMap();
        QCOMPARE(deep.value("props").toMap().value("viewName").toString(), QStringLiteral("Pump 2"));
        QCOMPARE(top[1].toMap().value("props").toMap().value("viewName").toString(), QStringLiteral("pump"));
        const QVariantMap page = bridge.listPages()[0].toMap();
        QCOMPARE(page.value("primaryView").toString(), QStringLiteral("Pump 2"));
        QCOMPARE(page.value("dockLeft").toMap().value("view").toString(), QStringLiteral("Pump 2"));
        const QVariantMap shared = bridge.latestProjectScreens().value("sharedPageSettings").toMap();
        QCOMPARE(shared.value("dockTop").toMap().value("view").toString(), QStringLiteral("Pump 2"));
        QCOMPARE(shared.value("mine").toInt(), 1);
        QCOMPARE(bridge.listLibraryItems()[0].toMap().value("viewName").toString(), QStringLiteral("Pump 2"));
        // A snapshot item keeps the old name in viewName, while the item of kind "view" above it
        // follows the rename.
        QCOMPARE(bridge.listLibraryItems()[1].toMap().value("viewName").toString(), QStringLiteral("Pump"));

        // Its own name: true, nothing rewritten, still counted.
        QVERIFY(bridge.renameScreen(QStringLiteral("Pump 2"), QStringLiteral("Pump 2")));
        QCOMPARE(log.count(QStringLiteral("Rename Pump 2 → Pump 2 updated 5 reference(s).")), 1);
        QVERIFY(bridge.dirty());
    }

    // The gateway stores each view as a file named after it and refuses two that would be one file:
    // a name another view has in a case the gateway folds is taken; a view's own name in another case is not.
    void aViewNameIsTakenInEveryCaseTheGatewayFolds()
    {
        TessanBridge bridge;
        // "Ö" stands for a letter outside ASCII that the gateway folds. U+01C4 is a capital whose
        // lower case, U+01C6, Unicode knows but the gateway does not fold.
        for (const char *name : {"Pump", "Ölpumpe", "\u01C4", "Other"})
            QVERIFY(bridge.createScreen(QString::fromUtf8(name)));
        const auto names = [&bridge] {
            QStringList out;
            for (const QVariant &screen : bridge.latestProjectScreens().value(QStringLiteral("screens")).toList())
                out << screen.toMap().value(QStringLiteral("name")).toString();
            return out;
        };
        LogCapture log;
        QVERIFY(!bridge.addScreen(mapOf(R"({"name":"PUMP","root":{"id":"p","type":"coordinate"}})")));
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Refused a new view \"PUMP\": the gateway would store it in the "
                                          "same file or folder as the view \"Pump\"")),
                 1);
        QVERIFY(!bridge.renameScreen(QStringLiteral("Other"), QStringLiteral("pump")));
        QVERIFY(!bridge.renameScreen(QStringLiteral("Other"), QString::fromUtf8("ÖLPUMPE")));
        // createScreen() and addScreen() treat the same clash differently: addScreen() refused
        // "PUMP", while createScreen() numbers the name and keeps the case that was asked for.
        QVERIFY(bridge.createScreen(QStringLiteral("pUMP")));
        QCOMPARE(names(), (QStringList{"Pump", QString::fromUtf8("Ölpumpe"), QString::fromUtf8("\u01C4"), "Other", "pUMP_2"}));
        // Letters the gateway does not fold are other names, as it stores them apart.
        QVERIFY(bridge.renameScreen(QStringLiteral("Other"), QString::fromUtf8("\u01C6")));
        QVERIFY(bridge.renameScreen(QStringLiteral("Pump"), QStringLiteral("PUMP")));
        QCOMPARE(names(), (QStringList{"PUMP", QString::fromUtf8("Ölpumpe"), QString::fromUtf8("\u01C4"),
                                       QString::fromUtf8("\u01C6"), "pUMP_2"}));

        // A folder is kept in one case too: a view moved or made into it in another is refused.
        QVERIFY(bridge.renameScreen(QStringLiteral("pUMP_2"), QStringLiteral("Area/Pump")));
        // No view is called "area/Tank", but the folder exists as "Area", and the clash of folders
        // alone is enough to refuse it. The same target spelled "Area/Tank" is accepted below.
        QVERIFY(!bridge.renameScreen(QStringLiteral("PUMP"), QStringLiteral("area/Tank")));
        QVERIFY(!bridge.addScreen(mapOf(R"({"name":"AREA/Valve","root":{"id":"v","type":"coordinate"}})")));
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Refused a new view \"AREA/Valve\": the gateway would store it in "
                                          "the same file or folder as the view \"Area/Pump\"")),
                 1);
        QVERIFY(bridge.renameScreen(QStringLiteral("PUMP"), QStringLiteral("Area/Tank")));
        // The folder's last view may take it to another case.
        QVERIFY(!bridge.renameScreen(QStringLiteral("Area/Pump"), QStringLiteral("area/Pump")));
        // Moves the other view out of the folder, which leaves Area/Pump alone in it. The rename
        // refused one line above then goes through, as no view is left that keeps the old
        // spelling.
        QVERIFY(bridge.renameScreen(QStringLiteral("Area/Tank"), QStringLiteral("Tank")));
        QVERIFY(bridge.renameScreen(QStringLiteral("Area/Pump"), QStringLiteral("area/Pump")));
    }

    // A view added from a template or as a linked view goes into a folder in the case the project already
    // gives it, as the gateway keeps one folder in one case.
    void anAddedViewTakesTheCaseOfItsFolder()
    {
        TessanBridge bridge;
        for (const char *name : {"Area/Tank", "Line/Sub/Mixer", "Ölraum/Pumpe"})
            QVERIFY(bridge.createScreen(QString::fromUtf8(name)));
        // Each part of the folder path is matched by itself: "LINE/sub" takes both spellings from
        // "Line/Sub", while "line/Other" takes "Line" and keeps "Other", which is new there. In
        // "Tank/area/X" the folder lies below Tank, so the top-level "Area" has no say over it.
        // The views pile up in one project, so a later row sees those added before it.
        const QList<std::pair<const char *, const char *>> added{
            {"area/Pump", "Area/Pump"},
            {"LINE/sub/Valve", "Line/Sub/Valve"},
            {"line/Other/Valve", "Line/Other/Valve"},
            {"ÖLRAUM/Filter", "Ölraum/Filter"},
            // Taken once in the folder's case: numbered there.
            {"AREA/Tank", "Area/Tank_2"},
            // A file beside a folder of its name in another case is no clash.
            {"area", "area"},
            {"Tank/area/X", "Tank/area/X"},
        };
        for (const auto &[requested, stored] : added)
            QCOMPARE(bridge.addImportedScreen(QJsonObject{{"name", QString::fromUtf8(requested)}}), QString::fromUtf8(stored));
        // createScreen() takes the folder's spelling in the same way as an import.
        QVERIFY(bridge.createScreen(QStringLiteral("AREA/Valve")));
        QStringList names;
        for (const QVariant &screen : bridge.latestProjectScreens().value(QStringLiteral("screens")).toList())
            names << screen.toMap().value(QStringLiteral("name")).toString();
        QCOMPARE(names.last(), QStringLiteral("Area/Valve"));
        // Checks each pair once, as the inner loop starts after i. This covers clashes between two
        // added views, which the single rows do not compare.
        for (qsizetype i = 0; i < names.size(); ++i)
            for (qsizetype j = i + 1; j < names.size(); ++j)
                QVERIFY2(!storedNamesClash(names.at(i), names.at(j)), qPrintable(names.at(i) + " / " + names.at(j)));
    }

    // Scripts too are kept as files named after them.
    void aScriptNameIsTakenInEveryCaseTheGatewayFolds()
    {
        TessanBridge bridge;
        QVERIFY(bridge.createScreen(QStringLiteral("Main")));
        for (const char *name : {"Startup", "Other"}) {
            // Scripts and project scripts are given the same two names, which shows that the two
            // lists do not clash with each other.
            bridge.upsertScript({{"name", name}, {"type", "startup"}, {"kind", "script"}, {"body", "pass"}});
            bridge.upsertProjectScript({{"name", name}, {"body", "pass"}});
        }
        const auto names = [](const QVariantList &list) {
            QStringList out;
            for (const QVariant &entry : list)
                out << entry.toMap().value(QStringLiteral("name")).toString();
            return out;
        };
        // As with views, another entry's name is taken in whatever case, while an entry may change
        // the case of its own name.
        QVERIFY(!bridge.renameScript(QStringLiteral("Other"), QStringLiteral("STARTUP")));
        QVERIFY(!bridge.renameProjectScript(QStringLiteral("Other"), QStringLiteral("startup")));
        QVERIFY(bridge.renameScript(QStringLiteral("Other"), QStringLiteral("OTHER")));
        QVERIFY(bridge.renameProjectScript(QStringLiteral("Other"), QStringLiteral("other")));
        QCOMPARE(names(bridge.listScripts()), (QStringList{"Startup", "OTHER"}));
        QCOMPARE(names(bridge.listProjectScripts()), (QStringList{"Startup", "other"}));
    }

    // Follows a tag path through the exact, the deeper and the prefix form of a match, in two
    // projects that use the same tag.
    void tagReferences()
    {
        TessanBridge bridge;
        bridge.configureGateway(closedGateway(), QString(), QStringLiteral("A"));
        // The text holds the path inside braces with words before it, and the binding names a tag
        // one level below. The two therefore tell a search for the exact tag from one that
        // includes what lies beneath it.
        QVERIFY(bridge.addScreen(mapOf(R"({"name":"S","root":{"id":"r","type":"coordinate","children":[
            {"id":"b1","type":"label","props":{"text":"Level: {[default]Tank/Level}","bind":"[default]Tank/Level/raw"}}]}})")));
        QVERIFY(bridge.createProject(QStringLiteral("B")));
        QVERIFY(bridge.addScreen(mapOf(R"({"name":"T","root":{"props":{"v":"[default]Tank/Level"}}})")));
        // Back to project A on the same URL. Its view is still in the document and is used below
        // without a fetch.
        bridge.configureGateway(bridge.baseUrl(), QString(), QStringLiteral("A"));

        // After trimming, the old and the new path are equal, so nothing is rewritten and the
        // count is 0, although references to the tag exist.
        QCOMPARE(bridge.rewriteTagPath(QStringLiteral("[default]Tank/Level"), QStringLiteral(" [default]Tank/Level ")), 0);
        // With the last argument true both properties are found: the text with the tag itself and
        // the binding to Tank/Level/raw beneath it. The search with false further down finds just
        // the exact one.
        QCOMPARE(bridge.findTagBindings(QStringLiteral("S"), QStringLiteral("[default]Tank/Level"), true).size(), 2);
        LogCapture log;
        QCOMPARE(bridge.rewriteTagPrefix(QStringLiteral("[default]Tank"), QStringLiteral("[default]Vessel")), 2);
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Prefix rename [default]Tank → [default]Vessel updated 2 project "
                                          "reference(s).")),
                 1);
        // Only the active project changes.
        const QJsonArray projects = bridge.document().value("projects").toArray();
        QVERIFY(QJsonDocument(projects[1].toObject()).toJson().contains("[default]Tank/Level"));
        // With false, just the text moves to Pond/Level. The binding stays at Vessel/Level/raw, so
        // one reference is counted.
        QCOMPARE(bridge.rewriteScreenTagReferences(QStringLiteral("S"), QStringLiteral("[default]Vessel/Level"),
                                                   QStringLiteral("[default]Pond/Level"), false),
                 1);
        const QVariantList found = bridge.findTagBindings(QStringLiteral("S"), QStringLiteral("[default]Pond/Level"), false);
        QCOMPARE(found.size(), 1);
        // The property is given as a path from the root, with the child's position in the list and
        // not its id.
        QCOMPARE(found[0].toMap().value("property").toString(), QStringLiteral("root.children[0].props.text"));
    }

    // A very long project list (all but the active one only named, many twice), or a project with
    // very many folder views, opens with each name once (how long it takes: bench_tessan_bridge_lists).
    void longGatewayListsDoNotHoldTheWindow_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("project");
        QTest::addColumn<int>("projects");
        QTest::addColumn<int>("folderViews");
        // The index runs over count but the name over i % distinct, so 400000 entries with 200000
        // names hold each name twice, the second time 200000 places later. The closing bracket is
        // left to the caller, which lets the first row add one more entry.
        const auto names = [](const char *prefix, int count, int distinct, bool objects) {
            QByteArray list = "[";
            for (int i = 0; i < count; ++i) {
                const QByteArray name = "\"" + QByteArray(prefix) + QByteArray::number(i % distinct) + "\"";
                list += QByteArray(i ? "," : "") + (objects ? "{\"name\":" + name + "}" : name);
            }
            return list;
        };
        // 200000 distinct names and "P" make 200001 projects. The bridge's folder list holds two
        // entries even when the project gives none, so the second row expects 200000 plus 2.
        QTest::newRow("projects") << names("Area ", 400000, 200000, true) + ",{\"name\":\"P\"}]"
                                  << QByteArray("{\"name\":\"P\",\"screens\":[]}") << 200001 << 2;
        QTest::newRow("folder views") << QByteArray("[{\"name\":\"P\"}]")
                                      << "{\"name\":\"P\",\"screens\":[],\"folderViews\":" + names("Folder ", 400000, 200000, false) + "]}"
                                      << 1 << 200002;
    }

    void longGatewayListsDoNotHoldTheWindow()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, project);
        ostrel::test::FixtureHttpServer served([list, project](const ostrel::test::FixtureRequest &request) {
            ostrel::test::FixtureReply reply;
            // The project list is served on its own path, and any other request gets the project.
            reply.body = request.target == "/api/projects" ? list : project;
            return reply;
        });
        TessanBridge bridge;
        bridge.configureGateway(served.baseUrl(), QString(), QStringLiteral("P"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        // The long limit is there to end a hang and is no measure of speed.
        QVERIFY(fetched.wait(120000));
        QTEST(int(bridge.document().value("projects").toArray().size()), "projects");
        QTEST(int(bridge.latestProjectScreens().value("folderViews").toList().size()), "folderViews");
    }

    void saveGuards()
    {
        TessanBridge bridge;
        HostEvents events(&bridge);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        // Nothing has been configured or fetched, so there is no document to save. The reason goes
        // out twice, as the signal for the shell and as an event for the page, with the same text.
        bridge.saveProjectScreens();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("Cannot save: project configuration is empty. Please fetch first."));
        QCOMPARE(events.last(QStringLiteral("projectScreensSaveError")).value("error").toString(), failed[0][0].toString());

        // A view made before any fetch came (the first one failed) is not saved: it would replace
        // the project the gateway holds.
        bridge.configureGateway(closedGateway(), QString(), QStringLiteral("P"));
        QVERIFY(bridge.createScreen(QStringLiteral("A")));
        QVERIFY(!bridge.saveProjectScreens());
        QCOMPARE(failed.last()[0].toString(),
                 QStringLiteral("Cannot save: project 'P' was not loaded from the gateway. Please fetch it first."));
        // The refusal comes before any request is started, and the unsaved view stays marked as
        // unsaved.
        QVERIFY(!bridge.saveInFlight());
        QVERIFY(bridge.dirty());

        // Fetched, then the gateway gone: its saves fail for want of an answer.
        ostrel::test::FixtureHttpServer served([](const ostrel::test::FixtureRequest &request) {
            ostrel::test::FixtureReply reply;
            reply.body = request.target == "/api/projects" ? R"([{"name":"P"}])" : R"({"name":"P","screens":[]})";
            return reply;
        });
        bridge.configureGateway(served.baseUrl(), QString(), QStringLiteral("P"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QVERIFY(fetched.wait(20000));
        // The project name stays the same and just the URL changes, so the project loaded from the
        // working gateway still counts as fetched. The saves below therefore get past the guard
        // above and reach the network.
        bridge.configureGateway(closedGateway(), QString(), QStringLiteral("P"));
        QVERIFY(bridge.createScreen(QStringLiteral("A")));
        // The starting point for the counts further down. A blocked save reports a failure as
        // well, so the block and the failed send make 2, and one more of each makes 4.
        const qsizetype refusedBefore = failed.size();
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        bridge.setProjectChangedOnGateway(true);
        bridge.saveProjectScreens();
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(blocked[0][0].toString(), QStringLiteral("P"));
        QCOMPARE(failed.last()[0].toString(), QStringLiteral("Not saved: project 'P' was changed on the gateway by source "
                                                             "control since it was opened."));
        QVERIFY(!bridge.saveInFlight());

        // "Save anyway": the next save goes out; it fails here, so the one after asks again.
        bridge.setSaveOverGatewayChange(true);
        bridge.saveProjectScreens();
        QVERIFY(bridge.saveInFlight());
        // The permission is spent when the save starts, not when it ends, so it is already gone
        // while the request is still running.
        QVERIFY(!bridge.saveOverGatewayChange());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), refusedBefore + 2, 20000);
        QVERIFY2(failed.last()[0].toString().startsWith(QStringLiteral("Save failed (no answer from the gateway): ")),
                 qPrintable(failed.last()[0].toString()));
        // The second argument is 0 when no answer came from the gateway.
        QCOMPARE(failed.last()[1].toInt(), 0);
        QVERIFY(bridge.dirty());
        // The failed save leaves the mark of a change on the gateway in place, which is why the
        // next save is blocked again.
        QVERIFY(bridge.projectChangedOnGateway());
        bridge.saveProjectScreens();
        QCOMPARE(blocked.size(), 2);

        // The permission is used up even when it was not needed.
        bridge.setProjectChangedOnGateway(false);
        bridge.setSaveOverGatewayChange(true);
        bridge.saveProjectScreens();
        QVERIFY(!bridge.saveOverGatewayChange());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), refusedBefore + 4, 20000);
    }

    // A project switched to whose fetch failed shows the one left, which is not its to save: made
    // after that one's list was read (a new project, another designer's), it is named nowhere in it.
    void aSwitchWhoseFetchFailedSavesNothing()
    {
        ostrel::test::FixtureHttpServer served([](const ostrel::test::FixtureRequest &request) {
            ostrel::test::FixtureReply reply;
            if (request.target == "/api/projects")
                reply.body = R"([{"name":"A"}])";
            else if (request.target == "/api/projects/A")
                reply.body = R"({"name":"A","screens":[{"name":"Main"}]})";
            else
                reply.status = 404;
            return reply;
        });
        TessanBridge bridge;
        bridge.configureGateway(served.baseUrl(), QString(), QStringLiteral("A"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy fetchFailed(&bridge, &TessanBridge::projectScreensFetchFailed);
        bridge.reloadProjectScreens();
        QVERIFY(fetched.wait(20000));
        // Establishes that A's document counts as fetched, so the false after the failed switch is
        // known to come from the switch.
        QVERIFY(bridge.documentFetched());

        bridge.configureGateway(served.baseUrl(), QString(), QStringLiteral("B"));
        bridge.reloadProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(!fetchFailed.isEmpty(), 20000);
        QVERIFY(!bridge.documentFetched());
        // The document still showing takes edits; it is the save that is refused. The message
        // names B, the project now configured, and not A, whose views are on screen.
        QVERIFY(bridge.createScreen(QStringLiteral("Meant for B")));
        QSignalSpy saveFailed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QVERIFY(!bridge.saveProjectScreens());
        QCOMPARE(saveFailed.size(), 1);
        QCOMPARE(saveFailed[0][0].toString(),
                 QStringLiteral("Cannot save: project 'B' was not loaded from the gateway. Please fetch it first."));
        QVERIFY(!bridge.saveInFlight());
        // The server keeps the requests it received. All of them being GET shows that no save
        // reached it, neither under B's name nor under A's.
        for (const ostrel::test::FixtureRequest &request : served.seen)
            QVERIFY2(request.method == "GET", request.head.constData());
    }

    // The checks come in a fixed order: first whether writes are armed, then the form of the path,
    // then the sign-in. Each call below gets past one check more than the last, and each refusal
    // is answered with a tagWriteResult event.
    void tagWritesAreRefusedUntilArmed()
    {
        TessanBridge bridge;
        HostEvents events(&bridge);
        bridge.writeCanvasTag(QStringLiteral("[default]Line/Count"), 3);
        QCOMPARE(events.last(QStringLiteral("tagWriteResult")),
                 (QVariantMap{{"path", "[default]Line/Count"},
                              {"ok", false},
                              {"error", "Tag writes are disabled — turn on Preview and Allow Tag Writes to command tags "
                                        "from the canvas."}}));
        LogCapture log;
        // Arming twice logs once, since just a change of the state is logged. The same holds for
        // disarming at the end.
        bridge.setCanvasTagWritesArmed(true);
        bridge.setCanvasTagWritesArmed(true);
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Canvas tag writes ARMED (Preview + Allow Tag Writes)")), 1);
        // The path has no provider in brackets at its front, so it is refused as not fully
        // qualified. The event and the message both carry the trimmed path.
        bridge.writeCanvasTag(QStringLiteral("  Tank/Level "), 1);
        QCOMPARE(events.last(QStringLiteral("tagWriteResult")).value("error").toString(),
                 QStringLiteral("'Tank/Level' is not a fully-qualified tag path."));
        QCOMPARE(events.last(QStringLiteral("tagWriteResult")).value("path").toString(), QStringLiteral("Tank/Level"));
        // With writes armed and a well-formed path, the missing sign-in is what stops the write,
        // as this bridge was given no gateway.
        bridge.writeCanvasTag(QStringLiteral("[default]Line/Count"), 1);
        QCOMPARE(events.last(QStringLiteral("tagWriteResult")).value("error").toString(),
                 QStringLiteral("Not signed in to a gateway."));
        // A refused write leaves "persisted" out of the result entirely and does not set it to
        // false.
        QVERIFY(!events.last(QStringLiteral("tagWriteResult")).contains(QStringLiteral("persisted")));
        bridge.setCanvasTagWritesArmed(false);
        bridge.setCanvasTagWritesArmed(false);
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Canvas tag writes disarmed")), 1);
    }
};

TESSAN_TEST(TestBridgeEdits)

} // namespace bridgeedits
#include "TestBridgeEdits.moc"

// The bridge hosted as the designer hosts it: a web view whose page reaches it
// over the web channel as "tessanBridge", against the real gateway. The page is
// a stand-in of our own; every call below goes from page script through the channel.
#include "TessanTestRegistry.h"

#include "bridge/BridgeTestSupport.h"
#include "bridge/CanvasPageDriver.h"
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace bridgecanvaspage {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Gives an empty object when no view has the name, which one check below uses to show that a view
// was not stored.
QJsonObject screenOf(const QJsonObject &project, const QString &name)
{
    for (const QJsonValue &s : project.value(QStringLiteral("screens")).toArray())
        if (s.toObject().value(QStringLiteral("name")).toString() == name)
            return s.toObject();
    return {};
}

// Works on a copy of the project and keeps the view at its place in the array, as the comparison
// of whole projects depends on the order. A name that is not found changes nothing.
QJsonObject replaceScreen(QJsonObject project, const QString &name, const QJsonObject &screen)
{
    QJsonArray screens = project.value(QStringLiteral("screens")).toArray();
    for (qsizetype i = 0; i < screens.size(); ++i)
        if (screens[i].toObject().value(QStringLiteral("name")).toString() == name)
            screens.replace(i, screen);
    project.insert(QStringLiteral("screens"), screens);
    return project;
}

} // namespace

class TestBridgeCanvasPage : public QObject
{
    Q_OBJECT
private slots:
    // Everything is set up once and shared: the tests run in the order they are declared and build
    // on the gateway state, the bridge and the event counts the earlier ones leave behind.
    void initTestCase()
    {
        QJsonObject project = plantProjects();
        // The memory tag starts at 1, so a write of 3 shows.
        project.insert(QStringLiteral("providers"),
                       QJsonDocument::fromJson(R"([{"name": "Default", "type": "internal",
                           "tags": [{"path": "Line/Count", "dataType": "int", "initialValue": 1}]}])")
                           .array());
        m_gateway = std::make_unique<GatewayFixture>(project);
        QVERIFY(m_gateway->start());

        QVERIFY(writeStandInPage(m_pageDir.path()));

        m_bridge = std::make_unique<TessanBridge>();
        // Configured before the page loads, so the bridge already has its gateway and project when
        // the first script call arrives.
        m_bridge->configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        m_view = std::make_unique<QWebEngineView>();
        // The web page is the channel's parent and deletes it, so the view's end is the channel's
        // end too.
        m_channel = new QWebChannel(m_view->page());
        m_channel->registerObject(QStringLiteral("tessanBridge"), m_bridge.get());
        // The channel has to be in place before load(): the page's script uses the transport as
        // soon as it runs, and without a channel there is none.
        m_view->page()->setWebChannel(m_channel);
        m_view->resize(800, 600);
        m_view->show();
        m_view->load(QUrl::fromLocalFile(m_pageDir.filePath(QStringLiteral("index.html"))));
        m_page = std::make_unique<CanvasPageDriver>(m_view->page());
        // Ready is set inside the channel's callback, so from here on page script can reach the
        // bridge object.
        QVERIFY(m_page->waitUntilReady());
    }

    void cleanupTestCase()
    {
        // Users go before what they use: the driver points into the view's page, the page's
        // channel refers to the bridge, and the bridge talks to the gateway.
        m_page.reset();
        m_view.reset();
        m_bridge.reset();
        m_gateway.reset();
    }

    // Has to run before any test that fetches, since the refusal depends on the bridge holding no
    // project yet. The slot answers false at once and the reason comes separately as an event.
    void aSaveBeforeTheFetchPostsNothing()
    {
        const QJsonObject before = plant();
        QCOMPARE(call(QStringLiteral("saveProjectScreens"), {}), QVariant(false));
        QVERIFY(waitForEvent(QStringLiteral("projectScreensSaveError"), 1));
        QCOMPARE(lastEvent(QStringLiteral("projectScreensSaveError")).value("error").toString(),
                 QStringLiteral("Cannot save: project configuration is empty. Please fetch first."));
        // Read from the gateway again, so it shows that nothing was stored, not merely that the
        // bridge reported an error.
        QCOMPARE(plant(), before);
        // The page posts "ready" once from its script, and the bridge sends it back as a host
        // event.
        QCOMPARE(eventCount(QStringLiteral("ready")), 1);
    }

    void createRenameUpsertAndSave()
    {
        const QJsonObject before = plant();
        // The answer of the call is not looked at; the fetched project comes with the event waited
        // for below.
        call(QStringLiteral("fetchProjectScreens"), {});
        QVERIFY(waitForEvent(QStringLiteral("projectScreens"), 1));

        QCOMPARE(call(QStringLiteral("createScreen"), {QStringLiteral("Pump")}), QVariant(true));
        QCOMPARE(call(QStringLiteral("renameScreen"), {QStringLiteral("Overview"), QStringLiteral("Overview 2")}),
                 QVariant(true));
        // Has the name of the view just created, so this fills that view in instead of adding
        // another.
        const QVariantMap pump{{"name", "Pump"},
                               {"props", QVariantMap{{"title", "Pump station"}}},
                               {"root", QVariantMap{{"id", "rp"}, {"type", "coordinate"}, {"width", 640}, {"height", 480},
                                                    {"props", QVariantMap()}, {"children", QVariantList()}}}};
        QCOMPARE(call(QStringLiteral("upsertScreen"), {pump}), QVariant(true));
        QVERIFY(m_bridge->dirty());
        // Saving finishes with the event, not with the call's answer, so the bridge's dirty flag
        // is checked after the wait.
        call(QStringLiteral("saveProjectScreens"), {});
        QVERIFY(waitForEvent(QStringLiteral("projectScreensSaved"), 1));
        QVERIFY(!m_bridge->dirty());

        // Stored: the new view, the renamed one and its references, and every key as before.
        const QJsonObject after = plant();
        // The expected project is the old one with just the wanted changes made by hand. Comparing
        // it whole also catches a key that was lost or added on the way.
        QJsonObject expected = before;
        QJsonObject overview = screenOf(before, QStringLiteral("Overview"));
        overview.insert(QStringLiteral("name"), QStringLiteral("Overview 2"));
        expected = replaceScreen(expected, QStringLiteral("Overview"), overview);
        QJsonObject main = screenOf(before, QStringLiteral("Main"));
        QJsonObject root = main.value(QStringLiteral("root")).toObject();
        QJsonArray children = root.value(QStringLiteral("children")).toArray();
        // QJsonObject and QJsonArray hand out copies, so each changed level has to be put back
        // into the one around it, from props outwards to the view.
        QJsonObject embedded = children[0].toObject();
        QJsonObject props = embedded.value(QStringLiteral("props")).toObject();
        props.insert(QStringLiteral("viewName"), QStringLiteral("Overview 2"));
        embedded.insert(QStringLiteral("props"), props);
        children.replace(0, embedded);
        root.insert(QStringLiteral("children"), children);
        main.insert(QStringLiteral("root"), root);
        expected = replaceScreen(expected, QStringLiteral("Main"), main);
        QJsonArray screens = expected.value(QStringLiteral("screens")).toArray();
        // Taken from the stored project because it carries a modification time the test cannot
        // foretell. The title and width sent from the page are therefore checked separately first.
        const QJsonObject storedPump = screenOf(after, QStringLiteral("Pump"));
        QCOMPARE(storedPump.value("props").toObject().value("title").toString(), QStringLiteral("Pump station"));
        QCOMPARE(storedPump.value("root").toObject().value("width").toInt(), 640);
        QVERIFY(storedPump.contains(QStringLiteral("lastModifiedAt")));
        // A new view is expected at the end, after the two that were there.
        screens.append(storedPump);
        expected.insert(QStringLiteral("screens"), screens);
        QJsonArray pages = expected.value(QStringLiteral("pages")).toArray();
        QJsonObject home = pages[0].toObject();
        QJsonObject dock = home.value(QStringLiteral("dockLeft")).toObject();
        // Changes the view name alone; "size" and the unused "extra" beside it must come back as
        // they were.
        dock.insert(QStringLiteral("view"), QStringLiteral("Overview 2"));
        home.insert(QStringLiteral("dockLeft"), dock);
        pages.replace(0, home);
        expected.insert(QStringLiteral("pages"), pages);
        // Plant had no such key before, so the save is expected to add it with these two names.
        expected.insert(QStringLiteral("folderViews"), QJsonArray{QStringLiteral("View Config"), QStringLiteral("Scripts Config")});
        // The gateway stamps every save.
        QVERIFY(after.value(QStringLiteral("updatedAt")).isString());
        // Copied from the result, as the time of the save is not known beforehand; that it is text
        // was checked above.
        expected.insert(QStringLiteral("updatedAt"), after.value(QStringLiteral("updatedAt")));
        QCOMPARE(after, expected);
    }

    // Needs the test before it: the renamed "Overview 2" and the new "Pump" in Plant are what the
    // child is expected to inherit here.
    void theChildIsSavedWithoutItsParentsScreens()
    {
        // The same bridge moves on to the child project, which then has to be fetched before it
        // can be edited.
        m_bridge->configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        // Earlier tests have already caused events of this type, so the wait is for one more than
        // the present count.
        const int fetched = eventCount(QStringLiteral("projectScreens"));
        call(QStringLiteral("fetchProjectScreens"), {});
        QVERIFY(waitForEvent(QStringLiteral("projectScreens"), fetched + 1));
        const QVariantMap model = lastEvent(QStringLiteral("projectScreens"));
        QVERIFY(!model.value("inheritedScreens").toList().isEmpty());
        QCOMPARE(call(QStringLiteral("createScreen"), {QStringLiteral("Line view")}), QVariant(true));
        const int saved = eventCount(QStringLiteral("projectScreensSaved"));
        call(QStringLiteral("saveProjectScreens"), {});
        QVERIFY(waitForEvent(QStringLiteral("projectScreensSaved"), saved + 1));

        const QJsonObject child = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
        QStringList own;
        QStringList inherited;
        // The gateway lists own and inherited views together and marks the latter, so the flag
        // decides which list a name goes to.
        for (const QJsonValue &s : child.value(QStringLiteral("screens")).toArray())
            (s.toObject().value(QStringLiteral("inherited")).toBool() ? inherited : own)
                << s.toObject().value(QStringLiteral("name")).toString();
        // The child's "Overview" stood in for Plant's until that was renamed. Now the names
        // differ, so the child keeps its own and also inherits "Overview 2".
        QCOMPARE(own, (QStringList{"Local", "Overview", "Line view"}));
        QCOMPARE(inherited, (QStringList{"Main", "Overview 2", "Pump"}));
        QCOMPARE(child.value("childOnly").toString(), QStringLiteral("yes"));
        QCOMPARE(child.value("styleClassesInherited").toArray(), QJsonArray{QStringLiteral("big")});
    }

    // The page changes the project's own views only: it makes none (an inherited view stays
    // inherited) and stores none the gateway's save would refuse or whose ids repeat.
    void thePageEditsOnlyWhatTheProjectOwnsAndCanSave()
    {
        // The child project was made active by the test before; the ownership checks below would
        // mean something else against Plant.
        QCOMPARE(m_bridge->activeProjectName(), QStringLiteral("Child"));
        // Wraps one label in the given number of groups: nested(2) is g1 around g0 around the
        // leaf. The ids all differ, so a refusal comes from the depth and not from a repeated id.
        const auto nested = [](int levels) {
            QVariantMap leaf{{"id", "leaf"}, {"type", "label"}};
            for (int i = 0; i < levels; ++i)
                leaf = QVariantMap{{"id", QStringLiteral("g%1").arg(i)}, {"type", "group"}, {"children", QVariantList{leaf}}};
            return leaf;
        };
        // Keeps the name and root id of the child's own view, so that in the rows built from it
        // unchanged the children are the sole reason for a refusal.
        const auto local = [](const QVariantList &children) {
            return QVariantMap{{"name", "Local"},
                               {"root", QVariantMap{{"id", "r3"}, {"type", "coordinate"}, {"props", QVariantMap()},
                                                    {"children", children}}}};
        };
        QVariantMap inherited = m_bridge->latestProjectScreens().value("inheritedScreens").toList().value(0).toMap();
        QCOMPARE(inherited.value("name").toString(), QStringLiteral("Main"));
        // Plant stores 1 here, so an accepted edit would change the model and show in the
        // comparison below.
        inherited.insert(QStringLiteral("custom"), 2);
        QVariantMap unknown = local({});
        unknown.insert(QStringLiteral("name"), QStringLiteral("Nowhere"));
        const QVariantMap label{{"id", "a"}, {"type", "label"}};
        struct Row {
            const char *what;
            QVariantMap screen;
        };
        // The view is the save's third level: 61 groups below the root reach its 128, 62 go past.
        const Row refused[] = {{"an inherited view", inherited},
                               {"a view the project lacks", unknown},
                               {"a child that is not an object", local({label, 5})},
                               {"an id used twice", local({label, QVariantMap{{"id", "b"}, {"type", "group"}, {"children", QVariantList{label}}}})},
                               {"nesting the save refuses", local({nested(62)})}};
        // The revision and the whole model are noted before the first refused edit, so a refusal
        // that still changed something is noticed.
        const quint64 edits = m_bridge->editRevision();
        const QVariantMap model = m_bridge->latestProjectScreens();
        for (const Row &row : refused) {
            QCOMPARE(call(QStringLiteral("upsertScreen"), {row.screen}), QVariant(false));
            // Checked after each row, with its text as the message, so a failure tells which kind
            // of view slipped through.
            QVERIFY2(m_bridge->editRevision() == edits, row.what);
        }
        // Compares the full model, which also rules out an edit that was taken in part before
        // being refused.
        QCOMPARE(m_bridge->latestProjectScreens(), model);
        QVERIFY(!m_bridge->dirty());

        // As deep as the save takes: stored, and the gateway keeps it.
        QCOMPARE(call(QStringLiteral("upsertScreen"), {local({nested(61)})}), QVariant(true));
        const int saved = eventCount(QStringLiteral("projectScreensSaved"));
        call(QStringLiteral("saveProjectScreens"), {});
        QVERIFY(waitForEvent(QStringLiteral("projectScreensSaved"), saved + 1));
        const QJsonObject child = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
        // The view started without children, so the one found here is the outermost of the 61
        // groups.
        QCOMPARE(screenOf(child, QStringLiteral("Local")).value("root").toObject().value("children").toArray().size(), 1);
        QCOMPARE(screenOf(child, QStringLiteral("Main")).value("inherited").toBool(), true);
        QVERIFY(screenOf(child, QStringLiteral("Nowhere")).isEmpty());
    }

    void tagWritesAndLiveValues()
    {
        const int results = eventCount(QStringLiteral("tagWriteResult"));
        // Tag writes are not armed yet. The page still gets a result event, with "ok" false, and
        // the tag keeps its starting value of 1.
        call(QStringLiteral("writeCanvasTag"), {QStringLiteral("[default]Line/Count"), 3});
        QVERIFY(waitForEvent(QStringLiteral("tagWriteResult"), results + 1));
        QCOMPARE(lastEvent(QStringLiteral("tagWriteResult")).value("ok").toBool(), false);
        QCOMPARE(tagValue(), QJsonValue(1));

        // Arming is done on the bridge from C++, not through a call from the page.
        m_bridge->setCanvasTagWritesArmed(true);
        // The blanks around the path are deliberate: the answer has to name the trimmed path, and
        // the value has to reach the tag.
        call(QStringLiteral("writeCanvasTag"), {QStringLiteral(" [default]Line/Count "), 3});
        QVERIFY(waitForEvent(QStringLiteral("tagWriteResult"), results + 2));
        const QVariantMap answer = lastEvent(QStringLiteral("tagWriteResult"));
        QVERIFY2(answer.value("ok").toBool(), qPrintable(answer.value("error").toString()));
        QVERIFY(!answer.contains(QStringLiteral("error")));
        QCOMPARE(answer.value("path").toString(), QStringLiteral("[default]Line/Count"));
        QCOMPARE(tagValue().toDouble(), 3.0);

        // The second path lacks the provider in brackets. The update that arrives is expected to
        // be for "count".
        const QVariantList bindings{QVariantMap{{"id", "count"}, {"path", "[default]Line/Count"}},
                                    QVariantMap{{"id", "bad"}, {"path", "Line/Count"}}};
        // The list is wrapped once more because call() spreads its arguments: without the wrapping
        // the two bindings would arrive as two arguments instead of one list.
        call(QStringLiteral("setCanvasTagSubscriptions"), QVariantList{QVariant(bindings)});
        QVERIFY(waitForEvent(QStringLiteral("tagUpdate"), 1));
        QCOMPARE(lastEvent(QStringLiteral("tagUpdate")).value("id").toString(), QStringLiteral("count"));

        // The gateway goes away and comes back: the socket reconnects and subscribes again.
        m_gateway->stop();
        // Counted with the gateway already down, so the update waited for belongs to the time
        // after the restart.
        const int seen = eventCount(QStringLiteral("tagUpdate"));
        QVERIFY(m_gateway->start());
        // The bridge is not configured or subscribed again here; it has to recover by itself, and
        // the longer limit leaves time for that.
        QVERIFY(waitForEvent(QStringLiteral("tagUpdate"), seen + 1, 90000));
        QCOMPARE(lastEvent(QStringLiteral("tagUpdate")).value("id").toString(), QStringLiteral("count"));
    }

private:
    // Asks the gateway each time, so the tests compare what is stored and not the model the bridge
    // holds.
    QJsonObject plant() const
    {
        return m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
    }

    QJsonValue tagValue() const
    {
        const QJsonObject tags = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags")).json();
        // Matches the end of the path, so the spelling of the provider name does not matter: the
        // project says "Default" while the tests write "[default]". A missing tag gives a null
        // value, which equals neither expected number.
        for (const QJsonValue &t : tags.value(QStringLiteral("tags")).toArray())
            if (t.toObject().value(QStringLiteral("path")).toString().endsWith(QLatin1String("]Line/Count")))
                return t.toObject().value(QStringLiteral("value"));
        return {};
    }

    QVariant call(const QString &method, const QVariantList &args) { return m_page->call(method, args); }
    int eventCount(const QString &type) const { return m_page->eventCount(type); }
    bool waitForEvent(const QString &type, int count, int timeoutMs = kPageWaitMs) const
    {
        return m_page->waitForEvent(type, count, timeoutMs);
    }
    QVariantMap lastEvent(const QString &type) const { return m_page->lastEvent(type); }

    std::unique_ptr<GatewayFixture> m_gateway;
    QTemporaryDir m_pageDir;
    std::unique_ptr<TessanBridge> m_bridge;
    std::unique_ptr<QWebEngineView> m_view;
    std::unique_ptr<CanvasPageDriver> m_page;
    // Not owned here: the web page deletes it as its child.
    QWebChannel *m_channel = nullptr;
};

TESSAN_TEST(TestBridgeCanvasPage)

} // namespace bridgecanvaspage
#include "TestBridgeCanvasPage.moc"

// The bridge against the real gateway: the fetch through the project API,
// saves one at a time with the gateway's own error texts, the dirty state, and
// the notice socket that opens without the page.
#include "HeldThreadPool.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"

#include "bridge/BridgeTestSupport.h"
#include "bridge/CanvasTagWriter.h"
#include "bridge/TessanBridge.h"
#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"
#include "clients/KestorTagClient.h"
#include "clients/TagWebSocketClient.h"
#include "shell/ShellTests.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace bridgegateway {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

constexpr int kWaitMs = 20000;
// For a save whose answer the relay holds until the bridge gives up on it: short, so that it gives
// up while the answer is held. Requests held only for a while wait kHeldReplyTransferTimeoutMs.
constexpr int kGivesUpMs = 3000;

// A save whose answer the bridge gives up on; requests after it wait long again.
void saveGivingUp(TessanBridge &bridge)
{
    bridge.setTransferTimeout(kGivesUpMs);
    bridge.saveProjectScreens();
    bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
}

// The same, and the look at the gateway's copy that follows gets no copy either (a gateway
// still stalled): the save is told failed, and what it sent is kept for a later notice or refusal.
void saveGivingUpUnseen(TessanBridge &bridge, CountingProxy &proxy, const QString &project)
{
    proxy.answerNextRequestTo(QStringLiteral("GET /api/projects/") + project, 503, R"({"error":"stalled"})");
    saveGivingUp(bridge);
}

QJsonObject projectNamed(const QJsonObject &document, const QString &name)
{
    for (const QJsonValue &p : document.value(QStringLiteral("projects")).toArray())
        if (p.toObject().value(QStringLiteral("name")).toString() == name)
            return p.toObject();
    return {};
}

QStringList ownScreenNames(const QJsonObject &project)
{
    QStringList out;
    for (const QJsonValue &s : project.value(QStringLiteral("screens")).toArray())
        if (!s.toObject().value(QStringLiteral("inherited")).toBool())
            out << s.toObject().value(QStringLiteral("name")).toString();
    return out;
}

// Clears the workspace override once, and waits for the bridge to relay the gateway's notice.
bool noticeArrives(GatewayFixture &gateway, QSignalSpy &workspaces)
{
    const qsizetype seen = workspaces.size();
    if (gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/workspaces/override")).status != 200)
        return false;
    return QTest::qWaitFor([&] { return workspaces.size() > seen; }, kWaitMs);
}

// The bridge's notice socket for `project`, once it is signed in: the gateway counts a socket among
// those its notices go to only after its handshake, so before that a notice may pass it by.
TagWebSocketClient *signedInSocket(const TessanBridge &bridge, const QString &project)
{
    TagWebSocketClient *found = nullptr;
    const bool signedIn = QTest::qWaitFor(
        [&] {
            for (auto *socket : bridge.findChildren<TagWebSocketClient *>())
                if (QUrlQuery(socket->url()).queryItemValue(QStringLiteral("project")) == project &&
                    socket->isAuthenticated())
                    found = socket;
            return found != nullptr;
        },
        kWaitMs);
    return signedIn ? found : nullptr;
}

} // namespace

class TestBridgeGateway : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(plantProjects());
        QVERIFY(m_gateway->start());
    }

    void cleanupTestCase()
    {
        m_gateway.reset();
    }

    void fetchSplitsTheProjects()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        HostEvents events(&bridge);
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QCOMPARE(status[0][0].toString(), QStringLiteral("Fetching project screens from %1…").arg(m_gateway->baseUrl()));
        const QJsonObject document = bridge.document();
        QCOMPARE(document.value("projectName").toString(), QStringLiteral("Child"));
        const QJsonObject child = projectNamed(document, QStringLiteral("Child"));
        QCOMPARE(ownScreenNames(child), (QStringList{"Local", "Overview"}));
        for (const char *marker : {"inheritedFrom", "styleClassesInherited", "hasStylesheet", "styleClasses"})
            QVERIFY2(!child.contains(marker), marker);
        QCOMPARE(child.value("childOnly").toString(), QStringLiteral("yes"));
        QCOMPARE(projectNamed(document, QStringLiteral("Plant")).value("plantCode").toObject().value("site").toInt(), 7);

        const QVariantMap model = fetched[0][0].toMap();
        QCOMPARE(model, bridge.latestProjectScreens());
        QCOMPARE(events.last(QStringLiteral("projectScreens")), model);
        QCOMPARE(model.value("screenCount").toLongLong(), 2);
        QCOMPARE(model.value("inheritedScreens").toList().size(), 1);
        QCOMPARE(model.value("inheritedScreens").toList()[0].toMap().value("name").toString(), QStringLiteral("Main"));
        QCOMPARE(model.value("inheritedStyleClasses").toMap().keys(), QStringList{"big"});

        // Another project of the list is only named until it is opened.
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Child")), (QJsonObject{{"name", "Child"}}));

        // Switched to it without a fetch: its edits read its own (empty) screens, and it is never saved as a stub.
        const QJsonObject stored = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        QVERIFY(bridge.listScreens().isEmpty());
        QVERIFY(bridge.createScreen(QStringLiteral("Only")));
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        bridge.saveProjectScreens();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Cannot save: project 'Child' was not loaded from the gateway. Please fetch it first."));
        QCOMPARE(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json(), stored);
    }

    // A view made or brought in from a template never takes an inherited view's name: as an own
    // view it would silently take the inherited one's place. Another case is no clash there.
    void aNewOrTemplateViewLeavesAnInheritedNameAlone()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        const QJsonObject root{{"id", "t"}, {"type", "coordinate"}, {"children", QJsonArray{}}};
        QCOMPARE(bridge.addImportedScreen(QJsonObject{{"name", "Main"}, {"root", root}}), QStringLiteral("Main_2"));
        QVERIFY(bridge.createScreen(QStringLiteral("Main")));
        QCOMPARE(bridge.addImportedScreen(QJsonObject{{"name", "main"}, {"root", root}}), QStringLiteral("main"));
        QCOMPARE(ownScreenNames(projectNamed(bridge.document(), QStringLiteral("Child"))),
                 (QStringList{"Local", "Overview", "Main_2", "Main_3", "main"}));
        QStringList inherited;
        for (const QVariant &view : bridge.latestProjectScreens().value("inheritedScreens").toList())
            inherited << view.toMap().value("name").toString();
        QCOMPARE(inherited, QStringList{"Main"});
    }

    void fetchFailures()
    {
        TessanBridge bridge;
        HostEvents events(&bridge);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensFetchFailed);
        QSignalSpy expired(&bridge, &TessanBridge::authExpired);
        bridge.configureGateway(m_gateway->baseUrl(), QStringLiteral("not-a-token"), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QVERIFY2(failed[0][0].toString().startsWith(QStringLiteral("HTTP 401 — ")), qPrintable(failed[0][0].toString()));
        QCOMPARE(events.last(QStringLiteral("projectScreensError")).value("statusCode").toInt(), 401);
        QCOMPARE(expired.size(), 1);

        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Missing"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWaitMs);
        QVERIFY2(failed[1][0].toString().startsWith(QStringLiteral("HTTP 404 — ")), qPrintable(failed[1][0].toString()));
        QVERIFY(bridge.document().isEmpty());
    }

    // An answer of the right JSON kind that is not the project asked for is no project: loaded, it
    // would read as an empty one, and the next save would write that over the gateway's.
    void anAnswerThatIsNotTheProjectIsRefused()
    {
        const struct {
            const char *name;
            QHash<QString, QByteArray> bodies;
            QString error;
        } cases[] = {
            {"list not a list", {{"/api/projects", R"({"name":"Plant"})"}},
             QStringLiteral("Invalid JSON payload from Kestor: the project list is not a list")},
            {"empty object", {{"/api/projects", R"([{"name":"Plant"}])"}, {"/api/projects/Plant", "{}"}},
             QStringLiteral("Invalid JSON payload from Kestor: the answer is not the project \"Plant\"")},
            {"another project", {{"/api/projects", R"([{"name":"Plant"}])"}, {"/api/projects/Plant", R"({"name":"Other","screens":[]})"}},
             QStringLiteral("Invalid JSON payload from Kestor: the answer is not the project \"Plant\"")},
            {"a list for the project", {{"/api/projects", R"([{"name":"Plant"}])"}, {"/api/projects/Plant", "[]"}},
             QStringLiteral("Invalid JSON payload from Kestor: the answer is not the project \"Plant\"")},
            {"parent not a project",
             {{"/api/projects", R"([{"name":"Plant"},{"name":"Child"}])"},
              {"/api/projects/Child", R"({"name":"Child","inheritsFrom":"Plant","screens":[]})"},
              {"/api/projects/Plant", "{}"}},
             QStringLiteral("Invalid JSON payload from Kestor: the answer is not the project \"Plant\"")},
        };
        for (const auto &c : cases) {
            ostrel::test::FixtureHttpServer peer([&c](const ostrel::test::FixtureRequest &request) {
                return ostrel::test::FixtureReply{200, c.bodies.value(QString::fromUtf8(request.target))};
            });
            TessanBridge bridge;
            QSignalSpy failed(&bridge, &TessanBridge::projectScreensFetchFailed);
            QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
            const QString project = c.bodies.contains(QStringLiteral("/api/projects/Child")) ? QStringLiteral("Child")
                                                                                               : QStringLiteral("Plant");
            bridge.configureGateway(peer.baseUrl(), QStringLiteral("tok"), project);
            bridge.reloadProjectScreens();
            QTRY_VERIFY2_WITH_TIMEOUT(failed.size() == 1, c.name, kWaitMs);
            QCOMPARE(failed[0][0].toString(), c.error);
            QCOMPARE(fetched.size(), 0);
            QVERIFY2(bridge.document().isEmpty(), c.name);
        }
    }

    // A refusal of a save is read only as far as a refusal goes: an error page of megabytes in its
    // place is not parsed on the GUI thread (three times over), and says only the transfer's text.
    void aSaveRefusalIsReadOnlyAsFarAsARefusalGoes()
    {
        const QByteArray said = "{\"error\":\"Project changed since it was read\",\"code\":\"PROJECT_CHANGED\","
                                "\"updatedAt\":\"2026-01-01T00:00:00.000Z\"";
        const struct {
            const char *name;
            QByteArray body;
            bool read;
        } cases[] = {
            {"a refusal", said + "}", true},
            {"megabytes of one", said + ",\"padding\":\"" + QByteArray(8 * 1024 * 1024, 'x') + "\"}", false},
        };
        for (const auto &c : cases) {
            ostrel::test::FixtureHttpServer peer([&c](const ostrel::test::FixtureRequest &request) {
                if (request.method == "POST" && request.target == "/api/projects/Plant")
                    return ostrel::test::FixtureReply{409, c.body};
                if (request.target == "/api/projects")
                    return ostrel::test::FixtureReply{200, R"([{"name":"Plant"}])"};
                if (request.target == "/api/projects/Plant")
                    return ostrel::test::FixtureReply{200, R"({"name":"Plant","screens":[]})"};
                return ostrel::test::FixtureReply{404, R"({"error":"no"})"};
            });
            TessanBridge bridge;
            bridge.configureGateway(peer.baseUrl(), QStringLiteral("tok"), QStringLiteral("Plant"));
            QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
            QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
            QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
            bridge.reloadProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
            QVERIFY(bridge.createScreen(QStringLiteral("Main")));
            bridge.saveProjectScreens();
            QTRY_VERIFY2_WITH_TIMEOUT(failed.size() == 1, c.name, kWaitMs);
            QCOMPARE(failed[0][1].toInt(), 409);
            const QString message = failed[0][0].toString();
            if (c.read) {
                QCOMPARE(message, QStringLiteral("Save failed (HTTP 409): Project changed since it was read"));
                QCOMPARE(failed[0][2].toString(), QStringLiteral("PROJECT_CHANGED"));
                QCOMPARE(blocked.size(), 1);
            } else {
                QVERIFY2(message.startsWith(QStringLiteral("Save failed (HTTP 409): ")) &&
                             !message.contains(QStringLiteral("Project changed")),
                         qPrintable(message));
                QVERIFY(failed[0][2].toString().isEmpty());
                QCOMPARE(blocked.size(), 0);
            }
            QVERIFY(bridge.dirty());
        }
    }

    void aSupersededFetchIsIgnored()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        // One more, answered after anything the first could still send; of another project, so that
        // its own answer is known when it lands.
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(bridge.document().value("projectName").toString(), QStringLiteral("Child"), kWaitMs);
        QCOMPARE(fetched.size(), 2);
    }

    // A project's answer is read on a worker: while the workers are held the list has come in but
    // the project it names is not asked for yet, and nothing is shown; let go, the fetch ends.
    void projectsAreReadOffTheGuiThread()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QStringList arrived;
        for (auto *network : bridge.findChildren<QNetworkAccessManager *>())
            connect(network, &QNetworkAccessManager::finished, this,
                    [&arrived](QNetworkReply *reply) { arrived << reply->url().path(); });
        const auto asked = [&bridge](const QString &path) {
            int count = 0;
            for (const QNetworkReply *reply : bridge.findChildren<QNetworkReply *>())
                count += reply->url().path() == path;
            return count;
        };
        {
            PoolHold pool;
            pool.hold();
            bridge.reloadProjectScreens();
            QTRY_VERIFY_WITH_TIMEOUT(arrived.contains(QStringLiteral("/api/projects")), kWaitMs);
            bool ticked = false;
            QTimer::singleShot(0, this, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            QCOMPARE(asked(QStringLiteral("/api/projects/Plant")), 0);
            QCOMPARE(fetched.size(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QCOMPARE(bridge.document().value("projectName").toString(), QStringLiteral("Plant"));
        QVERIFY(arrived.contains(QStringLiteral("/api/projects/Plant")));
    }

    void dirtyStateAndThePagesReload()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        HostEvents events(&bridge);
        QSignalSpy dirty(&bridge, &TessanBridge::dirtyChanged);
        QVERIFY(bridge.createScreen(QStringLiteral("Scratch")));
        bridge.setProjectChangedOnGateway(true);
        bridge.setSaveOverGatewayChange(true);
        // The page may not throw the edit away.
        bridge.fetchProjectScreens();
        QCOMPARE(events.count(QStringLiteral("projectScreensError")), 1);
        // Nothing was asked of the gateway.
        for (const QNetworkReply *reply : bridge.findChildren<QNetworkReply *>())
            QVERIFY2(reply->isFinished(), qPrintable(reply->url().path()));
        QCOMPARE(fetched.size(), 1);
        // The window's reload does, and clears the flags.
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QCOMPARE(dirty.size(), 2);
        QCOMPARE(dirty[1][0].toBool(), false);
        QVERIFY(!bridge.projectChangedOnGateway() && !bridge.saveOverGatewayChange());
        QVERIFY(!bridge.latestProjectScreens().value("screens").toList().isEmpty());
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 3, kWaitMs);
        QCOMPARE(dirty.size(), 2);
    }

    // A stalled gateway: the answer of a reload arrives after the engineer went on editing.
    void anEditMadeWhileAReloadTravelsIsKept()
    {
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensFetchFailed);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        proxy.holdReplies(true);
        const int sent = proxy.count(QStringLiteral("GET /api/projects"));
        bridge.reloadProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(QStringLiteral("GET /api/projects")) > sent, kWaitMs);
        QVERIFY(bridge.createScreen(QStringLiteral("Drawn meanwhile")));
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QVERIFY(failed[0][0].toString().contains(QStringLiteral("edited while the gateway's copy was on its way")));
        QCOMPARE(fetched.size(), 1);
        QVERIFY(bridge.dirty());
        QVERIFY(ownScreenNames(projectNamed(bridge.document(), QStringLiteral("Plant"))).contains(QStringLiteral("Drawn meanwhile")));
        // Without an edit in between, a reload still replaces the copy.
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QVERIFY(!bridge.dirty());
        QVERIFY(!ownScreenNames(projectNamed(bridge.document(), QStringLiteral("Plant"))).contains(QStringLiteral("Drawn meanwhile")));
    }

    void savesGoOneAtATime()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        const QJsonObject before = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();

        HostEvents events(&bridge);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);
        QSignalSpy dirty(&bridge, &TessanBridge::dirtyChanged);
        // Read at each answer: under load both answers can land within one wait.
        QList<bool> dirtyAtSave;
        connect(&bridge, &TessanBridge::projectScreensSaved, &bridge, [&] { dirtyAtSave << bridge.dirty(); });
        // Each answer counts the views its save carried, not those drawn since.
        QList<qint64> viewsSaved;
        connect(&bridge, &TessanBridge::projectScreensSaved, &bridge,
                [&](const QVariantMap &p) { viewsSaved << p.value("screenCount").toLongLong(); });
        QVERIFY(bridge.createScreen(QStringLiteral("First")));
        bridge.saveProjectScreens();
        // Asked again while the first is on its way: sent when it answers, with the edit made meanwhile.
        QVERIFY(bridge.createScreen(QStringLiteral("Second")));
        bridge.saveProjectScreens();
        bridge.saveProjectScreens();
        QCOMPARE(status.size(), 1);
        QCOMPARE(status[0][0].toString(), QStringLiteral("Saving Project Snapshot: 'Child' to %1…").arg(m_gateway->baseUrl()));
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, kWaitMs);
        QCOMPARE(dirtyAtSave, (QList<bool>{true, false}));
        QCOMPARE(viewsSaved, (QList<qint64>{3, 4}));
        QVERIFY(!bridge.dirty());
        QCOMPARE(dirty.size(), 2);
        // The third ask went with the second: nothing more is on its way.
        QVERIFY(!bridge.saveInFlight());
        QCOMPARE(saved.size(), 2);

        const QVariantMap payload = saved[1][0].toMap();
        QCOMPARE(payload.value("projectName").toString(), QStringLiteral("Child"));
        QCOMPARE(payload.value("statusCode").toInt(), 200);
        QCOMPARE(payload.value("screenCount").toLongLong(), 4);
        QVERIFY(payload.contains(QStringLiteral("response")));
        QCOMPARE(events.last(QStringLiteral("projectScreensSaved")), payload);

        // Child's stored content: its own screens, its own members, nothing of Plant's but what it inherits.
        QJsonObject after = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
        QCOMPARE(ownScreenNames(after), (QStringList{"Local", "Overview", "First", "Second"}));
        QJsonArray screens = after.value("screens").toArray();
        for (qsizetype i = screens.size() - 1; i >= 0; --i) {
            const QString name = screens[i].toObject().value("name").toString();
            if (name == QLatin1String("First") || name == QLatin1String("Second"))
                screens.removeAt(i);
        }
        after.insert(QStringLiteral("screens"), screens);
        // Writing the screens adds the built-in folders of the project browser.
        QCOMPARE(after.take(QStringLiteral("folderViews")).toArray(),
                 (QJsonArray{QStringLiteral("View Config"), QStringLiteral("Scripts Config")}));
        // The gateway stamps every save.
        QVERIFY(after.take(QStringLiteral("updatedAt")).isString());
        QJsonObject unstamped = before;
        unstamped.remove(QStringLiteral("updatedAt"));
        QCOMPARE(after, unstamped);
    }

    // A whole project takes long to write out: that is done on a worker, one save at a time. One
    // asked for meanwhile waits, and goes with its edit once the first has answered; one whose text
    // could not be written is told as failed, and the next one still goes.
    void theProjectIsWrittenOutOffTheGuiThread()
    {
        const char *step = "writing out the project to save";
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Child"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        const auto posts = [&bridge] {
            int count = 0;
            for (const QNetworkReply *reply : bridge.findChildren<QNetworkReply *>())
                count += reply->operation() == QNetworkAccessManager::PostOperation;
            return count;
        };
        const auto ownScreens = [this] {
            return ownScreenNames(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json());
        };
        {
            WorkerStepHold hold(step);
            QVERIFY(bridge.createScreen(QStringLiteral("Held")));
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(hold.reached(), 1, kWaitMs);
            QVERIFY(bridge.saveInFlight());
            QVERIFY(bridge.createScreen(QStringLiteral("Meanwhile")));
            bridge.saveProjectScreens();
            bool ticked = false;
            QTimer::singleShot(0, this, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            QCOMPARE(hold.reached(), 1);
            QCOMPARE(posts(), 0);
            QCOMPARE(saved.size(), 0);
            hold.letAllGo();
            QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, kWaitMs);
            QCOMPARE(hold.reached(), 2);
        }
        QVERIFY(!bridge.dirty());
        QVERIFY(ownScreens().contains(QStringLiteral("Meanwhile")));

        auto faults = std::make_shared<std::atomic<int>>(1);
        setOffThreadFaultForTests([step, faults](const char *what) {
            if (qstrcmp(what, step) == 0 && faults->fetch_sub(1) > 0)
                throw std::runtime_error("out of memory");
        });
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        QVERIFY(bridge.createScreen(QStringLiteral("Unsent")));
        bridge.saveProjectScreens();
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("Save failed (not sent): out of memory"));
        QCOMPARE(failed[0][1].toInt(), 0);
        // The one asked for behind it goes, and carries the edit.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, kWaitMs);
        QVERIFY(!bridge.saveInFlight());
        QVERIFY(ownScreens().contains(QStringLiteral("Unsent")));
    }

    void eachSaveNamesTheRevisionTheLastOneMade()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        // Saved once, read again: the project now carries the gateway's revision.
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QVERIFY(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt").isString());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(bridge.createScreen(QStringLiteral("Rev")));
            bridge.saveProjectScreens();
        }
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, kWaitMs);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"),
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt"));

        // A copy read before another client's save is refused, with the gateway's code.
        TessanBridge other;
        other.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy otherFetched(&other, &TessanBridge::projectScreensFetched);
        other.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(otherFetched.size(), 1, kWaitMs);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 4, kWaitMs);
        QSignalSpy otherFailed(&other, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy otherBlocked(&other, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy otherSaved(&other, &TessanBridge::projectScreensSaved);
        // An edit of its own: a copy that only holds what the gateway has now is no change to refuse.
        QVERIFY(other.createScreen(QStringLiteral("Theirs")));
        other.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(otherFailed.size(), 1, kWaitMs);
        QCOMPARE(otherFailed[0][1].toInt(), 409);
        QCOMPARE(otherFailed[0][2].toString(), QStringLiteral("PROJECT_CHANGED"));
        // That is a change on the gateway: the same choice follows, and saving over it is one save.
        QCOMPARE(otherBlocked.size(), 1);
        QVERIFY(other.projectChangedOnGateway());
        // A save, with the time the gateway gave, not source control.
        QVERIFY(other.gatewayChange().kind == GatewayChange::Kind::OtherSave);
        QCOMPARE(other.gatewayChange().savedAt,
                 QDateTime::fromString(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant"))
                                           .json()
                                           .value("updatedAt")
                                           .toString(),
                                       Qt::ISODateWithMs));
        other.saveProjectScreens();
        QCOMPARE(otherBlocked.size(), 2);
        QVERIFY(otherFailed.last()[0].toString().startsWith(QStringLiteral("Not saved: project 'Plant' was saved on the "
                                                                          "gateway by ")));
        QCOMPARE(otherFailed.last()[2].toString(), QStringLiteral("PROJECT_CHANGED"));
        other.setSaveOverGatewayChange(true);
        other.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(otherSaved.size(), 1, kWaitMs);
        QCOMPARE(otherFailed.size(), 2); // the refusal above, nothing since
        QVERIFY(!other.projectChangedOnGateway());
        QCOMPARE(projectNamed(other.document(), QStringLiteral("Plant")).value("updatedAt"),
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt"));
    }

    // Saving over another's save ("Save anyway") writes this copy's views over theirs, but the agents
    // and MCP tools as the gateway has them: the designer writes those through their own routes, so
    // its copy of them may be older. A tool another client added meanwhile stays, one it took away
    // does not come back, and the copy held has them as the gateway does from then on.
    void savingOverAnotherSaveKeepsTheirTools_data()
    {
        QTest::addColumn<bool>("added");
        QTest::newRow("a tool added there") << true;
        QTest::newRow("a tool taken away there") << false;
    }
    void savingOverAnotherSaveKeepsTheirTools()
    {
        QFETCH(bool, added);
        const QString tool = added ? QStringLiteral("theirs_added") : QStringLiteral("theirs_removed");
        const QString path = QStringLiteral("/api/ai/tools/user/") + tool;
        const QJsonObject definition{{"name", tool},
                                     {"description", "Looks."},
                                     {"class", "read"},
                                     {"enabled", true},
                                     {"inputSchema", QJsonObject{{"type", "object"}}},
                                     {"timeoutMs", 2000},
                                     {"maxResultBytes", 4096},
                                     {"source", "def handle(args, ostrel):\n    return {}\n"}};
        const auto holdsTool = [&tool](const QJsonObject &project) {
            for (const QJsonValue &t : project.value(QStringLiteral("mcpTools")).toArray())
                if (t.toObject().value(QStringLiteral("name")).toString() == tool)
                    return true;
            return false;
        };
        const auto there = [this] {
            return m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        };
        if (!added)
            QCOMPARE(m_gateway->call(QStringLiteral("PUT"), path, definition).status / 100, 2);

        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        // Saved once, so that the copy names a revision the gateway checks.
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QCOMPARE(holdsTool(projectNamed(bridge.document(), QStringLiteral("Plant"))), !added);
        const QString mine = added ? QStringLiteral("OverTheirAddedTool") : QStringLiteral("OverTheirRemovedTool");
        QVERIFY(bridge.createScreen(mine));

        // Another client changes the tools: the project's next revision.
        if (added)
            QCOMPARE(m_gateway->call(QStringLiteral("PUT"), path, definition).status / 100, 2);
        else
            QCOMPARE(m_gateway->call(QStringLiteral("DELETE"), path).status / 100, 2);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, kWaitMs);
        QCOMPARE(failed.last()[2].toString(), QStringLiteral("PROJECT_CHANGED"));

        bridge.setSaveOverGatewayChange(true);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, kWaitMs);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!bridge.projectChangedOnGateway());
        QJsonObject stored = there();
        QVERIFY(ownScreenNames(stored).contains(mine));
        QCOMPARE(holdsTool(stored), added);
        const QJsonObject held = projectNamed(bridge.document(), QStringLiteral("Plant"));
        QCOMPARE(held.value(QStringLiteral("mcpTools")), stored.value(QStringLiteral("mcpTools")));
        QCOMPARE(held.value(QStringLiteral("updatedAt")), stored.value(QStringLiteral("updatedAt")));

        // The next save goes without asking, and does not put the older tools back either.
        QVERIFY(bridge.createScreen(mine + QStringLiteral("Again")));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, kWaitMs);
        QCOMPARE(failed.size(), 1);
        stored = there();
        QVERIFY(ownScreenNames(stored).contains(mine + QStringLiteral("Again")));
        QCOMPARE(holdsTool(stored), added);
    }

    // Without the gateway's copy there are no agents and tools to carry: nothing is sent, the save
    // is told failed, and the next one asks again.
    void savingOverAChangeWithoutTheGatewaysCopySendsNothing()
    {
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QVERIFY(bridge.createScreen(QStringLiteral("OverUnread")));
        QJsonObject theirs = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        theirs.insert(QStringLiteral("savedOverUnread"), true);
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs).status, 200);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, kWaitMs);

        const int posts = proxy.count(QStringLiteral("POST /api/projects/Plant"));
        proxy.answerNextRequestTo(QStringLiteral("GET /api/projects/Plant"), 503, R"({"error":"stalled"})");
        bridge.setSaveOverGatewayChange(true);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWaitMs);
        QCOMPARE(failed.last()[0].toString(), QStringLiteral("Save failed (HTTP 503): stalled"));
        QCOMPARE(failed.last()[1].toInt(), 503);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(proxy.count(QStringLiteral("POST /api/projects/Plant")), posts);
        QVERIFY(bridge.projectChangedOnGateway());
        QVERIFY(bridge.dirty());
        QVERIFY(!bridge.saveInFlight());
        bridge.saveProjectScreens();
        QCOMPARE(blocked.size(), 2);
        QVERIFY(!ownScreenNames(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json())
                     .contains(QStringLiteral("OverUnread")));
    }

    // A project deleted on the gateway since it was read: saving over that makes it anew from this
    // copy (there is no copy there to take agents and tools from).
    void savingOverADeletionMakesTheProjectAnew()
    {
        const QJsonObject made{{"name", "Deleted Line"},
                               {"screens", QJsonArray{QJsonObject{{"name", "Kept"}, {"root", QJsonObject{{"id", "k"}}}}}}};
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Deleted%20Line"), made).status, 200);
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Deleted Line"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QVERIFY(projectNamed(bridge.document(), QStringLiteral("Deleted Line")).value("updatedAt").isString());
        QVERIFY(bridge.createScreen(QStringLiteral("AfterDeletion")));
        QCOMPARE(m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/Deleted%20Line")).status, 200);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, kWaitMs);

        bridge.setSaveOverGatewayChange(true);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        const HttpAnswer stored = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Deleted%20Line"));
        QCOMPARE(stored.status, 200);
        QCOMPARE(ownScreenNames(stored.json()), (QStringList{"Kept", "AfterDeletion"}));
        QCOMPARE(m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/Deleted%20Line")).status, 200);
    }

    void saveFailuresCarryTheGatewaysWords()
    {
        TessanBridge bridge;
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        HostEvents events(&bridge);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);

        // A name the gateway refuses for a new project: its message and code come through.
        bridge.writeActiveProjectField(QStringLiteral("name"), QStringLiteral("Plant "));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Save failed (HTTP 422): A project name cannot start or end with a space."));
        QCOMPARE(failed[0][1].toInt(), 422);
        QCOMPARE(failed[0][2].toString(), QStringLiteral("INVALID_PROJECT_NAME"));
        const QVariantMap error = events.last(QStringLiteral("projectScreensSaveError"));
        QCOMPARE(error.value("statusCode").toInt(), 422);
        QCOMPARE(error.value("code").toString(), QStringLiteral("INVALID_PROJECT_NAME"));
        QVERIFY(bridge.dirty());

        // A refused token: the failure and authExpired.
        bridge.writeActiveProjectField(QStringLiteral("name"), QStringLiteral("Plant"));
        QSignalSpy expired(&bridge, &TessanBridge::authExpired);
        bridge.configureGateway(m_gateway->baseUrl(), QStringLiteral("stale"), QStringLiteral("Plant"));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWaitMs);
        QCOMPARE(failed[1][1].toInt(), 401);
        QCOMPARE(expired.size(), 1);
    }

    // The failure goes into the save box, the named query run's status and the render's box:
    // 20 lines of 500 characters of the gateway's words at most, whether its body said why or
    // only its status line.
    void saveFailuresAreCut_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("statusText");
        QTest::newRow("one long line") << QString(100000, u'r') << QByteArray("Refused");
        QTest::newRow("many lines") << QStringLiteral("why\n").repeated(5000) << QByteArray("Refused");
        QTest::newRow("only the status line") << QString() << QByteArray(8000, 's');
    }
    void saveFailuresAreCut()
    {
        QFETCH(QString, reason);
        QFETCH(QByteArray, statusText);
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        const QJsonObject body = reason.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("error"), reason}};
        proxy.answerNextRequestTo(QStringLiteral("POST /api/projects/Plant"), 500,
                                  QJsonDocument(body).toJson(QJsonDocument::Compact), statusText);
        QVERIFY(bridge.createScreen(QStringLiteral("Refused")));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        const QString told = failed[0][0].toString();
        const QString kept = reason.isEmpty() ? QString::fromLatin1(statusText.left(20)) : reason.left(20);
        QVERIFY2(told.startsWith(QStringLiteral("Save failed (HTTP 500): ")) && told.contains(kept),
                 qPrintable(told.left(200)));
        VERIFY_SHOWN_CUT(told, 21, 530);
    }

    // A failed fetch says the transport's text, which carries the gateway's status line as it came.
    void fetchFailuresAreCut_data()
    {
        QTest::addColumn<QString>("request");
        // The list is asked for first.
        QTest::newRow("the project list") << QStringLiteral("GET /api/projects");
        QTest::newRow("the project") << QStringLiteral("GET /api/projects/Plant");
    }
    void fetchFailuresAreCut()
    {
        QFETCH(QString, request);
        const QByteArray statusText(8000, 's');
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensFetchFailed);
        proxy.answerNextRequestTo(request, 500, QByteArray("{}"), statusText);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        const QString told = failed[0][0].toString();
        QVERIFY2(told.startsWith(QStringLiteral("HTTP 500 — ")) && told.contains(QString::fromLatin1(statusText.left(20))),
                 qPrintable(told.left(200)));
        VERIFY_SHOWN_CUT(told, 21, 530);
    }

    // A canvas write still out when the session's token is renewed (or the gateway's address
    // changes) reports its answer to the page all the same; the next write goes with the new token.
    void aTagWriteOutAcrossARenewalIsAnswered_data()
    {
        QTest::addColumn<bool>("newAddress");
        QTest::newRow("new token") << false;
        QTest::newRow("new token and address") << true;
    }

    void aTagWriteOutAcrossARenewalIsAnswered()
    {
        QFETCH(bool, newAddress);
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        HostEvents events(&bridge);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        bridge.setCanvasTagWritesArmed(true);
        const QString write = QStringLiteral("POST /api/tags/");
        proxy.holdNextReplyTo(write);
        bridge.writeCanvasTag(QStringLiteral("[default]Line/Count"), 7);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(write), 1, kWaitMs);

        PasswordSessionTokens session(m_gateway->baseUrl(), m_gateway->token());
        session.requestRefresh();
        QVERIFY(!session.accessToken().isEmpty() && session.accessToken() != m_gateway->token());
        bridge.configureGateway(newAddress ? m_gateway->baseUrl() : proxy.baseUrl(), session.accessToken(),
                                QStringLiteral("Plant"));
        // Whatever the renewal let go is gone before the answer comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(events.count(QStringLiteral("tagWriteResult")), 1, kWaitMs);
        const QVariantMap answer = events.last(QStringLiteral("tagWriteResult"));
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(answer.value(QStringLiteral("error")).toString()));
        QCOMPARE(answer.value(QStringLiteral("path")).toString(), QStringLiteral("[default]Line/Count"));
        // A client let go for the old address goes once its answer is in.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto writers = [&bridge] { return bridge.findChildren<KestorTagClient *>(Qt::FindDirectChildrenOnly).size(); };
        QCOMPARE(writers(), newAddress ? 0 : 1);

        bridge.writeCanvasTag(QStringLiteral("[default]Line/Count"), 8);
        QTRY_COMPARE_WITH_TIMEOUT(events.count(QStringLiteral("tagWriteResult")), 2, kWaitMs);
        QVERIFY(events.last(QStringLiteral("tagWriteResult")).value(QStringLiteral("ok")).toBool());
        QCOMPARE(writers(), 1);
        QCOMPARE(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/%5Bdefault%5DLine%2FCount"))
                     .json()
                     .value(QStringLiteral("value"))
                     .toDouble(),
                 8.0);
    }

    // The writer's clients take their token from it and answer into it. It goes before its owner
    // (the bridge's state before the bridge's children): its clients, the one in use and one let go
    // for another address with a write still out, go with it, so no answer or token look-up of
    // theirs can reach it after.
    void aTagWriterTakesItsClientsWithIt()
    {
        CountingProxy proxy(m_gateway->port());
        QObject owner;
        auto writer = std::make_unique<CanvasTagWriter>();
        writer->owner = &owner;
        writer->configure(proxy.baseUrl(), m_gateway->token());
        const QString write = QStringLiteral("POST /api/tags/");
        proxy.holdNextReplyTo(write);
        int answers = 0;
        const auto answered = [&answers](bool, bool, const QString &) { ++answers; };
        writer->write(QStringLiteral("[default]Line/Count"), 5, answered);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(write), 1, kWaitMs);
        writer->configure(m_gateway->baseUrl(), m_gateway->token());
        writer->write(QStringLiteral("[default]Line/Count"), 6, answered);
        const auto clients = [&owner] { return owner.findChildren<KestorTagClient *>().size(); };
        QCOMPARE(clients(), 2);

        writer.reset();
        QCOMPARE(clients(), 0);
        QCOMPARE(answers, 0);
    }

    void aFirstProjectOnAnEmptyGateway()
    {
        GatewayFixture empty;
        QVERIFY(empty.start());
        TessanBridge bridge;
        bridge.configureGateway(empty.baseUrl(), empty.token(), QString());
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QCOMPARE(bridge.document(), (QJsonObject{{"projects", QJsonArray()}, {"projectName", ""}}));
        const quint64 edits = bridge.editRevision();
        QTest::ignoreMessage(QtWarningMsg, "[TessanBridge] setActiveProjectField(' pages '): no project named '  ' in "
                                           "the multi-project document — write dropped.");
        bridge.setActiveProjectField(QStringLiteral("pages"), QVariantList());
        QCOMPARE(bridge.editRevision(), edits);
        QVERIFY(!bridge.dirty());

        QVERIFY(bridge.createProject(QStringLiteral("First Line")));
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        const HttpAnswer stored = empty.call(QStringLiteral("GET"), QStringLiteral("/api/projects/First%20Line"));
        QCOMPARE(stored.status, 200);
        QCOMPARE(ownScreenNames(stored.json()), QStringList{"MainView"});
    }

    void gatewayNoticesArriveWithoutThePage()
    {
        TessanBridge bridge;
        QSignalSpy connected(&bridge, &TessanBridge::canvasTagSocketConnected);
        QSignalSpy workspaces(&bridge, &TessanBridge::workspacesChanged);
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 1, kWaitMs);
        TagWebSocketClient *socket = signedInSocket(bridge, QStringLiteral("Plant"));
        QVERIFY(socket);
        QVERIFY(noticeArrives(*m_gateway, workspaces));

        // A new token (each sign-in gives another, as a refresh does) signs the same socket in
        // again: the notices go on arriving on it. Another project opens the next socket at once.
        const int seen = int(connected.size());
        PasswordSessionTokens session(m_gateway->baseUrl(), m_gateway->token());
        session.requestRefresh();
        QVERIFY(!session.accessToken().isEmpty() && session.accessToken() != m_gateway->token());
        QSignalSpy signedInAgain(socket, &TagWebSocketClient::authSucceeded);
        bridge.configureGateway(m_gateway->baseUrl(), session.accessToken(), QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(signedInAgain.size(), 1, kWaitMs);
        QVERIFY(noticeArrives(*m_gateway, workspaces));
        QCOMPARE(int(connected.size()), seen);
        bridge.configureGateway(m_gateway->baseUrl(), session.accessToken(), QStringLiteral("Child"));
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() > seen, kWaitMs);
        QVERIFY(signedInSocket(bridge, QStringLiteral("Child")));
        QVERIFY(noticeArrives(*m_gateway, workspaces));
    }

    // An MCP tool written through the AI routes gives the project a new revision. Alone, that is
    // this designer's own: taken in, tool and all, and its notice is no news. With another's save
    // of the project beside it, that save is announced and the copy held stays behind.
    // A tool saved from its editor while the project's own save is on its way: the write waits for
    // the save's answer, so it is weighed against the revision that save made and taken in, not
    // taken for another's save.
    void aToolWriteAskedWhileASaveTravelsWaitsForIt()
    {
        TessanBridge bridge;
        QSignalSpy connected(&bridge, &TessanBridge::canvasTagSocketConnected);
        QSignalSpy workspaces(&bridge, &TessanBridge::workspacesChanged);
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 1, kWaitMs);
        QVERIFY(signedInSocket(bridge, QStringLiteral("Plant")));
        QVERIFY(bridge.createScreen(QStringLiteral("SavedFirst")));
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);

        bridge.saveProjectScreens();
        bool sentAfterTheSave = false, sent = false;
        bridge.writeGatewayMember([&](std::function<void(bool)> answered) {
            sentAfterTheSave = !saved.isEmpty();
            const QJsonObject definition{{"name", "after_save"},
                                         {"description", "Looks."},
                                         {"class", "read"},
                                         {"enabled", true},
                                         {"inputSchema", QJsonObject{{"type", "object"}}},
                                         {"timeoutMs", 2000},
                                         {"maxResultBytes", 4096},
                                         {"source", "def handle(args, ostrel):\n    return {}\n"}};
            QCOMPARE(m_gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/after_save"), definition)
                             .status /
                         100,
                     2);
            sent = true;
            answered(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(sent, kWaitMs);
        QVERIFY(sentAfterTheSave);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.gatewayMemberWriteBusy(), kWaitMs);
        QVERIFY(noticeArrives(*m_gateway, workspaces));
        QCOMPARE(foreign.size(), 0);
        const QJsonObject held = projectNamed(bridge.document(), QStringLiteral("Plant"));
        const QJsonObject there = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        QCOMPARE(held.value(QStringLiteral("updatedAt")), there.value(QStringLiteral("updatedAt")));
        QVERIFY(!bridge.dirty());
    }

    void aToolWriteTakesInOnlyItsOwnChange_data()
    {
        QTest::addColumn<bool>("another");
        QTest::newRow("alone") << false;
        QTest::newRow("beside another's save") << true;
    }
    void aToolWriteTakesInOnlyItsOwnChange()
    {
        QFETCH(bool, another);
        TessanBridge bridge;
        QSignalSpy connected(&bridge, &TessanBridge::canvasTagSocketConnected);
        QSignalSpy workspaces(&bridge, &TessanBridge::workspacesChanged);
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.configureGateway(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 1, kWaitMs);
        QVERIFY(signedInSocket(bridge, QStringLiteral("Plant")));
        QVERIFY(bridge.createScreen(QStringLiteral("Unsaved")));
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);

        const QString tool = another ? QStringLiteral("beside_theirs") : QStringLiteral("alone_tool");
        bool answeredOnce = false;
        bridge.writeGatewayMember([&](std::function<void(bool)> answered) {
            if (another) {
                QJsonObject theirs = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
                theirs.insert(QStringLiteral("savedBesideATool"), true);
                QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs).status, 200);
            }
            const QJsonObject definition{{"name", tool},
                                         {"description", "Looks."},
                                         {"class", "read"},
                                         {"enabled", true},
                                         {"inputSchema", QJsonObject{{"type", "object"}}},
                                         {"timeoutMs", 2000},
                                         {"maxResultBytes", 4096},
                                         {"source", "def handle(args, ostrel):\n    return {}\n"}};
            QCOMPARE(m_gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/") + tool, definition)
                             .status /
                         100,
                     2);
            answeredOnce = true;
            answered(true);
        });
        // Sent once the gateway's copy before it was read.
        QTRY_VERIFY_WITH_TIMEOUT(answeredOnce, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.gatewayMemberWriteBusy(), kWaitMs);
        // A notice sent after the write's: by its arrival the write's own has come too.
        QVERIFY(noticeArrives(*m_gateway, workspaces));

        const QJsonObject held = projectNamed(bridge.document(), QStringLiteral("Plant"));
        const QJsonObject there = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        bool heldTool = false;
        for (const QJsonValue &t : held.value(QStringLiteral("mcpTools")).toArray())
            heldTool = heldTool || t.toObject().value(QStringLiteral("name")).toString() == tool;
        QVERIFY(bridge.dirty());
        QVERIFY(ownScreenNames(held).contains(QStringLiteral("Unsaved")));
        if (another) {
            QVERIFY(foreign.size() >= 1);
            QVERIFY(held.value(QStringLiteral("updatedAt")) != there.value(QStringLiteral("updatedAt")));
            QVERIFY(!heldTool);
        } else {
            QCOMPARE(foreign.size(), 0);
            QCOMPARE(held.value(QStringLiteral("updatedAt")), there.value(QStringLiteral("updatedAt")));
            QVERIFY(heldTool);
        }
    }

    // The gateway applies a save whose answer came after the designer gave up on it.
    void aSaveThatTimedOutButLandedIsKnownAsOurs()
    {
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        // Saved once, so that the copy carries a revision the gateway checks.
        {
            QSignalSpy first(&bridge, &TessanBridge::projectScreensSaved);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kWaitMs);
            QVERIFY(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt").isString());
        }
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        const auto stored = [this] {
            return ownScreenNames(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json());
        };

        QVERIFY(bridge.createScreen(QStringLiteral("Late")));
        proxy.holdReplies(true);
        saveGivingUpUnseen(bridge, proxy, QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Save failed (no answer from the gateway): timed out after %1 s").arg(kGivesUpMs / 1000));
        QCOMPARE(failed[0][1].toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(stored().contains(QStringLiteral("Late")), kWaitMs);
        proxy.holdReplies(false);

        // Saving again is no question about "someone else's" save, and the next edit goes on top of it.
        bridge.saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() && !bridge.dirty(), kWaitMs);
        QVERIFY(bridge.createScreen(QStringLiteral("After")));
        bridge.saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(stored().contains(QStringLiteral("After")) && !bridge.dirty(), kWaitMs);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(blocked.size(), 0);
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"),
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt"));

        // Left alone, the gateway's notice of it is known as ours too: the copy is saved, and nobody else's save is announced.
        QVERIFY(bridge.createScreen(QStringLiteral("Noticed")));
        proxy.holdReplies(true);
        saveGivingUpUnseen(bridge, proxy, QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWaitMs);
        const qsizetype savedBefore = saved.size();
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() > savedBefore && !bridge.dirty(), kWaitMs);
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"),
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt"));

        // Landed, then overwritten by another save: the gateway's copy is not ours, so the question stays.
        QVERIFY(bridge.createScreen(QStringLiteral("Lost race")));
        proxy.holdReplies(true);
        saveGivingUpUnseen(bridge, proxy, QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 3, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(stored().contains(QStringLiteral("Lost race")), kWaitMs);
        QJsonObject theirs = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        QVERIFY(ownScreenNames(theirs).contains(QStringLiteral("Lost race")));
        theirs.insert(QStringLiteral("theirs"), true);
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs)
                     .status,
                 200);
        proxy.holdReplies(false);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, kWaitMs);
        QVERIFY(bridge.projectChangedOnGateway());
        QVERIFY(bridge.dirty());
    }

    // The gateway took a save but its answer does not say the revision it made: the save is told
    // saved, the revision is read from the gateway's copy, and the next save is neither refused as
    // stale nor is this one's notice taken for someone else's save.
    void aSaveAnsweredWithoutItsRevisionReadsIt_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("not JSON") << QByteArray("saved");
        QTest::newRow("no revision") << QByteArray("{}");
        QTest::newRow("a revision that is no text") << QByteArray(R"({"updatedAt": 5})");
    }
    void aSaveAnsweredWithoutItsRevisionReadsIt()
    {
        QFETCH(QByteArray, answer);
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        const auto gatewayRevision = [this] {
            return m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt");
        };
        const auto stored = [this] {
            return ownScreenNames(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json());
        };
        // Saved once, so that the copy carries a revision the gateway checks.
        {
            QSignalSpy first(&bridge, &TessanBridge::projectScreensSaved);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kWaitMs);
            QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"), gatewayRevision());
        }
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        const QString screen = QStringLiteral("Unsaid %1").arg(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(bridge.createScreen(screen));
        proxy.replaceNextAnswerTo(QStringLiteral("POST /api/projects/Plant"), 200, answer, "OK");
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QVERIFY(stored().contains(screen));
        QVERIFY(!bridge.dirty());
        // The next edit goes on top of it.
        QVERIFY(bridge.createScreen(screen + QStringLiteral(" after")));
        bridge.saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() == 2 || !failed.isEmpty(), kWaitMs);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(blocked.size(), 0);
        QVERIFY(stored().contains(screen + QStringLiteral(" after")));
        QVERIFY(!bridge.dirty());
        QVERIFY(!bridge.projectChangedOnGateway());
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"), gatewayRevision());
        QCOMPARE(foreign.size(), 0);
    }

    // A save whose answer never comes is not told failed before the gateway's copy is read: found
    // there, it is saved; another copy there, it failed; still the copy it was sent against (the
    // gateway has not got to it yet), it failed for now, and its notice when it lands is ours.
    void aSaveThatGotNoAnswerIsLookedForBeforeItIsTold_data()
    {
        QTest::addColumn<QString>("there");
        QTest::newRow("landed") << QStringLiteral("landed");
        QTest::newRow("refused there") << QStringLiteral("refused");
        QTest::newRow("not there yet") << QStringLiteral("late");
        // What it sends is what the gateway holds already (an edit taken back): the same content
        // at the revision it was sent against is not the save, which may still be on its way.
        QTest::newRow("not there yet, nothing changed") << QStringLiteral("unchanged");
    }
    void aSaveThatGotNoAnswerIsLookedForBeforeItIsTold()
    {
        QFETCH(QString, there);
        const bool late = there == QLatin1String("late") || there == QLatin1String("unchanged");
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        {
            QSignalSpy first(&bridge, &TessanBridge::projectScreensSaved);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kWaitMs);
        }
        QVERIFY(signedInSocket(bridge, QStringLiteral("Plant")));
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const QString look = QStringLiteral("GET /api/projects/Plant");
        const auto onGateway = [this] {
            return m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        };
        const QJsonObject before = onGateway();
        if (there == QLatin1String("refused")) {
            QJsonObject theirs = before;
            theirs.insert(QStringLiteral("theirs"), true);
            QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs).status, 200);
        }
        const QString view = QStringLiteral("No answer, ") + there;
        if (there != QLatin1String("unchanged"))
            QVERIFY(bridge.createScreen(view));
        const int looks = proxy.count(look);
        proxy.holdNextReplyTo(post);
        if (late)
            proxy.answerNextRequestTo(look, 200, QJsonDocument(before).toJson(QJsonDocument::Compact), "OK");
        else
            proxy.holdNextRequestTo(look);
        saveGivingUp(bridge);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(look) > looks, kWaitMs);
        if (!late) {
            // Given up on, the save is not over while its look travels.
            QVERIFY(bridge.saveInFlight());
            QCOMPARE(failed.size() + saved.size(), 0);
            // The look reaches the gateway once the save is on it.
            if (there == QLatin1String("landed"))
                QTRY_VERIFY_WITH_TIMEOUT(ownScreenNames(onGateway()).contains(view), kWaitMs);
            proxy.holdReplies(false);
        }
        // Not there yet, it fails for now; its notice may follow at once.
        if (late)
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        else
            QTRY_COMPARE_WITH_TIMEOUT(failed.size() + saved.size(), 1, kWaitMs);
        QVERIFY(!bridge.saveInFlight());
        QCOMPARE(blocked.size(), 0);
        if (there == QLatin1String("landed")) {
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved[0][0].toMap().value(QStringLiteral("projectName")).toString(), QStringLiteral("Plant"));
            QVERIFY(!bridge.dirty());
            QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"), onGateway().value("updatedAt"));
            // Its revision is ours: the next edit saves on top of it, nobody else's save is announced.
            QVERIFY(bridge.createScreen(view + QStringLiteral(", next")));
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, kWaitMs);
            QVERIFY(ownScreenNames(onGateway()).contains(view + QStringLiteral(", next")));
            QCOMPARE(failed.size(), 0);
            QCOMPARE(blocked.size(), 0);
            QCOMPARE(foreign.size(), 0);
            return;
        }
        if (!late)
            QCOMPARE(saved.size(), 0);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Save failed (no answer from the gateway): timed out after %1 s").arg(kGivesUpMs / 1000));
        QCOMPARE(failed[0][1].toInt(), 0);
        if (there == QLatin1String("refused")) {
            QVERIFY(bridge.dirty());
            QVERIFY(!ownScreenNames(onGateway()).contains(view));
            return;
        }
        // It lands after all: its notice is known as ours, not as someone else's save.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QVERIFY(!bridge.dirty());
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"), onGateway().value("updatedAt"));
        proxy.holdReplies(false);
    }

    // A reload lands while the designer looks whether a save that got no answer landed, and the
    // save refused meanwhile waits for that look: it is reported by what the copy read holds, no
    // question is left over a copy that is the gateway's own now, and the save asked for before
    // the reload does not go with that copy.
    void aRefusedSaveIsReportedWhenAReloadLandsDuringTheLook_data()
    {
        QTest::addColumn<bool>("editedSince");
        QTest::newRow("edited since: not saved") << true;
        QTest::newRow("the same copy: saved") << false;
    }
    void aRefusedSaveIsReportedWhenAReloadLandsDuringTheLook()
    {
        QFETCH(bool, editedSince);
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        {
            QSignalSpy first(&bridge, &TessanBridge::projectScreensSaved);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kWaitMs);
        }
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const QString look = QStringLiteral("GET /api/projects/Plant");

        // Lands there, times out here; its notice waits in the relay with the answer.
        QVERIFY(bridge.createScreen(QStringLiteral("Timed out")));
        proxy.holdReplies(true);
        saveGivingUpUnseen(bridge, proxy, QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QCOMPARE(failed[0][1].toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ownScreenNames(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json())
                                     .contains(QStringLiteral("Timed out")),
                                 kWaitMs);

        // The next save is refused against that save's revision; the look at the gateway's copy stalls.
        if (editedSince)
            QVERIFY(bridge.createScreen(QStringLiteral("Refused")));
        const int looks = proxy.count(look);
        proxy.holdNextReplyTo(look);
        proxy.holdReplies(false);
        bridge.saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(look) > looks, kWaitMs);
        bridge.saveProjectScreens();
        const int posts = proxy.count(post);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);

        if (editedSince) {
            // The save asked for meanwhile would only be refused again: it goes with the report.
            QCOMPARE(failed.size(), 2);
            QVERIFY2(failed[1][0].toString().startsWith(QStringLiteral("Save failed (HTTP 409)")),
                     qPrintable(failed[1][0].toString()));
            QCOMPARE(failed[1][2].toString(), QStringLiteral("PROJECT_CHANGED"));
            QCOMPARE(saved.size(), 0);
        } else {
            // The gateway holds what it sent; the save asked for meanwhile has nothing left to send.
            QCOMPARE(saved.size(), 1);
            QCOMPARE(failed.size(), 1);
        }
        QCOMPARE(blocked.size(), 0);
        QVERIFY(!bridge.projectChangedOnGateway());
        QVERIFY(!bridge.dirty());
        // The notice of the save that timed out is older than the copy read: nobody else's save.
        QCOMPARE(foreign.size(), 0);
        const QStringList held = ownScreenNames(projectNamed(bridge.document(), QStringLiteral("Plant")));
        QVERIFY(held.contains(QStringLiteral("Timed out")) && !held.contains(QStringLiteral("Refused")));

        // The stalled answer changes nothing; the next save goes as any other.
        proxy.holdReplies(false);
        const qsizetype savedBefore = saved.size();
        const qsizetype failedBefore = failed.size();
        QVERIFY(bridge.createScreen(QStringLiteral("Next")));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), savedBefore + 1, kWaitMs);
        QVERIFY(!bridge.dirty());
        QCOMPARE(proxy.count(post), posts + 1);
        QCOMPARE(failed.size(), failedBefore);
        QCOMPARE(blocked.size(), 0);
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"),
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt"));
    }

    // The same look started by the notice of a save that got no answer, a save asked for while
    // it travels, and a reload that lands first: the copy just read is the gateway's, so that
    // save does not go; the next edit saves as any other.
    void aSaveAskedForDuringTheLookIsDroppedWhenAReloadLandsFirst()
    {
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        {
            QSignalSpy first(&bridge, &TessanBridge::projectScreensSaved);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kWaitMs);
        }
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const QString look = QStringLiteral("GET /api/projects/Plant");

        // Only the save's answer and the look its notice starts stall; the notice comes through.
        QVERIFY(bridge.createScreen(QStringLiteral("Timed out")));
        const int looks = proxy.count(look);
        proxy.holdNextReplyTo(post);
        proxy.holdNextReplyTo(look);
        saveGivingUpUnseen(bridge, proxy, QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(look) > looks + 1, kWaitMs);
        const int posts = proxy.count(post);
        bridge.saveProjectScreens();
        QCOMPARE(proxy.count(post), posts);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QCOMPARE(saved.size(), 0);
        QVERIFY(!bridge.dirty());

        QVERIFY(bridge.createScreen(QStringLiteral("Next")));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QCOMPARE(proxy.count(post), posts + 1);
        QVERIFY(!bridge.dirty());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(blocked.size(), 0);
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"),
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("updatedAt"));
        proxy.holdReplies(false);
    }

    // A save whose answer comes after a reload that read other content, whether it landed or was
    // refused as stale: that content keeps the gateway's revision and nothing is asked, so the next
    // save lands on it instead of being refused or writing it back.
    void aSaveAnsweredAfterAReloadLeavesTheReloadedRevision_data()
    {
        QTest::addColumn<bool>("theirsFirst");
        QTest::newRow("landed, then theirs") << false;
        QTest::newRow("refused after theirs") << true;
    }
    void aSaveAnsweredAfterAReloadLeavesTheReloadedRevision()
    {
        QFETCH(bool, theirsFirst);
        CountingProxy proxy(m_gateway->port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        const auto onGateway = [this] {
            return m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        };
        const QString mark = theirsFirst ? QStringLiteral("Theirs first") : QStringLiteral("Theirs after");
        const auto theirsSave = [&] {
            QJsonObject theirs = onGateway();
            theirs.insert(QStringLiteral("namedQueries"), QJsonArray{QJsonObject{{"name", mark}, {"sql", "select 2"}}});
            return m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs).status;
        };

        if (theirsFirst)
            QCOMPARE(theirsSave(), 200);
        const QString ours = theirsFirst ? QStringLiteral("Ours refused") : QStringLiteral("Ours landed");
        QVERIFY(bridge.createScreen(ours));
        const int posts = proxy.count(QStringLiteral("POST /api/projects/Plant"));
        proxy.holdNextReplyTo(QStringLiteral("POST /api/projects/Plant"));
        bridge.saveProjectScreens();
        if (theirsFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(proxy.count(QStringLiteral("POST /api/projects/Plant")) > posts, kWaitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(ownScreenNames(onGateway()).contains(ours), kWaitMs);
            QCOMPARE(theirsSave(), 200);
        }
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QVERIFY(bridge.saveInFlight());
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size() + failed.size(), 1, kWaitMs);
        QCOMPARE(failed.size(), theirsFirst ? 1 : 0);
        QCOMPARE(blocked.size(), 0);
        QVERIFY(!bridge.projectChangedOnGateway());
        QVERIFY(!bridge.dirty());
        QCOMPARE(projectNamed(bridge.document(), QStringLiteral("Plant")).value("updatedAt"), onGateway().value("updatedAt"));

        const QString next = mark + QStringLiteral(", next");
        QVERIFY(bridge.createScreen(next));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size() + failed.size(), 2, kWaitMs);
        QCOMPARE(failed.size(), theirsFirst ? 1 : 0);
        const QJsonObject after = onGateway();
        QVERIFY(ownScreenNames(after).contains(next));
        QCOMPARE(after.value("namedQueries").toArray().first().toObject().value("name").toString(), mark);
    }

    // A save of one project answered once another was opened (its edits let go) is told as news
    // of that project alone: the open project is not reported saved or refused, keeps its unsaved
    // edits, and hears nothing of the other's change on the gateway, nor of the save's own echo,
    // even when its own revision is older than theirs.
    void aSaveAnsweredAfterAnotherProjectOpenedIsNotTheOpenOnes_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("openOneSavedBefore");
        QTest::newRow("landed") << false << false;
        QTest::newRow("refused as stale") << true << false;
        QTest::newRow("landed, the one opened saved before") << false << true;
        QTest::newRow("refused as stale, the one opened saved before") << true << true;
    }
    void aSaveAnsweredAfterAnotherProjectOpenedIsNotTheOpenOnes()
    {
        QFETCH(bool, refused);
        QFETCH(bool, openOneSavedBefore);
        GatewayFixture gateway(plantProjects());
        QVERIFY(gateway.start());
        if (openOneSavedBefore) {
            // Stamped with a revision older than any save of Plant below.
            const QJsonObject child = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
            QCOMPARE(gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Child"), child).status, 200);
        }
        CountingProxy proxy(gateway.port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QVERIFY(signedInSocket(bridge, QStringLiteral("Plant")));
        HostEvents events(&bridge);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy othersSave(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy notices(&bridge, &TessanBridge::projectFilesChangedOnGateway);
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);

        QVERIFY(bridge.createScreen(QStringLiteral("Let go")));
        const QString post = QStringLiteral("POST /api/projects/Plant");
        if (refused)
            proxy.holdNextRequestTo(post);
        else
            proxy.holdNextReplyTo(post);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kWaitMs);
        if (refused) {
            // Someone else saves first: the held save is then stale; its notice comes while ours travels.
            QJsonObject theirs = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
            theirs.insert(QStringLiteral("plantCode"), QJsonObject{{QStringLiteral("site"), 8}});
            QCOMPARE(gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs).status, 200);
        }
        // Theirs, or the echo of ours: held while ours travels.
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, kWaitMs);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Child"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QVERIFY(bridge.createScreen(QStringLiteral("Child's own")));
        QVERIFY(bridge.saveInFlight());
        proxy.holdReplies(false);

        const QString told = refused ? QStringLiteral("Project 'Plant' was not saved (HTTP 409)")
                                     : QStringLiteral("Saved project 'Plant' on Kestor.");
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.saveInFlight(), kWaitMs);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(blocked.size(), 0);
        QVERIFY2(!status.isEmpty() && status.last().first().toString().startsWith(told),
                 qPrintable(status.isEmpty() ? QString() : status.last().first().toString()));
        QCOMPARE(othersSave.size(), 0);
        QCOMPARE(events.count(QStringLiteral("projectScreensSaved")) + events.count(QStringLiteral("projectScreensSaveError")), 0);
        QVERIFY(bridge.dirty());
        QVERIFY(!bridge.projectChangedOnGateway());
        const QJsonObject plant = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        QCOMPARE(ownScreenNames(plant).contains(QStringLiteral("Let go")), !refused);

        // The open project's own save goes through as ever.
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QVERIFY(!bridge.dirty());
        QVERIFY(ownScreenNames(gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json())
                    .contains(QStringLiteral("Child's own")));
    }

    // The user's own notice of a save that got no answer waits on a look at the gateway's copy;
    // another project opened meanwhile, that notice is of the project closed, never news of the one open.
    void aNoticeWaitingOnALookIsNotNewsOfAProjectOpenedMeanwhile_data()
    {
        QTest::addColumn<bool>("lookAnsweredFirst");
        QTest::newRow("the new project's copy read first") << false;
        QTest::newRow("the look answered first") << true;
    }
    void aNoticeWaitingOnALookIsNotNewsOfAProjectOpenedMeanwhile()
    {
        QFETCH(bool, lookAnsweredFirst);
        GatewayFixture gateway(plantProjects());
        QVERIFY(gateway.start());
        // Stamped with a revision older than any save of Plant below.
        const QJsonObject child = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
        QCOMPARE(gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Child"), child).status, 200);
        CountingProxy proxy(gateway.port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        // Saved once, so that the copy carries a revision the gateway checks.
        {
            QSignalSpy first(&bridge, &TessanBridge::projectScreensSaved);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kWaitMs);
        }
        QVERIFY(signedInSocket(bridge, QStringLiteral("Plant")));
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy othersSave(&bridge, &TessanBridge::projectSavedOnGateway);

        QVERIFY(bridge.createScreen(QStringLiteral("No answer")));
        const QString look = QStringLiteral("GET /api/projects/Plant");
        const int looks = proxy.count(look);
        // The save lands with no answer and the first look sees no copy; its notice, let through
        // after, starts a look of its own, which is held.
        proxy.holdReplies(true);
        proxy.holdNextRequestTo(look);
        saveGivingUpUnseen(bridge, proxy, QStringLiteral("Plant"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(ownScreenNames(gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json())
                                     .contains(QStringLiteral("No answer")),
                                 kWaitMs);
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(look), looks + 2, kWaitMs);

        QSignalSpy status(&bridge, &TessanBridge::statusRequested);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Child"));
        if (lookAnsweredFirst) {
            // It landed: told as news of the project closed.
            proxy.holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), kWaitMs);
            QCOMPARE(status.last().first().toString(), QStringLiteral("Saved project 'Plant' on Kestor."));
        }
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        proxy.holdReplies(false);
        QCOMPARE(othersSave.size(), 0);
        QCOMPARE(saved.size(), 0);
        QVERIFY(!bridge.projectChangedOnGateway());

        // The open project's own save goes through, and still nobody else's save is told.
        QVERIFY(bridge.createScreen(QStringLiteral("Child's own")));
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.saveInFlight(), kWaitMs);
        QCOMPARE(othersSave.size(), 0);
        QVERIFY(ownScreenNames(gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json())
                    .contains(QStringLiteral("Child's own")));
    }

    // A save's answer sends a look at the gateway's copy before anyone is told how it went (no
    // answer, or refused as stale when it may be its own copy sent again). Another project opened
    // during that look: how it went is news of the project closed, never the open one's refusal,
    // failure, change on the gateway or save.
    void aSaveLookedAtAfterAnotherProjectOpenedIsNotTheOpenOnes_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("lookAnsweredFirst");
        QTest::addColumn<QString>("told");
        const QString landed = QStringLiteral("Saved project 'Plant' on Kestor.");
        const QString unknown = QStringLiteral("The gateway did not answer the save of project 'Plant'");
        const QString refused = QStringLiteral("Project 'Plant' was not saved (HTTP 409)");
        QTest::newRow("no answer, look answered first") << "none" << true << landed;
        QTest::newRow("no answer, the new project's copy read first") << "none" << false << unknown;
        QTest::newRow("stale, not there, look answered first") << "stale" << true << refused;
        QTest::newRow("stale, not there, the new project's copy read first") << "stale" << false << refused;
        QTest::newRow("stale, its own copy sent again, look answered first") << "resent" << true << landed;
        QTest::newRow("stale, its own copy sent again, the new project's copy read first")
            << "resent" << false << refused;
    }
    void aSaveLookedAtAfterAnotherProjectOpenedIsNotTheOpenOnes()
    {
        QFETCH(QString, answer);
        QFETCH(bool, lookAnsweredFirst);
        QFETCH(QString, told);
        GatewayFixture gateway(plantProjects());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        HostEvents events(&bridge);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);
        const auto toldOfPlant = [&status, &told] {
            return std::ranges::any_of(status, [&told](const QList<QVariant> &line) {
                return line.first().toString().startsWith(told);
            });
        };
        const auto statusLines = [&status] {
            QStringList lines;
            for (const QList<QVariant> &line : std::as_const(status))
                lines << line.first().toString();
            return lines.join(QLatin1Char('|'));
        };

        QVERIFY(bridge.createScreen(QStringLiteral("Looked at")));
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const QString look = QStringLiteral("GET /api/projects/Plant");
        const int looks = proxy.count(look);
        const QByteArray stale = R"({"error":"Project changed since it was read","code":"PROJECT_CHANGED"})";
        proxy.holdNextReplyTo(look);
        if (answer == QStringLiteral("none")) {
            // Taken by the gateway, its answer held past the bridge's patience.
            proxy.holdNextReplyTo(post);
            saveGivingUp(bridge);
        } else {
            if (answer == QStringLiteral("resent"))
                proxy.replaceNextAnswerTo(post, 409, stale, "Conflict");
            else
                proxy.answerNextRequestTo(post, 409, stale, "Conflict");
            bridge.saveProjectScreens();
        }
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(look), looks + 1, kWaitMs);

        // "Don't save" at the switch question: Plant's edits are let go.
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Child"));
        if (lookAnsweredFirst) {
            proxy.holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(!bridge.saveInFlight(), kWaitMs);
        }
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, kWaitMs);
        QVERIFY(bridge.createScreen(QStringLiteral("Child's own")));
        proxy.holdReplies(false);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(blocked.size(), 0);
        QVERIFY2(toldOfPlant(), qPrintable(statusLines()));
        QCOMPARE(events.count(QStringLiteral("projectScreensSaved")) + events.count(QStringLiteral("projectScreensSaveError")), 0);
        QVERIFY(!bridge.projectChangedOnGateway());
        QVERIFY(bridge.dirty());

        // The open project's own save goes through as ever.
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(blocked.size(), 0);
        QVERIFY(!bridge.dirty());
        QVERIFY(ownScreenNames(gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json())
                    .contains(QStringLiteral("Child's own")));
    }

    // A project made in the document while a save of the open one travels is another project
    // opened: that save's answer is news of the project it saved, never the new one's save. The
    // new project, held only here, stays to save, and goes to the gateway with the next save.
    void aSaveAnsweredAfterANewProjectWasMadeIsNotItsOwn()
    {
        GatewayFixture gateway(plantProjects());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QStringLiteral("Plant"));
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        HostEvents events(&bridge);
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy status(&bridge, &TessanBridge::statusRequested);

        QVERIFY(bridge.createScreen(QStringLiteral("Before the new one")));
        const QString post = QStringLiteral("POST /api/projects/Plant");
        proxy.holdNextReplyTo(post);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kWaitMs);
        QVERIFY(bridge.createProject(QStringLiteral("Fresh")));
        QCOMPARE(bridge.activeProjectName(), QStringLiteral("Fresh"));
        proxy.holdReplies(false);

        QTRY_VERIFY_WITH_TIMEOUT(!bridge.saveInFlight(), kWaitMs);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(events.count(QStringLiteral("projectScreensSaved")), 0);
        QVERIFY2(!status.isEmpty() && status.last().first().toString() == QStringLiteral("Saved project 'Plant' on Kestor."),
                 qPrintable(status.isEmpty() ? QString() : status.last().first().toString()));
        QVERIFY(bridge.dirty());
        QCOMPARE(gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Fresh")).status, 404);

        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QCOMPARE(saved.last().first().toMap().value(QStringLiteral("projectName")).toString(), QStringLiteral("Fresh"));
        QVERIFY(!bridge.dirty());
        QCOMPARE(ownScreenNames(gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Fresh")).json()),
                 QStringList{"MainView"});
    }

    // Opened with no project named, the open project takes its name at the first screen edit: a
    // save that edit overtakes is still the open project's own, and the next one is not stale.
    void aSaveOfAProjectNamedWhileItTravelsIsTheOpenOnes()
    {
        GatewayFixture gateway(plantProjects());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        TessanBridge bridge;
        bridge.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        bridge.configureGateway(proxy.baseUrl(), gateway.token(), QString());
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QCOMPARE(bridge.activeProjectName(), QString());
        QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
        QSignalSpy blocked(&bridge, &TessanBridge::projectSaveBlockedByGatewayChange);
        QSignalSpy othersSave(&bridge, &TessanBridge::projectSavedOnGateway);

        bridge.setActiveProjectField(QStringLiteral("description"), QStringLiteral("South line"));
        QVERIFY(bridge.dirty());
        const QString post = QStringLiteral("POST /api/projects/Plant");
        proxy.holdNextReplyTo(post);
        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kWaitMs);
        QVERIFY(bridge.createScreen(QStringLiteral("While saving")));
        QCOMPARE(bridge.activeProjectName(), QStringLiteral("Plant"));
        QVERIFY(bridge.saveInFlight());
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
        QCOMPARE(failed.size(), 0);
        QVERIFY(bridge.dirty()); // the screen made meanwhile is still to save

        bridge.saveProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size() + failed.size(), 2, kWaitMs);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(blocked.size(), 0);
        QCOMPARE(othersSave.size(), 0);
        QVERIFY(!bridge.dirty());
        const QJsonObject plant = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        QVERIFY(ownScreenNames(plant).contains(QStringLiteral("While saving")));
        QCOMPARE(plant.value(QStringLiteral("description")).toString(), QStringLiteral("South line"));
    }

private:
    std::unique_ptr<GatewayFixture> m_gateway;
};

TESSAN_TEST(TestBridgeGateway)

} // namespace bridgegateway
#include "TestBridgeGateway.moc"

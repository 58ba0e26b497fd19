// The proposals dock's decisions against the real gateway and the language-model stand-in: an
// approval applies a change to a project file, which gives the project a new revision. One this
// designer approved that changed the agents and MCP tools alone is its own, as a write of them
// from their editors is; one that changed a view is news that needs the gateway's copy.
#include "TessanTestRegistry.h"

#include "app/ProposalDecisionWrites.h"
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "clients/TagWebSocketClient.h"
#include "ondira/LlmStandIn.h"
#include "proposals/KestorProposalClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace bridgeproposals {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Upper bound in milliseconds for each timed wait below. A wait ends as soon as its condition
// holds, so the full 30 seconds are spent only when something fails.
constexpr int kWaitMs = 30000;

// Gives an empty object when no project has the name. Read from that, holdsTool is false and
// updatedAt is undefined, so a missing project needs no separate branch here.
QJsonObject projectNamed(const QJsonObject &document, const QString &name)
{
    for (const QJsonValue &p : document.value(QStringLiteral("projects")).toArray())
        if (p.toObject().value(QStringLiteral("name")).toString() == name)
            return p.toObject();
    return {};
}

// Compares names only and works alike on a manifest, a gateway answer and the bridge's copy. A
// project without an mcpTools list counts as holding none.
bool holdsTool(const QJsonObject &project, const QString &tool)
{
    for (const QJsonValue &t : project.value(QStringLiteral("mcpTools")).toArray())
        if (t.toObject().value(QStringLiteral("name")).toString() == tool)
            return true;
    return false;
}

} // namespace

class TestBridgeProposals : public QObject
{
    Q_OBJECT

    std::unique_ptr<LlmStandIn> standIn;
    std::unique_ptr<GatewayFixture> gateway;

    // Reads the file from the gateway's data directory on disk, not through its API. An unreadable
    // file and one that is not a JSON object both give an empty object, which callers must check
    // before building a change on it.
    QJsonObject fileText(const QString &path) const
    {
        QFile file(gateway->dataDir() + QLatin1Char('/') + path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Files a change of one project file, as the assistant does; its proposal id, 0 when none was filed.
    qint64 propose(const QString &path, const QJsonObject &content)
    {
        // The new file travels as text, not as nested JSON: content is a string holding the whole
        // document. The arguments are themselves turned into a string below, so the file ends up
        // encoded twice.
        const QJsonObject arguments{{"path", path},
                                    {"content", QString::fromUtf8(QJsonDocument(content).toJson())},
                                    {"rationale", "asked for"}};
        // Replies must be in place before the chat is posted. The first asks for the tool call
        // that files the proposal; the second is plain text that ends the exchange.
        standIn->script(QJsonArray{
            QJsonObject{{"text", ""},
                        {"toolCalls", QJsonArray{QJsonObject{
                                          {"id", "c1"},
                                          {"name", "propose_resource_change"},
                                          {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(
                                                            QJsonDocument::Compact))}}}}},
            QJsonObject{{"text", "Filed for approval."}}});
        // The user's message can be anything, since the replies are scripted. The feature has to
        // be the one that initTestCase switched on.
        const HttpAnswer chat = gateway->call(
            QStringLiteral("POST"), QStringLiteral("/api/ai/chat"),
            {{"feature", "designerAssist"}, {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "please"}}}}});
        const QJsonArray ids = chat.json().value(QStringLiteral("proposalIds")).toArray();
        // Exactly one id counts: none or two both return 0, which the callers' check for id > 0
        // turns into a failure. A status other than 200 is only warned about here, with up to 2000
        // bytes of the answer to show why.
        if (chat.status != 200 || ids.size() != 1)
            qWarning("no proposal filed: %d %s", chat.status, chat.body.left(2000).constData());
        return ids.size() == 1 ? ids.at(0).toInteger() : 0;
    }

    // The project's manifest with one more MCP tool.
    QJsonObject manifestWithTool(const QString &project, const QString &tool) const
    {
        QJsonObject manifest = fileText(QStringLiteral("projects/%1/project.json").arg(project));
        // Without this, an unreadable manifest would become a proposal to replace the file with
        // nothing but the tool list.
        if (manifest.isEmpty())
            return {};
        // This is a copy of the list, so the longer one must be inserted again below. Tools
        // already in the manifest stay in it, including those added by earlier tests.
        QJsonArray tools = manifest.value(QStringLiteral("mcpTools")).toArray();
        tools.append(QJsonObject{{"name", tool},
                                 {"description", "Looks."},
                                 {"class", "read"},
                                 {"enabled", true},
                                 {"inputSchema", QJsonObject{{"type", "object"}}},
                                 {"timeoutMs", 2000},
                                 {"maxResultBytes", 4096},
                                 {"source", "def handle(args, ostrel):\n    return {}\n"}});
        manifest.insert(QStringLiteral("mcpTools"), tools);
        return manifest;
    }

    // The bridge's notice socket once signed in: a notice sent before may pass it by.
    static bool signedIn(const TessanBridge &bridge)
    {
        // Waiting this way keeps the event loop running, which the socket needs to get through its
        // sign-in.
        return QTest::qWaitFor(
            [&] {
                // The bridge may own several of these sockets, so the one wanted is picked by the
                // project in its address. Being connected is not enough; it must be authenticated
                // as well.
                for (auto *socket : bridge.findChildren<TagWebSocketClient *>())
                    if (QUrlQuery(socket->url()).queryItemValue(QStringLiteral("project")) == QLatin1String("Plant") &&
                        socket->isAuthenticated())
                        return true;
                return false;
            },
            kWaitMs);
    }

    // A notice sent after the ones before it: by its arrival those have come too.
    bool laterNoticeArrives(QSignalSpy &workspaces)
    {
        // Counted before the request, so a notice that arrives while the call is still running is
        // not missed.
        const qsizetype seen = workspaces.size();
        // Clearing the override is used for the workspaces notice it causes, which has a signal of
        // its own and so does not blur the counts under test. A refused request returns at once
        // instead of waiting for a notice that may not come.
        if (gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/workspaces/override")).status != 200)
            return false;
        return QTest::qWaitFor([&] { return workspaces.size() > seen; }, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        // Started before the gateway is configured, because the provider registered below needs
        // its address.
        standIn = std::make_unique<LlmStandIn>();
        QVERIFY(standIn->start());
        // Plant is the project the bridges open; Store exists only to receive a change from
        // outside it. The root of Main is given no position or size, which leaves the view test
        // something to add.
        const QJsonObject project{
            {"outboundHttp", QJsonObject{{"allow", QJsonArray{"127.0.0.1"}}}},
            // Changes are proposed only where tag access is restricted.
            {"defaultTagAccess", "restricted"},
            {"projects",
             QJsonArray{QJsonObject{
                 {"name", "Plant"},
                 {"screens",
                  QJsonArray{QJsonObject{
                      {"name", "Main"},
                      {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"props", QJsonObject{}},
                                           {"children", QJsonArray{}}}}}}}},
                        // Another project: a change there is nothing the copy of Plant holds.
                        QJsonObject{{"name", "Store"},
                                    {"screens", QJsonArray{QJsonObject{
                                                    {"name", "Shelf"},
                                                    {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"},
                                                                         {"props", QJsonObject{}},
                                                                         {"children", QJsonArray{}}}}}}}}}}};
        gateway = std::make_unique<GatewayFixture>(project);
        QVERIFY(gateway->start());
        const HttpAnswer provider = gateway->call(
            QStringLiteral("POST"), QStringLiteral("/api/ai/providers"),
            {{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", standIn->baseUrl() + "/v1"}, {"model", "m1"},
             {"apiKey", "sk-standin-0123456789abcdefXYZ"}});
        QCOMPARE(provider.status, 201);
        QCOMPARE(gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/settings"),
                               {{"features", QJsonObject{{"designerAssist", true}}}})
                     .status,
                 200);
        // What the first start wrote, committed: an approval commits the files it changes.
        QVERIFY(gateway->call(QStringLiteral("POST"), QStringLiteral("/api/git/commit"), {{"message", "start"}}).status <
                300);
    }

    void cleanupTestCase()
    {
        // The gateway goes first, so it never runs with its model provider already gone.
        gateway.reset();
        standIn.reset();
    }

    void anApprovalOfTheirChangeIsOwnOnlyForAgentsAndTools_data()
    {
        QTest::addColumn<bool>("toolsOnly");
        // Runs before the view row and ends in a save, so that row starts from a Plant that
        // already has the approved tool.
        QTest::newRow("a tool added to the project") << true;
        QTest::newRow("a view changed") << false;
    }
    void anApprovalOfTheirChangeIsOwnOnlyForAgentsAndTools()
    {
        QFETCH(bool, toolsOnly);
        TessanBridge bridge;
        // The spies are set up before the gateway is configured, so that no early signal is lost.
        QSignalSpy connected(&bridge, &TessanBridge::canvasTagSocketConnected);
        QSignalSpy workspaces(&bridge, &TessanBridge::workspacesChanged);
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.configureGateway(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 1, kWaitMs);
        QVERIFY(signedIn(bridge));
        // Unsaved edits: another's change would make the next save ask.
        QVERIFY(bridge.createScreen(toolsOnly ? QStringLiteral("BesideATool") : QStringLiteral("BesideAView")));

        const QString tool = QStringLiteral("approved_tool");
        qint64 id = 0;
        if (toolsOnly) {
            const QJsonObject manifest = manifestWithTool(QStringLiteral("Plant"), tool);
            QVERIFY(!manifest.isEmpty());
            id = propose(QStringLiteral("projects/Plant/project.json"), manifest);
        } else {
            QJsonObject view = fileText(QStringLiteral("projects/Plant/screens/Main.json"));
            QVERIFY(!view.isEmpty());
            // Objects taken out of a JSON value are copies, so the changed root has to be put back
            // into the view before it is proposed.
            QJsonObject root = view.value(QStringLiteral("root")).toObject();
            root.insert(QStringLiteral("x"), 0);
            root.insert(QStringLiteral("y"), 0);
            root.insert(QStringLiteral("width"), 1280);
            root.insert(QStringLiteral("height"), 800);
            view.insert(QStringLiteral("root"), root);
            id = propose(QStringLiteral("projects/Plant/screens/Main.json"), view);
        }
        QVERIFY(id > 0);

        // Created only now, so the counts cover the approval and not the notices from opening the
        // project or filing the proposal.
        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy changed(&bridge, &TessanBridge::projectTreeChangedOnGateway);
        QSignalSpy own(&bridge, &TessanBridge::projectFilesChangedByOwnWrite);
        proposals::KestorProposalClient client(gateway->baseUrl(), gateway->token());
        // Gets both the client, which talks to the gateway, and the bridge, whose copy may have to
        // take in the result.
        ProposalDecisionWrites decisions(&client, &bridge);
        // Stays empty until the callback runs, which tells a reply that has not come yet from one
        // that reports a failure.
        std::optional<proposals::Reply> approved;
        decisions.approve(id, false, QString(), [&approved](const proposals::Reply &reply) { approved = reply; });
        QTRY_VERIFY_WITH_TIMEOUT(approved.has_value(), kWaitMs);
        QVERIFY2(approved->httpStatus == 200, qPrintable(approved->message));
        // The reply alone is not the end: the bridge may still be busy with the write, and its
        // document and signals are read only after that.
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.gatewayMemberWriteBusy(), kWaitMs);
        // Needed before any count is compared with 0. Without it, a notice still on its way would
        // look like one never sent.
        QVERIFY(laterNoticeArrives(workspaces));

        const QJsonObject there =
            gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        const QJsonObject held = projectNamed(bridge.document(), QStringLiteral("Plant"));
        // The unsaved screen must survive the approval in both rows, whether or not the change was
        // taken into the copy.
        QVERIFY(bridge.dirty());
        QCOMPARE(foreign.size(), 0);
        if (toolsOnly) {
            QVERIFY(holdsTool(there, tool));
            QCOMPARE(changed.size(), 0);
            // Still told: what the gateway's working copy holds changed.
            QCOMPARE(own.size(), 1);
            QVERIFY(holdsTool(held, tool));
            // The copy must carry the gateway's new revision and not just the tool; with the old
            // one, the next save would look like a conflict with someone else's change.
            QCOMPARE(held.value(QStringLiteral("updatedAt")), there.value(QStringLiteral("updatedAt")));
            // Its own: the next save goes without asking and keeps the tool.
            QSignalSpy saved(&bridge, &TessanBridge::projectScreensSaved);
            QSignalSpy failed(&bridge, &TessanBridge::projectScreensSaveFailed);
            bridge.saveProjectScreens();
            QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kWaitMs);
            QCOMPARE(failed.size(), 0);
            // Asked of the gateway again after the save, since a save from a copy without the tool
            // would have removed it there.
            QVERIFY(holdsTool(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json(), tool));
        } else {
            // The view the copy holds is not the gateway's: that is news.
            QVERIFY(changed.size() >= 1);
            QCOMPARE(own.size(), 0);
            // The copy stays at its old revision, so the difference from the gateway's can still
            // be noticed later.
            QVERIFY(held.value(QStringLiteral("updatedAt")) != there.value(QStringLiteral("updatedAt")));
        }
    }

    void anApprovalForAnotherProjectIsStillTold()
    {
        // The copy held is of Plant; the approved tool goes into Store.
        TessanBridge bridge;
        QSignalSpy connected(&bridge, &TessanBridge::canvasTagSocketConnected);
        QSignalSpy workspaces(&bridge, &TessanBridge::workspacesChanged);
        QSignalSpy fetched(&bridge, &TessanBridge::projectScreensFetched);
        bridge.configureGateway(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"));
        bridge.reloadProjectScreens();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 1, kWaitMs);
        QVERIFY(signedIn(bridge));
        QVERIFY(bridge.createScreen(QStringLiteral("BesideAnotherProject")));
        // Plant's revision before the approval. The same value at the end shows that Store's new
        // revision was not written onto Plant.
        const QString heldBefore =
            projectNamed(bridge.document(), QStringLiteral("Plant")).value(QStringLiteral("updatedAt")).toString();

        const QString tool = QStringLiteral("tool_of_another_project");
        const QJsonObject manifest = manifestWithTool(QStringLiteral("Store"), tool);
        QVERIFY(!manifest.isEmpty());
        // The same kind of change as in the tools row above, a manifest with one more tool. Only
        // the project differs, so the opposite signals below come from that alone.
        const qint64 id = propose(QStringLiteral("projects/Store/project.json"), manifest);
        QVERIFY(id > 0);

        QSignalSpy foreign(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy changed(&bridge, &TessanBridge::projectTreeChangedOnGateway);
        QSignalSpy own(&bridge, &TessanBridge::projectFilesChangedByOwnWrite);
        proposals::KestorProposalClient client(gateway->baseUrl(), gateway->token());
        ProposalDecisionWrites decisions(&client, &bridge);
        std::optional<proposals::Reply> approved;
        decisions.approve(id, false, QString(), [&approved](const proposals::Reply &reply) { approved = reply; });
        QTRY_VERIFY_WITH_TIMEOUT(approved.has_value(), kWaitMs);
        QVERIFY2(approved->httpStatus == 200, qPrintable(approved->message));
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.gatewayMemberWriteBusy(), kWaitMs);
        QVERIFY(laterNoticeArrives(workspaces));

        // Shows that the approval did reach Store; otherwise an unchanged Plant would prove
        // nothing.
        QVERIFY(holdsTool(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Store")).json(), tool));
        // Nothing of Plant's was taken in: the notice that the project files changed goes on.
        QVERIFY(changed.size() >= 1);
        QCOMPARE(own.size(), 0);
        QCOMPARE(foreign.size(), 0);
        const QJsonObject held = projectNamed(bridge.document(), QStringLiteral("Plant"));
        QCOMPARE(held.value(QStringLiteral("updatedAt")).toString(), heldBefore);
        // The tool must not end up in the open project either, where the next save would write it
        // into Plant.
        QVERIFY(!holdsTool(held, tool));
    }
};

TESSAN_TEST(TestBridgeProposals)

} // namespace bridgeproposals
#include "TestBridgeProposals.moc"

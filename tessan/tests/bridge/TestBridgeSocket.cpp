// The bridge's /ws/tags socket against a protocol peer of our own: what the
// page's subscriptions become, which updates reach the page, the relayed
// notices (the gateway cannot be made to send them all), a new token on the
// same socket, and the socket reopened with the page's subscriptions for another project.
#include "TessanTestRegistry.h"

#include "bridge/BridgeTestSupport.h"
#include "bridge/TessanBridge.h"
#include "bridge/TessanBridgePrivate.h"
#include "clients/ProtocolPeer.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace bridgesocket {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

class TestBridgeSocket : public QObject
{
    Q_OBJECT
private slots:
    void socketAddress()
    {
        QCOMPARE(canvasSocketUrl(QStringLiteral("https://gw.example:8443")), QUrl(QStringLiteral("wss://gw.example:8443/ws/tags")));
        QCOMPARE(canvasSocketUrl(QStringLiteral("http://127.0.0.1:8080")), QUrl(QStringLiteral("ws://127.0.0.1:8080/ws/tags")));
        QCOMPARE(canvasSocketUrl(QStringLiteral("HTTPS://h")), QUrl(QStringLiteral("wss://h/ws/tags")));
    }

    void subscriptionsUpdatesAndNotices()
    {
        ProtocolPeer peer;
        TessanBridge bridge;
        HostEvents events(&bridge);
        QSignalSpy tree(&bridge, &TessanBridge::projectTreeChangedOnGateway);
        QSignalSpy proposals(&bridge, &TessanBridge::aiProposalChangedOnGateway);
        QSignalSpy refused(&bridge, &TessanBridge::canvasTagTokenRefused);
        bridge.configureGateway(QStringLiteral("http://127.0.0.1:%1").arg(peer.url().port()), QStringLiteral("tok"),
                                QStringLiteral("P"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), QStringList{"auth "}, 30000);
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")}});

        const QVariantList bindings{
            QVariantMap{{"id", ""}, {"path", "[default]a"}},
            QVariantMap{{"id", "b"}, {"path", "tank/level"}},
            QVariantMap{{"id", "c"}, {"path", "[default]c"}, {"transforms", QVariantList{QVariantMap{{"kind", "format"}}}}},
            QVariantMap{{"id", "d"}, {"path", "[default]d"}, {"transforms", QStringLiteral("not a list")}},
        };
        bridge.setCanvasTagSubscriptions(bindings);
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), (QStringList{"auth ", "subscribe c", "subscribe d"}), 30000);
        QCOMPARE(peer.received[1].value("transforms").toArray(), (QJsonArray{QJsonObject{{"kind", "format"}}}));
        QVERIFY(!peer.received[2].contains("transforms"));

        peer.send({{"type", "tagUpdate"}, {"id", "c"}, {"path", "[default]c"}, {"value", 3}, {"quality", "Good"},
                   {"timestamp", "1700000000000"},
                   {"transformError", QJsonObject{{"step", 1}, {"kind", "format"}, {"message", "bad"}}}});
        peer.send({{"type", "tagUpdate"}, {"path", "[default]c"}, {"value", 4}});
        peer.send({{"type", "projectTreeChanged"}, {"generation", 5}});
        peer.send({{"type", "aiProposalChanged"}});
        QTRY_COMPARE_WITH_TIMEOUT(tree.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(proposals.size(), 1, 30000);
        QCOMPARE(events.count(QStringLiteral("tagUpdate")), 1);
        QCOMPARE(events.last(QStringLiteral("tagUpdate")),
                 (QVariantMap{{"id", "c"},
                              {"path", "[default]c"},
                              {"value", 3},
                              {"quality", "Good"},
                              {"timestamp", "1700000000000"},
                              {"transformError", QVariantMap{{"step", 1}, {"kind", "format"}, {"message", "bad"}}}}));

        // A new list keeps the socket. A refreshed token signs the same connection in again, which
        // keeps its subscriptions; another project reopens it with the page's subscriptions.
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(peer.url().port());
        const auto auth = [](const QString &token) {
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("auth")}, {QStringLiteral("token"), token}};
        };
        bridge.setCanvasTagSubscriptions({QVariantMap{{"id", "e"}, {"path", "[default]e"}}});
        QTRY_VERIFY_WITH_TIMEOUT(peer.summary().contains(QStringLiteral("subscribe e")), 30000);
        bridge.configureGateway(base, QStringLiteral("tok2"), QStringLiteral("P"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.last(), auth(QStringLiteral("tok2")), 30000);
        QCOMPARE(peer.connections, 1);
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")}});
        bridge.configureGateway(base, QStringLiteral("tok2"), QStringLiteral("P2"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.last(), auth(QStringLiteral("tok2")), 30000);
        QCOMPARE(QUrlQuery(peer.lastRequestUrl).queryItemValue(QStringLiteral("project")), QStringLiteral("P2"));
        const qsizetype mark = peer.received.size();
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")}});
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary().mid(mark), QStringList{"subscribe e"}, 30000);

        // Refused (the gateway closes behind its refusal), the socket asks for a fresh token, and
        // starts again with it.
        peer.send({{"type", "authFailed"}, {"reason", "expired"}});
        peer.send({{"type", "error"}, {"reason", "token_invalid"}});
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 30000);
        peer.drop();
        bridge.configureGateway(base, QStringLiteral("tok3"), QStringLiteral("P2"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.last(), auth(QStringLiteral("tok3")), 30000);
        QCOMPARE(refused.size(), 1);
    }

    // Whatever the open project makes of a notice (none is open here, so it makes nothing), each
    // one says the gateway's files changed: the Source Control dock reads its status again on it.
    void everyNoticeOfChangedFilesIsTold()
    {
        ProtocolPeer peer;
        TessanBridge bridge;
        QSignalSpy files(&bridge, &TessanBridge::projectFilesChangedOnGateway);
        QSignalSpy tree(&bridge, &TessanBridge::projectTreeChangedOnGateway);
        QSignalSpy saved(&bridge, &TessanBridge::projectSavedOnGateway);
        QSignalSpy workspaces(&bridge, &TessanBridge::workspacesChanged);
        bridge.configureGateway(QStringLiteral("http://127.0.0.1:%1").arg(peer.url().port()), QStringLiteral("tok"),
                                QStringLiteral("P"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), QStringList{"auth "}, 30000);
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")}});
        const QJsonObject notices[] = {
            {{"type", "projectTreeChanged"}, {"generation", 1}},
            {{"type", "projectTreeChanged"}, {"project", "P"}, {"updatedAt", "2026-12-30T08:00:00.000Z"}, {"savedBy", "eve"}},
            {{"type", "projectTreeChanged"}, {"project", "Q"}, {"updatedAt", "2026-12-30T08:00:01.000Z"}, {"savedBy", "eve"}},
            {{"type", "projectTreeChanged"}, {"project", "P"}, {"updatedAt", "2026-12-30T08:00:02.000Z"}, {"savedBy", "eve"},
             {"source", "sourceControl"}},
            {{"type", "workspacesChanged"}},
        };
        for (const QJsonObject &notice : notices)
            peer.send(notice);
        // The last, not of files: once it is in, so is every notice before it.
        QTRY_COMPARE_WITH_TIMEOUT(workspaces.size(), 1, 30000);
        QCOMPARE(files.size(), 4);
        QCOMPARE(tree.size(), 1);
        QCOMPARE(saved.size(), 0);
    }
};

TESSAN_TEST(TestBridgeSocket)

} // namespace bridgesocket
#include "TestBridgeSocket.moc"

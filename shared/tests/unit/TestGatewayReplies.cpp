#include "TestRegistry.h"

#include "ostrel/net/GatewayReplies.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace gatewayreplies {

using namespace ostrel::tessan;

// A loopback peer that reads the request and sends a canned answer, or nothing.
class TestGatewayReplies : public QObject
{
    Q_OBJECT

private slots:
    void endings_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("abortOnRequest");
        // Progress signals reach this thread up to the end, as they do late on a loaded host.
        QTest::addColumn<bool>("progressHeard");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent peer") << QByteArray() << 300 << false << false << QStringLiteral("timed out after 0.3 s");
        QTest::newRow("progress heard after Qt's clock started") << QByteArray() << 1000 << false << true
                                                                 << QStringLiteral("timed out after 1 s");
        // The ends of our own keep Qt's text (empty: the reply's errorString).
        QTest::newRow("aborted by us first") << QByteArray() << 60000 << true << false << QString();
        // Small enough to come in one read, so it is whole before any progress is heard.
        QTest::newRow("announced too large")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + QByteArray(64, 'x')) << 60000 << false
            << false << QString();
    }

    void endings()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, timeoutMs);
        QFETCH(bool, abortOnRequest);
        QFETCH(bool, progressHeard);
        QFETCH(QString, text);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(peer.serverPort())));
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = network.get(request);
        kestornet::capReply(reply, 16);
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                socket->readAll();
                if (abortOnRequest)
                    reply->abort();
                else if (!answer.isEmpty())
                    socket->write(answer);
            });
        });
        QTimer late;
        if (progressHeard) {
            connect(&late, &QTimer::timeout, reply, [reply] { emit reply->downloadProgress(0, -1); });
            late.start(20);
        }
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(reply->bytesAvailable(), 0);
        QCOMPARE(kestornet::replyErrorText(reply), text.isEmpty() ? reply->errorString() : text);
        QCOMPARE(kestornet::replyTimedOut(reply), !text.isEmpty());
        delete reply;
    }
};

UIKIT_TEST(TestGatewayReplies)

} // namespace gatewayreplies
#include "TestGatewayReplies.moc"

#include "TestRegistry.h"

#include "ostrel/net/GatewayReplies.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace ostrel::tessan;

// A loopback peer that reads the request and never answers.
class TestGatewayReplies : public QObject
{
    Q_OBJECT

private slots:
    void errorTexts_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("abortOnRequest");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent peer") << 300 << false << QStringLiteral("timed out after 0.3 s");
        // An abort of our own keeps Qt's text (empty: the reply's errorString).
        QTest::newRow("aborted by us first") << 60000 << true << QString();
    }

    void errorTexts()
    {
        QFETCH(int, timeoutMs);
        QFETCH(bool, abortOnRequest);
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
            });
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(kestornet::replyErrorText(reply), text.isEmpty() ? reply->errorString() : text);
        QCOMPARE(kestornet::replyTimedOut(reply), !text.isEmpty());
        delete reply;
    }
};

UIKIT_TEST(TestGatewayReplies)
#include "TestGatewayReplies.moc"

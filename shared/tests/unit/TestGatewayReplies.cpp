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
        // Header bytes sent one by one after the answer, which keep the transfer alive.
        QTest::addColumn<bool>("trickle");
        // 0: no abortAfter.
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent peer") << QByteArray() << 300 << false << false << false << 0
                                     << QStringLiteral("timed out after 0.3 s");
        QTest::newRow("progress heard after Qt's clock started")
            << QByteArray() << 1000 << false << true << false << 0 << QStringLiteral("timed out after 1 s");
        // The ends of our own keep Qt's text (empty: the reply's errorString).
        QTest::newRow("aborted by us first") << QByteArray() << 60000 << true << false << false << 0 << QString();
        // Small enough to come in one read, so it is whole before any progress is heard.
        QTest::newRow("announced too large")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + QByteArray(64, 'x')) << 60000 << false
            << false << false << 0 << QString();
        QTest::newRow("trickled past the deadline")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Pad: ") << 60000 << false << false << true << 300
            << QStringLiteral("the answer was not complete after 0.3 s");
        // Silent for over 90 % of the transfer time-out when the deadline ends it, still the deadline's
        // end. The deadline's timer is exact below 2 s; Qt's for the time-out may go off 5 % early.
        QTest::newRow("deadline just before the time-out")
            << QByteArray() << 2100 << false << false << false << 1900
            << QStringLiteral("the answer was not complete after 1.9 s");
    }

    void endings()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, timeoutMs);
        QFETCH(bool, abortOnRequest);
        QFETCH(bool, progressHeard);
        QFETCH(bool, trickle);
        QFETCH(int, deadlineMs);
        QFETCH(QString, text);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(peer.serverPort())));
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = network.get(request);
        kestornet::capReply(reply, 16);
        if (deadlineMs > 0)
            kestornet::abortAfter(reply, deadlineMs);
        QTimer trickling;
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                socket->readAll();
                if (abortOnRequest)
                    reply->abort();
                else if (!answer.isEmpty())
                    socket->write(answer);
                if (trickle && !trickling.isActive()) {
                    connect(&trickling, &QTimer::timeout, socket, [socket] { socket->write("a"); });
                    trickling.start(20);
                }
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
        QCOMPARE(kestornet::replyTimedOut(reply), !text.isEmpty() && deadlineMs == 0);
        QCOMPARE(kestornet::replyPastDeadline(reply), deadlineMs > 0);
        delete reply;
    }

    // A reply that ended before its deadline keeps its ending when the deadline passes.
    void endedBeforeTheDeadline_data()
    {
        QTest::addColumn<bool>("abortOnRequest");
        QTest::newRow("answered") << false;
        QTest::newRow("aborted by us") << true;
    }

    void endedBeforeTheDeadline()
    {
        QFETCH(bool, abortOnRequest);
        constexpr int kDeadlineMs = 300;
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(peer.serverPort()))));
        kestornet::abortAfter(reply, kDeadlineMs);
        // Started after the deadline's timer with the same interval, so it goes off after it.
        QTimer passed;
        passed.setSingleShot(true);
        passed.setTimerType(Qt::PreciseTimer);
        QSignalSpy deadlinePassed(&passed, &QTimer::timeout);
        passed.start(kDeadlineMs);
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                socket->readAll();
                if (abortOnRequest)
                    reply->abort();
                else
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY(!deadlinePassed.isEmpty() || deadlinePassed.wait(30000));
        QCOMPARE(reply->error(), abortOnRequest ? QNetworkReply::OperationCanceledError : QNetworkReply::NoError);
        QCOMPARE(kestornet::replyPastDeadline(reply), false);
        QCOMPARE(kestornet::replyErrorText(reply), reply->errorString());
        if (!abortOnRequest)
            QCOMPARE(reply->readAll(), QByteArray("ok"));
        delete reply;
    }
};

UIKIT_TEST(TestGatewayReplies)

} // namespace gatewayreplies
#include "TestGatewayReplies.moc"

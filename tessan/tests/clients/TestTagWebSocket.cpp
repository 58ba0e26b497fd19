#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"
#include "clients/GatewayFixture.h"
#include "clients/ProtocolPeer.h"
#include "clients/TagProject.h"

#include "clients/TagWebSocketClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

namespace tagwebsocket {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

// The Qt log lines written while it lives (from any thread), passed on to the handler before it.
class LogLines
{
public:
    // One instance at a time: a second one would store handle itself as the previous handler, and
    // handle would then call itself without end.
    LogLines() { s_previous = qInstallMessageHandler(&LogLines::handle); }
    ~LogLines()
    {
        // The old handler goes back first, and the lines are cleared after that, so the next
        // instance starts with an empty list.
        qInstallMessageHandler(s_previous);
        const QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    // The lines that contain the text anywhere, compared with regard to case. It returns a copy,
    // taken under the lock because other threads may be logging.
    QStringList containing(const QString &text) const
    {
        const QMutexLocker lock(&s_mutex);
        return s_lines.filter(text);
    }

private:
    // Static because Qt takes a plain function pointer as its handler; for the same reason the
    // state below is static.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            // The lock ends with this block, so threads that log at the same time do not wait for
            // the previous handler's output.
            const QMutexLocker lock(&s_mutex);
            s_lines << message;
        }
        // Passing the line on keeps Qt Test's own handler at work, which prints messages and
        // checks the expected ones.
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

// The gateway's update of tag "[D]a" to `value`.
QJsonObject tagUpdate(const QString &value)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("tagUpdate")}, {QStringLiteral("path"), QStringLiteral("[D]a")},
                       {QStringLiteral("value"), value}};
}

// Unlike a suite around one shared gateway, each slot makes its own peer and client, so counts of
// connections and messages start at zero and the slots do not depend on each other.
class TestTagWebSocket : public QObject
{
    Q_OBJECT
private slots:
    void subscriptionsFollowAuthOk()
    {
        ProtocolPeer peer;
        TagWebSocketClient client(peer.url(), QStringLiteral("secret-token"));
        // Added before the connection is up, so the client has to keep it until it may be sent.
        client.addSubscription(QStringLiteral("[D]a"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        // The first message is the sign-in and nothing else: the subscription waits for its
        // answer. The token travels in this message and not in the request's URL.
        QCOMPARE(peer.received[0], (QJsonObject{{QStringLiteral("type"), QStringLiteral("auth")},
                                                {QStringLiteral("token"), QStringLiteral("secret-token")}}));
        QVERIFY(!peer.lastRequestUrl.toString().contains(QStringLiteral("secret-token")));

        // Changes made while the answer is pending are kept and go out on "authOk".
        client.addSubscription(QStringLiteral("[D]b"));
        client.removeSubscription(QStringLiteral("[D]a"));
        client.subscribeAll({{QStringLiteral("s1"), QStringLiteral("[D]c"), {}}, {QStringLiteral("s2"), QStringLiteral("[D]d"), {}}});
        // A ping and its pong make a full round trip. Messages on one connection keep their order,
        // so anything the client had sent before the pong would have arrived by now.
        peer.ping();
        QTRY_COMPARE_WITH_TIMEOUT(peer.pongs, 1, 30000);
        QCOMPARE(peer.received.size(), 1);
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")}});
        // "[D]a" was removed before it was ever sent, so it does not appear at all. "[D]b" goes
        // out under its path, and the entries of subscribeAll under their ids s1 and s2.
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), (QStringList{"auth ", "subscribe [D]b", "subscribe s1", "subscribe s2"}), 30000);

        // A new list unsubscribes what it drops.
        client.subscribeAll({{QStringLiteral("s2"), QStringLiteral("[D]d"), {}}, {QStringLiteral(""), QStringLiteral("[D]x"), {}}});
        // mid(4) skips the four messages checked above. s1 is missing from the new list and is
        // unsubscribed; s2 is in both and is subscribed again; "[D]b", added singly, is left
        // alone.
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary().mid(4), (QStringList{"unsubscribe s1", "subscribe s2"}), 30000);
    }

    // Checks how tag updates and project notices become signals, and which notice leads to which
    // signal.
    void updatesAndNotices()
    {
        ProtocolPeer peer;
        TagWebSocketClient client(peer.url(), QString());
        QSignalSpy updates(&client, &TagWebSocketClient::tagUpdated);
        QSignalSpy tree(&client, &TagWebSocketClient::projectTreeChanged);
        client.addSubscription(QStringLiteral("[D]a"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), QStringList{"subscribe [D]a"}, 30000); // no token: no auth, at once
        // 0.10000000149011612 is what a single-precision 0.1 looks like once widened to double.
        // The client must give back 0.1; QCOMPARE's tolerance for doubles is far smaller than the
        // difference of about 1.5e-9.
        peer.send({{QStringLiteral("type"), QStringLiteral("tagUpdate")}, {QStringLiteral("id"), QStringLiteral("[D]a")},
                   {QStringLiteral("path"), QStringLiteral("[D]a")}, {QStringLiteral("value"), 0.10000000149011612},
                   {QStringLiteral("quality"), QStringLiteral("Good")},
                   {QStringLiteral("transformError"), QJsonObject{{QStringLiteral("step"), 2}, {QStringLiteral("message"), QStringLiteral("x")}}}});
        // A second update with text for a value, and without quality or transformError, to show
        // that those may be absent.
        peer.send({{QStringLiteral("type"), QStringLiteral("tagUpdate")}, {QStringLiteral("path"), QStringLiteral("[D]b")},
                   {QStringLiteral("value"), QStringLiteral("on")}});
        peer.send({{QStringLiteral("type"), QStringLiteral("projectTreeChanged")}, {QStringLiteral("generation"), 12}});
        QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 2, 30000);
        const TagUpdate first = updates[0][0].value<TagUpdate>();
        QCOMPARE(first.typedValue.toDouble(), 0.1);
        // A number arrives in typedValue and leaves the text field empty, while the text of the
        // second update arrives in value.
        QVERIFY(first.value.isEmpty());
        QCOMPARE(first.transformError->step, 2);
        const TagUpdate second = updates[1][0].value<TagUpdate>();
        QCOMPARE(second.value, QStringLiteral("on"));
        // transformError is an optional: set by the first update, and not carried over to the
        // second.
        QVERIFY(!second.transformError);
        QTRY_COMPARE_WITH_TIMEOUT(tree.count(), 1, 30000);
        QCOMPARE(tree[0][0].toULongLong(), 12ull);

        // Naming a project: a save, or a revision a restore stamped at someone's request.
        QSignalSpy saved(&client, &TagWebSocketClient::projectSaved);
        // The two notices differ in "source". Both name a project and so become projectSaved; the
        // signal's last argument is true just for the one from "sourceControl".
        peer.send({{QStringLiteral("type"), QStringLiteral("projectTreeChanged")}, {QStringLiteral("generation"), 13},
                   {QStringLiteral("project"), QStringLiteral("P")}, {QStringLiteral("updatedAt"), QStringLiteral("r1")},
                   {QStringLiteral("savedBy"), QStringLiteral("dev")}});
        peer.send({{QStringLiteral("type"), QStringLiteral("projectTreeChanged")}, {QStringLiteral("generation"), 14},
                   {QStringLiteral("project"), QStringLiteral("P")}, {QStringLiteral("updatedAt"), QStringLiteral("r2")},
                   {QStringLiteral("savedBy"), QStringLiteral("admin")}, {QStringLiteral("source"), QStringLiteral("sourceControl")}});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 30000);
        QCOMPARE(saved[0], (QVariantList{QStringLiteral("P"), QStringLiteral("r1"), QStringLiteral("dev"), false}));
        QCOMPARE(saved[1], (QVariantList{QStringLiteral("P"), QStringLiteral("r2"), QStringLiteral("admin"), true}));
        // Still 1, from the notice of generation 12: a notice that names a project does not emit
        // projectTreeChanged as well.
        QCOMPARE(tree.count(), 1);
    }

    // A message (up to 16 MB) is read on a worker; one read after its connection was lost is
    // of a session that is over, and is dropped.
    void messagesAreReadOffTheGuiThread()
    {
        ProtocolPeer peer;
        // In place before the client exists, so even the first message is stopped. Declared
        // earlier, it also outlives the client.
        WorkerStepHold reading("reading a tag message");
        TagWebSocketClient client(peer.url(), QString());
        QSignalSpy updates(&client, &TagWebSocketClient::tagUpdated);
        QSignalSpy lost(&client, &TagWebSocketClient::disconnected);
        client.addSubscription(QStringLiteral("[D]a"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), QStringList{"subscribe [D]a"}, 30000);
        peer.send(tagUpdate(QStringLiteral("held")));
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 30000);
        // The message has arrived and is waiting at the worker step, so no update may have been
        // told yet.
        QCOMPARE(updates.count(), 0);
        peer.drop();
        // wait() counts only signals emitted after it is called. That suffices here, as the client
        // learns of the drop from the event loop that wait() runs.
        QVERIFY(lost.wait(30000));
        // Lets the held message go now that its connection is gone, and stops holding the later
        // ones as well.
        reading.letAllGo();
        // Subscribed again on the next connection: only what comes there is told.
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        // Two in all: the subscription on the first connection, and the same one sent again on the
        // second.
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary().size(), 2, 30000);
        peer.send(tagUpdate(QStringLiteral("fresh")));
        // Exactly one update, and it is "fresh". Had "held" been told after all, it would have
        // been the first in the list.
        QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, 30000);
        QCOMPARE(updates[0][0].value<TagUpdate>().value, QStringLiteral("fresh"));
        // Both messages reached the worker step, so "held" was dropped after its connection was
        // lost and did not merely fail to arrive.
        QCOMPARE(reading.reached(), 2);
    }

    // A gateway that sends faster than its messages are read loses the connection rather than
    // piling them up; the next connection subscribes again and its values are told.
    void messagesPilingUpDropTheConnection()
    {
        ProtocolPeer peer;
        WorkerStepHold reading("reading a tag message");
        TagWebSocketClient client(peer.url(), QString());
        QSignalSpy updates(&client, &TagWebSocketClient::tagUpdated);
        QSignalSpy lost(&client, &TagWebSocketClient::disconnected);
        client.addSubscription(QStringLiteral("[D]a"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), QStringList{"subscribe [D]a"}, 30000);
        // Sends until the client gives up the connection. The bound of 5000 ends the loop if it
        // never does, and the check below then fails.
        for (int i = 0; i < 5000 && lost.isEmpty(); ++i) {
            peer.send(tagUpdate(QString::number(i)));
            // Events are run at i = 0, 256, 512 and so on, which lets the messages travel and the
            // disconnect be noticed, without a turn of the loop for each message.
            if (i % 256 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 30000);
        // With the worker held the whole time, none of the piled-up values can have been told.
        QCOMPARE(updates.count(), 0);
        reading.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.summary().size(), 2, 30000);
        peer.send(tagUpdate(QStringLiteral("fresh")));
        // Just the one sent on the new connection: the messages left over from the lost one are
        // not told once the worker goes on.
        QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, 30000);
        QCOMPARE(updates[0][0].value<TagUpdate>().value, QStringLiteral("fresh"));
    }

    // A refused token would be refused again on the next connection, so after the refusal and the
    // drop the client must stay disconnected.
    void refusedTokenStopsReconnecting()
    {
        ProtocolPeer peer;
        TagWebSocketClient client(peer.url(), QStringLiteral("old"));
        QSignalSpy failed(&client, &TagWebSocketClient::authFailed);
        QSignalSpy errors(&client, &TagWebSocketClient::errorOccurred);
        QSignalSpy refused(&client, &TagWebSocketClient::tokenRefused);
        QSignalSpy lost(&client, &TagWebSocketClient::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        // The refusal comes as two messages, "authFailed" and then an "error" with the reason
        // token_invalid. Waiting for the error signal, the later of the two, means that both have
        // been handled.
        peer.send({{QStringLiteral("type"), QStringLiteral("authFailed")}, {QStringLiteral("reason"), QStringLiteral("expired")}});
        peer.send({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("reason"), QStringLiteral("token_invalid")}});
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
        // Begun after the sign-in and refusal, so the captured lines are those written from the
        // drop onwards.
        LogLines log;
        peer.drop();
        // The client chooses on the drop itself: a next connection would begin with a wait, said in the log.
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 30000);
        QCOMPARE(log.containing(QStringLiteral("Reconnecting in")), QStringList());
        // One refusal is told once, even though two messages announced it.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(peer.connections, 1);
    }

    // What the gateway names goes into the log escaped: a name or a reason cannot write lines of its own.
    void namesTheGatewaySentAreLoggedOnOneLine()
    {
        ProtocolPeer peer;
        TagWebSocketClient client(peer.url(), QStringLiteral("t"));
        QSignalSpy ok(&client, &TagWebSocketClient::authSucceeded);
        QSignalSpy failed(&client, &TagWebSocketClient::authFailed);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        LogLines log;
        // The name contains a line break followed by text that looks like one of the client's own
        // log lines. Written unescaped, it would show up as a separate entry.
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")},
                   {QStringLiteral("username"), QStringLiteral("eve\n[TagWS] Kestor refused this session's token")}});
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 30000);
        peer.send({{QStringLiteral("type"), QStringLiteral("authFailed")}, {QStringLiteral("reason"), QStringLiteral("no\r\nyes")}});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        // In the expected text "\\n" is a backslash and the letter n, so the whole name stays on
        // the line that begins with "Authenticated as".
        QCOMPARE(log.containing(QStringLiteral("[TagWS] Authenticated as")),
                 QStringList{QStringLiteral("[TagWS] Authenticated as: eve\\n[TagWS] Kestor refused this session's token")});
        QCOMPARE(log.containing(QStringLiteral("[TagWS] Auth failed")), QStringList{QStringLiteral("[TagWS] Auth failed: no\\r\\nyes")});
        // Looks at all lines captured since the log began, not just the two above: none may
        // contain a raw line feed or carriage return.
        for (const QChar c : {QLatin1Char('\n'), QLatin1Char('\r')})
            QCOMPARE(log.containing(QString(c)), QStringList());
    }

    // A new token goes as a further "auth" on the connection, which keeps its subscriptions. Refused,
    // the client stops; a token after that starts it again at once. A token refused while a newer
    // one waits behind it is no refusal of the newer one: the next connection carries it.
    void aNewTokenSignsInAgainOnTheConnection()
    {
        // Builds the exact message expected for a token, so a comparison also fails on additional
        // members.
        const auto auth = [](const char *token) {
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("auth")}, {QStringLiteral("token"), QString::fromLatin1(token)}};
        };
        const QJsonObject ok{{QStringLiteral("type"), QStringLiteral("authOk")}};
        // Refuses a sign-in with the two messages used for that above, in the same order.
        const auto refuse = [](ProtocolPeer &peer) {
            peer.send({{QStringLiteral("type"), QStringLiteral("authFailed")}});
            peer.send({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("reason"), QStringLiteral("token_invalid")}});
        };
        {
            // The block ends this peer and client before the second half, which begins again with
            // its own counts.
            ProtocolPeer peer;
            TagWebSocketClient client(peer.url(), QStringLiteral("t1"));
            QSignalSpy refused(&client, &TagWebSocketClient::tokenRefused);
            QSignalSpy errors(&client, &TagWebSocketClient::errorOccurred);
            QSignalSpy signedIn(&client, &TagWebSocketClient::authSucceeded);
            client.addSubscription(QStringLiteral("[D]a"));
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
            peer.send(ok);
            QTRY_COMPARE_WITH_TIMEOUT(peer.summary(), (QStringList{"auth ", "subscribe [D]a"}), 30000);
            client.setToken(QStringLiteral("t2"));
            // The third message, after the first sign-in and the subscription: the new token goes
            // out on the open connection at once.
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, 30000);
            QCOMPARE(peer.received.last(), auth("t2"));
            peer.send(ok);
            QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 2, 30000);
            client.addSubscription(QStringLiteral("[D]b"));
            QTRY_COMPARE_WITH_TIMEOUT(peer.summary().last(), QStringLiteral("subscribe [D]b"), 30000);
            // The full list shows what did not happen: the second "authOk" did not cause "[D]a" to
            // be subscribed again.
            QCOMPARE(peer.summary(), (QStringList{"auth ", "subscribe [D]a", "auth ", "subscribe [D]b"}));
            QCOMPARE(peer.connections, 1);

            client.setToken(QStringLiteral("t3"));
            // Five so far: three sign-ins and two subscriptions. The last one, with t3, is the one
            // that gets refused.
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 5, 30000);
            refuse(peer);
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
            peer.drop();
            QCOMPARE(refused.count(), 1);
            QCOMPARE(peer.connections, 1);
            // A new token is what ends the stop after a refusal. It opens the second connection,
            // whose first message, the sixth in all, carries t4.
            client.setToken(QStringLiteral("t4"));
            QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 6, 30000);
            QCOMPARE(peer.received.last(), auth("t4"));
            peer.send(ok);
            // Six messages before plus the two subscriptions, which the client kept through the
            // refusal and the drop.
            QTRY_COMPARE_WITH_TIMEOUT(peer.summary().size(), 8, 30000);
            QStringList again = peer.summary().mid(6);
            // Sorted because the order in which the subscriptions are sent again is not what is
            // tested here.
            again.sort();
            QCOMPARE(again, (QStringList{"subscribe [D]a", "subscribe [D]b"}));
        }
        ProtocolPeer peer;
        TagWebSocketClient client(peer.url(), QStringLiteral("old"));
        QSignalSpy refused(&client, &TagWebSocketClient::tokenRefused);
        QSignalSpy errors(&client, &TagWebSocketClient::errorOccurred);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        // Set while "old" is still unanswered: the second sign-in goes out without waiting for the
        // first one's answer.
        client.setToken(QStringLiteral("new"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, 30000);
        QCOMPARE(peer.received.last(), auth("new"));
        // With two sign-ins open, the one refusal belongs to the older token.
        refuse(peer);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
        peer.drop();
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, 30000);
        QCOMPARE(peer.received.last(), auth("new"));
        // No tokenRefused, since the token in use was not refused. A listener would otherwise ask
        // for yet another token although "new" is still to be tried.
        QCOMPARE(refused.count(), 0);
    }

    // The gateway closes a connection right behind its refusal, often before the refusal is read:
    // read after the close, it still stops the client, and the next token starts it again.
    void aRefusalReadAfterItsConnectionClosedStillStops()
    {
        ProtocolPeer peer;
        WorkerStepHold reading("reading a tag message");
        TagWebSocketClient client(peer.url(), QStringLiteral("old"));
        QSignalSpy refused(&client, &TagWebSocketClient::tokenRefused);
        QSignalSpy lost(&client, &TagWebSocketClient::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        peer.send({{QStringLiteral("type"), QStringLiteral("authFailed")}});
        // The refusal has arrived but is held unread, so the connection can be closed ahead of its
        // reading.
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 30000);
        peer.drop();
        QVERIFY(lost.wait(30000));
        // The client knows of the lost connection but not yet of the refusal, so at this point
        // nothing has been told about the token.
        QCOMPARE(refused.count(), 0);
        reading.letAllGo();
        // A tag update from a lost connection is dropped, but a refusal has to count even then, or
        // the client would go on trying the same token.
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 30000);
        client.setToken(QStringLiteral("new"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        // Two sign-ins in all, one with each token: no connection in between was opened with
        // "old".
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, 30000);
        QCOMPARE(peer.received.last().value(QStringLiteral("token")).toString(), QStringLiteral("new"));
    }

    // A refusal of a token replaced since, read after its connection closed: the wait the close
    // began is cut short for a connection with the newer token, and the log says the wait taken.
    void aLateRefusalOfAReplacedTokenReconnectsAtOnce()
    {
        ProtocolPeer peer;
        WorkerStepHold reading("reading a tag message");
        TagWebSocketClient client(peer.url(), QStringLiteral("old"));
        QSignalSpy refused(&client, &TagWebSocketClient::tokenRefused);
        QSignalSpy lost(&client, &TagWebSocketClient::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        client.setToken(QStringLiteral("new"));
        // Both sign-ins are out before the refusal is sent, so it answers "old" while "new" is
        // already the client's current token.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, 30000);
        peer.send({{QStringLiteral("type"), QStringLiteral("authFailed")}});
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 30000);
        // Built from reconnectDelayMs(0), so the text follows the client's own delay. The function
        // counts attempts from 0, the log from 1.
        const QByteArray backOff = QByteArray("[TagWS] Disconnected from Kestor. Reconnecting in ") +
                                   QByteArray::number(TagWebSocketClient::reconnectDelayMs(0)) + " ms (attempt 1).";
        // The test fails if an announced message does not appear, so this doubles as a check. It
        // has to be announced before the drop that causes it.
        QTest::ignoreMessage(QtDebugMsg, backOff.constData());
        peer.drop();
        QVERIFY(lost.wait(30000));
        // Still "attempt 1": the wait is shortened to 0 ms, and the refusal of the replaced token
        // is not counted as a further attempt.
        QTest::ignoreMessage(QtDebugMsg, "[TagWS] Kestor refused a token replaced since. Reconnecting in 0 ms (attempt 1).");
        reading.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, 30000);
        QCOMPARE(peer.received.last().value(QStringLiteral("token")).toString(), QStringLiteral("new"));
        // The caller hears nothing of the refusal, because it did not concern the token now in
        // use.
        QCOMPARE(refused.count(), 0);
    }

    // A gateway that takes the connection and never answers the sign-in: the client drops it and tries again.
    void anUnansweredSignInIsTriedAgain()
    {
        ProtocolPeer peer;
        TagWebSocketClient client(peer.url(), QStringLiteral("tok"));
        QSignalSpy lost(&client, &TagWebSocketClient::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 30000);
        // The peer stays silent and the client must end the connection itself. The wait is the
        // client's own limit plus 30 s for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, TagWebSocketClient::kAuthAnswerMs + 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, 30000);
        // One sign-in for each connection: the client did not repeat it on the first while it was
        // waiting.
        QCOMPARE(peer.summary(), (QStringList{"auth ", "auth "}));
        // Answered, the session stays.
        peer.send({{QStringLiteral("type"), QStringLiteral("authOk")}});
        QTRY_VERIFY_WITH_TIMEOUT(client.isAuthenticated(), 30000);
    }

    // Against the real gateway: live values, and live again after a restart.
    void liveValuesSurviveARestart()
    {
        // A gateway of its own, since it is stopped and started again below.
        GatewayFixture gateway(tagProject());
        QVERIFY(gateway.start());
        TagWebSocketClient client(socketUrl(gateway.baseUrl()), gateway.token());
        QSignalSpy authed(&client, &TagWebSocketClient::authSucceeded);
        QSignalSpy updates(&client, &TagWebSocketClient::tagUpdated);
        // Subscribed under the id "speed", and the updates come back with that id, not with the
        // path.
        client.subscribeAll({{QStringLiteral("speed"), QStringLiteral("[DEFAULT]Line/Speed"), {}}});
        QTRY_COMPARE_WITH_TIMEOUT(authed.count(), 1, 30000);
        // A value comes without any write, just from subscribing. This wait also makes sure that
        // updates.last() below has an element to return.
        QTRY_VERIFY_WITH_TIMEOUT(!updates.isEmpty(), 30000);
        QCOMPARE(updates.last()[0].value<TagUpdate>().id, QStringLiteral("speed"));

        // Evaluated anew at each try of the waits below. It looks at the last update and not at a
        // count, since any number of updates may come in between.
        const auto lastValue = [&updates] { return updates.last()[0].value<TagUpdate>().typedValue.toDouble(); };
        // The tag path is percent-encoded into a single URL segment: %5B and %5D are the brackets,
        // and %2F is the slash, which would otherwise split the path.
        QCOMPARE(gateway.call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DLine%2FSpeed"),
                              {{QStringLiteral("value"), 42.5}}).status,
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(lastValue(), 42.5, 30000);

        gateway.stop();
        QVERIFY(gateway.start());
        // A second sign-in, made by the client itself after the restart; the test does nothing to
        // reconnect it.
        QTRY_COMPARE_WITH_TIMEOUT(authed.count(), 2, 30000);
        QCOMPARE(gateway.call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DLine%2FSpeed"),
                              {{QStringLiteral("value"), 17.0}}).status,
                 200);
        // 17.0 differs from the 42.5 before the restart, so a value left over from then cannot
        // pass. The subscription was therefore renewed too.
        QTRY_COMPARE_WITH_TIMEOUT(lastValue(), 17.0, 30000);
        client.close();
    }
};

// The generated .moc code names tagwebsocket::TestTagWebSocket in full, so its include comes after
// the class and outside the namespace.
TESSAN_TEST(TestTagWebSocket)

} // namespace tagwebsocket
#include "TestTagWebSocket.moc"

// The agent and tool client against a loopback HTTP peer: what it sends for each
// method, how it reads answers and failures, the 401 signal, the token change, and
// route names that stay one segment.
#include "ShellTests.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"

#include "ondira/AgentClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace agentclient {

using namespace ostrel::tessan::ondira;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;
using ostrel::test::FixtureRequest;

namespace {

// The first header of that name decides, with names compared without regard to case and the value
// trimmed, which also takes off the line's "\r". A null value asks for the opposite: with
// QByteArray() the check passes when the header is absent, as a GET's content-type must be.
bool headerIs(const QByteArray &head, const QByteArray &name, const QByteArray &value)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // A colon past the first place is needed, so a request line such as "GET /api/ai/agents
        // HTTP/1.1" is passed over. Only the first colon splits the line, which leaves one inside
        // a value alone.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed() == value;
    }
    return value.isNull();
}

// Turns the client's callback into a return value. The wait runs the event loop, so the loopback
// peer living on this same thread can answer meanwhile; no answer within 20 seconds gives nullopt,
// which the callers' QVERIFY turns into a failure.
std::optional<AgentReply> send(AgentClient &client, const QString &method, const QString &path,
                               const QJsonObject &body = {})
{
    std::optional<AgentReply> reply;
    client.request(method, path, body, [&reply](AgentReply r) { reply = std::move(r); });
    if (!QTest::qWaitFor([&] { return reply.has_value(); }, 20000))
        return std::nullopt;
    return reply;
}

} // namespace

// Each test sets `next`, sends through a client of its own and then looks at the reply, at what
// `peer` has recorded, or at both. The tests whose answer depends on the token run a gateway of
// their own instead.
class TestAgentClient : public QObject
{
    Q_OBJECT

    FixtureReply next;
    // Its handler reads `next` through `this`; declared after it, the server is destroyed before
    // the reply it hands out.
    std::unique_ptr<FixtureHttpServer> peer;

private slots:
    // Qt Test runs this before each test function and each data row, so no row sees the requests
    // or the answer settings of the one before.
    void init()
    {
        next = FixtureReply{};
        // `next` is read when a request comes in, not here: a test may change it after this, but
        // must do so before it sends.
        peer = std::make_unique<FixtureHttpServer>([this](const FixtureRequest &) { return next; });
    }

    void methodsAndBodies_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("GET sends no body") << "GET" << QByteArray("GET") << false;
        QTest::newRow("DELETE sends no body") << "DELETE" << QByteArray("DELETE") << false;
        QTest::newRow("PUT") << "PUT" << QByteArray("PUT") << true;
        QTest::newRow("POST") << "POST" << QByteArray("POST") << true;
        // Method names are matched by case: "put" is not taken for PUT and goes out as a POST,
        // body included.
        QTest::newRow("lower-case put is a POST") << "put" << QByteArray("POST") << true;
    }

    void methodsAndBodies()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, sent);
        QFETCH(bool, withBody);
        AgentClient client(peer->baseUrl(), QStringLiteral("tok"));
        // Every row hands over the same body, so the GET and DELETE rows show that the client
        // drops it rather than that none was given.
        QVERIFY(send(client, method, QStringLiteral("/api/ai/agents"), {{QStringLiteral("a"), 1}}));
        const FixtureRequest &seen = peer->seen.last();
        QCOMPARE(seen.method, sent);
        QCOMPARE(seen.target, QByteArray("/api/ai/agents"));
        QVERIFY(headerIs(seen.head, "authorization", "Bearer tok"));
        QCOMPARE(seen.body, withBody ? QByteArray(R"({"a":1})") : QByteArray());
        // For a row without a body the null value demands that no content-type header was sent at
        // all.
        QVERIFY(headerIs(seen.head, "content-type", withBody ? QByteArray("application/json") : QByteArray()));
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<int>("readStatus");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("messageFromNetwork");
        QTest::newRow("json error body") << 404 << QByteArray(R"({"error":"NOT_FOUND","message":"No agent."})") << false
                                         << 404 << "NOT_FOUND" << false;
        // A body that is no JSON keeps its HTTP status but gives an empty error code. None of the
        // page's text may turn up as the message either, since the JSON read from it holds none to
        // compare with.
        QTest::newRow("html error page") << 500 << QByteArray("<html>boom</html>") << false << 500 << "" << false;
        // A body cut off after its status line is no answer: status 0, the network's words.
        QTest::newRow("cut short") << 200 << QByteArray(R"({"message":"partial")") << true << 0 << "" << true;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cutShort);
        next.status = status;
        next.body = body;
        next.cutShort = cutShort;
        AgentClient client(peer->baseUrl(), QStringLiteral("tok"));
        const std::optional<AgentReply> reply = send(client, QStringLiteral("GET"), QStringLiteral("/api/ai/agents"));
        QVERIFY(reply);
        // QTEST compares with the column of that name in the current row: the cut-short row sends
        // 200 and must be read as 0.
        QTEST(reply->status, "readStatus");
        QTEST(reply->error, "error");
        QFETCH(bool, messageFromNetwork);
        if (messageFromNetwork) {
            QVERIFY(!reply->message.isEmpty());
            // What did arrive of the body already held a message; taking it over would show half
            // an answer as a whole one.
            QVERIFY(reply->message != QLatin1String("partial"));
        } else {
            // Where the JSON has no message, value() is undefined and its toString() empty, so the
            // reply's message must be empty as well.
            QCOMPARE(reply->message, reply->json.value(QStringLiteral("message")).toString());
        }
    }

    // The gateway's message goes into a status line or a form's error line as it is: cut to what one shows.
    void messagesAreCutAsALineShowsThem_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("long line") << QString(100000, QLatin1Char('m'));
        // 20000 characters on 5000 short lines: no line is long here, so only a limit on the
        // number of lines or on the whole text can cut it. The row above is the reverse, one line
        // of 100000.
        QTest::newRow("many lines") << QStringLiteral("why\n").repeated(5000);
    }
    void messagesAreCutAsALineShowsThem()
    {
        QFETCH(QString, message);
        next.status = 400;
        next.body = QJsonDocument(QJsonObject{{"error", "BAD"}, {"message", message}}).toJson(QJsonDocument::Compact);
        AgentClient client(peer->baseUrl(), QStringLiteral("tok"));
        const std::optional<AgentReply> reply = send(client, QStringLiteral("GET"), QStringLiteral("/api/ai/agents"));
        QVERIFY(reply);
        // The cut keeps the beginning of the message. Only its first 20 characters are held
        // against the original, because the end may carry the mark of the cut.
        QVERIFY(message.startsWith(reply->message.left(20)));
        VERIFY_SHOWN_CUT(reply->message, 21, 501);
    }

    void unreachableGatewayIsStatusZero()
    {
        // The address has to be taken while the server still exists; after the reset nothing
        // listens on that port, and the request ends without any HTTP answer.
        const QString gone = peer->baseUrl();
        peer.reset();
        AgentClient client(gone, QStringLiteral("tok"));
        const std::optional<AgentReply> reply = send(client, QStringLiteral("GET"), QStringLiteral("/api/ai/agents"));
        QVERIFY(reply);
        QCOMPARE(reply->status, 0);
        QVERIFY(!reply->message.isEmpty());
    }

    void refusedTokenSignalsAndStillAnswers()
    {
        next.status = 401;
        next.body = R"({"error":"UNAUTHORIZED","message":"Sign in again."})";
        AgentClient client(peer->baseUrl(), QStringLiteral("old"));
        // The spy has to be connected before the request goes out, as it counts only the signals
        // sent from then on.
        QSignalSpy expired(&client, &AgentClient::authExpired);
        const std::optional<AgentReply> reply = send(client, QStringLiteral("GET"), QStringLiteral("/api/ai/agents"));
        QVERIFY(reply);
        QCOMPARE(reply->status, 401);
        QCOMPARE(reply->message, QStringLiteral("Sign in again."));
        QCOMPARE(expired.count(), 1);
        // Without a callback the request still goes, and the refusal is still told.
        client.request(QStringLiteral("GET"), QStringLiteral("/api/ai/agents"), {}, {});
        // With no callback there is no reply to wait for, so the second signal is the only sign
        // that this request was answered. Waiting for it also makes sure that the next request
        // recorded is the one with the new token.
        QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 2, 30000);

        next = FixtureReply{};
        // The same client goes on with the new token; the header check below would still find
        // "Bearer old" if the token were fixed at construction.
        client.setToken(QStringLiteral("new"));
        QVERIFY(send(client, QStringLiteral("GET"), QStringLiteral("/api/ai/agents")));
        QVERIFY(headerIs(peer->seen.last().head, "authorization", "Bearer new"));
    }

    // A list asked with the last user's token and answered after the new user's ask is not shown,
    // nor its refusal told: it would show that user's list, or bring the sign-in prompt back.
    // Nor is it read and thrown away: the earlier ask is stopped.
    void anEarlierAskOfAListIsStopped()
    {
        // The answer depends on the token, so the status alone tells which of the two asks was
        // answered: 401 for the old one, 200 for the new.
        FixtureHttpServer gateway([](const FixtureRequest &request) {
            FixtureReply reply;
            if (headerIs(request.head, "authorization", "Bearer old")) {
                reply.status = 401;
                reply.held = true;
            } else {
                reply.body = R"({"agents":[{"name":"Shift report"}]})";
            }
            return reply;
        });
        AgentClient client(gateway.baseUrl(), QStringLiteral("old"));
        QSignalSpy expired(&client, &AgentClient::authExpired);
        QList<int> answered;
        client.requestLatest(QStringLiteral("/api/ai/agents"), [&answered](AgentReply r) { answered << r.status; });
        // The first ask must have reached the gateway before the second is made. Otherwise it
        // could be stopped before it was sent, and there would be no held connection to see
        // closed.
        QTRY_COMPARE_WITH_TIMEOUT(gateway.seen.size(), 1, 20000);
        client.setToken(QStringLiteral("new"));
        client.requestLatest(QStringLiteral("/api/ai/agents"), [&answered](AgentReply r) { answered << r.status; });
        // The whole list is compared: had the first ask called back too, it would hold a 401
        // beside the 200.
        QTRY_COMPARE_WITH_TIMEOUT(answered, QList<int>{200}, 20000);
        // The client closed the earlier ask's connection: there is nothing left to answer.
        QTRY_COMPARE_WITH_TIMEOUT(gateway.heldOpen(), 0, 20000);
        QCOMPARE(gateway.releaseHeld(), 0);
        QCOMPARE(gateway.seen.size(), 2);
        QCOMPARE(answered, QList<int>{200});
        QCOMPARE(expired.count(), 0);
        // The same list asked plainly is answered as ever.
        QCOMPARE(send(client, QStringLiteral("GET"), QStringLiteral("/api/ai/agents"))->status, 200);
    }

    // An earlier answer that had already come and is still being read when the list is asked again
    // is dropped as well.
    void anAnswerToAnEarlierAskOfAListIsDropped()
    {
        FixtureHttpServer gateway([](const FixtureRequest &request) {
            FixtureReply reply;
            if (headerIs(request.head, "authorization", "Bearer old"))
                reply.status = 401;
            else
                reply.body = R"({"agents":[{"name":"Shift report"}]})";
            return reply;
        });
        ostrel::tessan::WorkerStepHold reading("reading an agent answer");
        AgentClient client(gateway.baseUrl(), QStringLiteral("old"));
        QSignalSpy expired(&client, &AgentClient::authExpired);
        QList<int> answered;
        client.requestLatest(QStringLiteral("/api/ai/agents"), [&answered](AgentReply r) { answered << r.status; });
        // By now the 401 has arrived and its reading is held on the worker, so stopping the
        // connection can no longer keep it back. The second ask is made only in this state.
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 20000);
        client.setToken(QStringLiteral("new"));
        client.requestLatest(QStringLiteral("/api/ai/agents"), [&answered](AgentReply r) { answered << r.status; });
        reading.letAllGo();
        // If the first answer were let through ahead of the second, the list would become {401,
        // 200} and never equal {200}, so the wait would fail.
        QTRY_COMPARE_WITH_TIMEOUT(answered, QList<int>{200}, 20000);
        QCOMPARE(expired.count(), 0);
    }

    // An answer (an agent list, a run's log) can run to megabytes: it is read on a worker, and
    // the callback runs once it is.
    void answersAreReadOffTheGuiThread()
    {
        next.body = R"({"agents":[{"name":"Shift report"}]})";
        ostrel::tessan::WorkerStepHold reading("reading an agent answer");
        AgentClient client(peer->baseUrl(), QStringLiteral("tok"));
        std::optional<AgentReply> reply;
        client.request(QStringLiteral("GET"), QStringLiteral("/api/ai/agents"), {}, [&reply](AgentReply r) { reply = std::move(r); });
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 20000);
        // The wait above kept this thread's event loop running while the reading was held, and
        // still no reply was given: the callback waits for the reading to end.
        QVERIFY(!reply);
        reading.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 20000);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json.value(QStringLiteral("agents")).toArray().at(0).toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Shift report"));
    }

    void deletedClientNeverCallsBack()
    {
        next.silent = true;
        bool called = false;
        auto client = std::make_unique<AgentClient>(peer->baseUrl(), QStringLiteral("tok"));
        client->request(QStringLiteral("GET"), QStringLiteral("/api/ai/agents"), {}, [&called](AgentReply) { called = true; });
        // The request must be under way when the client is deleted, and the silent peer leaves it
        // unanswered.
        QTRY_COMPARE_WITH_TIMEOUT(peer->seen.size(), 1, 30000);
        // The client goes first, then the peer, whose end closes the connection. The events this
        // leaves behind are then run, so that a late callback would show in `called`.
        client.reset();
        peer.reset();
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void routeNamesStayOneSegment_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/api/ai/agents/%1/run" << QStringList{"triage"} << "/api/ai/agents/triage/run";
        QTest::newRow("slash, query and fragment")
            << "/api/ai/agents/%1" << QStringList{"a/b?c#d"} << "/api/ai/agents/a%2Fb%3Fc%23d";
        // The name "%1 x" becomes "%251%20x": its percent is encoded as %25 and the space as %20.
        // The "%1" inside a name is thus not filled in again as a place of the pattern.
        QTest::newRow("a percent is never a mark")
            << "/api/ai/tools/%1/test" << QStringList{"%1 x"} << "/api/ai/tools/%251%20x/test";
    }

    void routeNamesStayOneSegment()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        QTEST(agentRoute(pattern, names), "path");
    }

    void encodedNameReachesThePeerAsOneSegment()
    {
        AgentClient client(peer->baseUrl(), QStringLiteral("tok"));
        // With its slashes left bare, this name would resolve from /api/ai/agents/x/../../config
        // to /api/ai/config, another route. The peer compares the target as received, so encoding
        // undone on the way out would show.
        QVERIFY(send(client, QStringLiteral("PUT"), agentRoute(QStringLiteral("/api/ai/agents/%1"), {"x/../../config"})));
        QCOMPARE(peer->seen.last().target, QByteArray("/api/ai/agents/x%2F..%2F..%2Fconfig"));
    }
};

TESSAN_TEST(TestAgentClient)

} // namespace agentclient
#include "TestAgentClient.moc"

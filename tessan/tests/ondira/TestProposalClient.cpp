// The proposal client against the real gateway: its answers are read on workers, never on the
// GUI thread, and a decision's answer never waits behind a list being read.
#include "HeldThreadPool.h"
#include "TessanTestRegistry.h"
#include "clients/GatewayFixture.h"
#include "clients/MuteGateway.h"
#include "proposals/KestorProposalClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace proposalclient {

using namespace ostrel::tessan;
using namespace ostrel::tessan::proposals;
using ostrel::tessan::test::GatewayFixture;

namespace {

// An upper bound only: the waits that use it end as soon as their condition holds.
constexpr int kWaitMs = 20000;

// What a call's `done` was given: whether it went through, and the gateway's status or message.
struct Outcome {
    bool ok = false;
    // Stays 0 for a list or a detail, whose callbacks carry no status, and for a decision that got
    // no HTTP answer.
    int status = 0;
    QString message;
};

using Call = std::function<void(KestorProposalClient &, std::optional<Outcome> &)>;

} // namespace

class TestProposalClient : public QObject
{
    Q_OBJECT

private slots:
    // If the gateway does not start, QtTest skips the test functions instead of letting each one
    // run into its time-out.
    void initTestCase() { QVERIFY(gateway.start()); }

    void answersAreReadOffTheGuiThread_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::newRow("list") << QByteArray("GET") << Call([](KestorProposalClient &client, std::optional<Outcome> &seen) {
            client.list(QString(), [&seen](bool ok, const ListResult &, const QString &message) { seen = Outcome{ok, 0, message}; });
        }) << true << 0;
        // The id names no proposal the gateway has, so this row covers a refused read: ok is false
        // and a message must come with it.
        QTest::newRow("detail") << QByteArray("GET") << Call([](KestorProposalClient &client, std::optional<Outcome> &seen) {
            client.get(987654, [&seen](bool ok, const Detail &, const QString &message) { seen = Outcome{ok, 0, message}; });
        }) << false << 0;
        // A Reply has no ok flag, so the row stores false itself and the 404 is what shows that
        // the gateway's answer was read.
        QTest::newRow("decision") << QByteArray("POST") << Call([](KestorProposalClient &client, std::optional<Outcome> &seen) {
            client.reject(987654, QString(), [&seen](const Reply &reply) { seen = Outcome{false, reply.httpStatus, reply.message}; });
        }) << false << 404;
    }

    void answersAreReadOffTheGuiThread()
    {
        QFETCH(QByteArray, verb);
        QFETCH(Call, call);
        QFETCH(bool, ok);
        QFETCH(int, status);
        KestorProposalClient client(gateway.baseUrl(), gateway.token());
        bool answered = false;
        // Counts the answer's arrival on the network side, which does not depend on any worker
        // having read it.
        connect(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished, this,
                [&answered](QNetworkReply *) { answered = true; });
        PoolHold readers(KestorProposalClient::replyQueueFor(verb));
        // Held before the call goes out; otherwise a worker could deliver the outcome before the
        // check that nothing was seen yet.
        readers.hold();
        std::optional<Outcome> seen;
        call(client, seen);
        // The answer is in, and what it says waits for its worker.
        QTRY_VERIFY_WITH_TIMEOUT(answered, kWaitMs);
        // One more turn of the event loop gives an outcome that did not need the held worker its
        // chance to show up.
        QCoreApplication::processEvents();
        QVERIFY(!seen);
        readers.release();
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), kWaitMs);
        QCOMPARE(seen->ok, ok);
        QCOMPARE(seen->status, status);
        // A message comes exactly with a failure: empty for the list row, filled for the other
        // two.
        QCOMPARE(seen->message.isEmpty(), ok);
    }

    void aDecisionNeverWaitsBehindAList()
    {
        KestorProposalClient client(gateway.baseUrl(), gateway.token());
        int answered = 0;
        connect(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished, this,
                [&answered](QNetworkReply *) { ++answered; });
        // Only the queue for GET is held, so the decision, a POST, can be read if it has a queue
        // of its own.
        PoolHold reads(KestorProposalClient::replyQueueFor("GET"));
        reads.hold();
        QStringList handled;
        client.list(QString(), [&handled](bool ok, const ListResult &, const QString &message) {
            // On failure this returns from the callback only; "list" is then never added, and the
            // last comparison fails too.
            QVERIFY2(ok, qPrintable(message));
            handled << QStringLiteral("list");
        });
        // The list's answer must be in before the decision is sent, so that it is already waiting
        // for its reader when the decision's answer comes.
        QTRY_COMPARE_WITH_TIMEOUT(answered, 1, kWaitMs);
        client.reject(987654, QString(), [&handled](const Reply &) { handled << QStringLiteral("decision"); });
        // The whole list is compared, so a list handled first would leave this waiting until it
        // fails.
        QTRY_COMPARE_WITH_TIMEOUT(handled, QStringList{QStringLiteral("decision")}, kWaitMs);
        reads.release();
        QTRY_COMPARE_WITH_TIMEOUT(handled, (QStringList{QStringLiteral("decision"), QStringLiteral("list")}), kWaitMs);
    }

    // A gateway that takes the request and never answers: a list and a decision each end by their
    // time-out, and the closed reply is not read.
    void aRequestThatTimesOutIsNotRead()
    {
        // Set before any request, because it fails the test only for matching warnings logged from
        // here on.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        ostrel::tessan::test::MuteGateway mute;
        QVERIFY(mute.listen());
        KestorProposalClient client(mute.baseUrl(), QStringLiteral("tok"));
        std::optional<Outcome> listed;
        std::optional<Outcome> decided;
        client.list(QString(), [&listed](bool ok, const ListResult &, const QString &message) { listed = Outcome{ok, 0, message}; });
        client.reject(987654, QString(), [&decided](const Reply &reply) { decided = Outcome{false, reply.httpStatus, reply.message}; });
        // Longer than kWaitMs, since both calls end only by the client's own time-out; they are
        // out together, so the two waits overlap.
        QVERIFY(QTest::qWaitFor([&] { return listed && decided; }, 90000));
        QVERIFY(!listed->ok);
        QCOMPARE(listed->message, QStringLiteral("Could not reach the gateway."));
        // No HTTP answer ever came, so there is no status to report.
        QCOMPARE(decided->status, 0);
        QCOMPARE(decided->message, QStringLiteral("Could not reach the gateway."));
    }

private:
    GatewayFixture gateway;
};

TESSAN_TEST(TestProposalClient)

} // namespace proposalclient
#include "TestProposalClient.moc"

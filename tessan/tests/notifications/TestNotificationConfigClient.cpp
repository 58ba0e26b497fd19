// The notification settings client against a loopback HTTP peer: the request it
// sends, how each kind of answer reads, the 401 signal, and a client that is gone
// before its answer.
#include "ShellTests.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "notifications/NotificationConfigClient.h"
#include "model/OffThread.h"

#include <QJsonDocument>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <optional>

namespace notificationconfigclient {

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;
using ostrel::test::FixtureRequest;

namespace {

// Holds the three callback arguments, so a test can look at them once the request is over.
struct Outcome {
    bool ok = false;
    QJsonDocument document;
    QString error;
};

// Starts a request through the given call and runs the event loop until its callback has fired,
// for at most 20 seconds; no value means no answer came. Passing the callback into the call lets
// one helper serve loads and saves. A second callback would overwrite the first outcome unseen, so
// tests that care about that count the calls themselves.
std::optional<Outcome> waitFor(const std::function<void(NotificationConfigClient::Callback)> &call)
{
    std::optional<Outcome> out;
    call([&out](bool ok, const QJsonDocument &document, const QString &error) { out = Outcome{ok, document, error}; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 20000))
        return std::nullopt;
    return out;
}

// Header names ignore case, so the line is lowered before it is compared, but the value is cut
// from the original. "authorization:" is 14 characters long. Trimming also drops the carriage
// return that splitting at line feeds leaves, and turns "Bearer " with an empty token into
// "Bearer". A request without the header gives "(none)", distinct from an empty value.
QByteArray authorizationOf(const FixtureRequest &request)
{
    for (const QByteArray &line : request.head.split('\n'))
        if (line.toLower().startsWith("authorization:"))
            return line.mid(14).trimmed();
    return "(none)";
}

} // namespace

class TestNotificationConfigClient : public QObject
{
    Q_OBJECT

    FixtureReply next;
    // The handler captures this and returns next as it stands when a request comes in, so a test
    // sets next before it sends and can change it between two requests.
    std::unique_ptr<FixtureHttpServer> peer;

private slots:
    // Qt Test calls init before each test function and each data row, so no reply and no list of
    // seen requests carries over.
    void init()
    {
        next = FixtureReply{};
        peer = std::make_unique<FixtureHttpServer>([this](const FixtureRequest &) { return next; });
    }

    void theRequestAsSent()
    {
        next.body = R"({"notification":{}})";
        // An empty token still goes as a bearer; a base ending in "/" is used as it is.
        NotificationConfigClient client(peer->baseUrl() + QStringLiteral("/"), QString());
        // The client puts its path, slash included, behind the base, which is why the target seen
        // below starts with two slashes.
        QVERIFY(waitFor([&](auto done) { client.fetchConfig(done); }));
        QCOMPARE(peer->seen.last().method, QByteArray("GET"));
        QCOMPARE(peer->seen.last().target, QByteArray("//api/config/notifications"));
        QCOMPARE(authorizationOf(peer->seen.last()), QByteArray("Bearer"));
        NotificationConfigClient saving(peer->baseUrl(), QStringLiteral("tok"));
        // The caller hands over the bare section; the client wraps it in a "notification" object
        // before sending, as the body compared below shows.
        QVERIFY(waitFor([&](auto done) { saving.saveConfig(QJsonDocument(QJsonObject{{"enabled", true}}), done); }));
        QCOMPARE(peer->seen.last().method, QByteArray("PUT"));
        QCOMPARE(peer->seen.last().body, QByteArray(R"({"notification":{"enabled":true}})"));
        QCOMPARE(authorizationOf(peer->seen.last()), QByteArray("Bearer tok"));
    }

    // The last column tells whether lastBody() still holds the answer after a load. That is so
    // only for the refused one, not for a 200 the client could not use.
    void loads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keptBody");
        QTest::newRow("section") << 200 << QByteArray(R"({"notification":{"enabled":true}})") << true << "" << false;
        // Read as empty, a section that is no object would be saved back over the gateway's.
        for (const char *odd : {"1", "null", "[]", "\"x\""})
            QTest::addRow("section %s", odd) << 200 << QByteArray(R"({"notification":)") + odd + "}" << false
                                             << "Unexpected response (no 'notification' object)" << false;
        QTest::newRow("no section") << 200 << QByteArray("{}") << false
                                    << "Unexpected response (no 'notification' object)" << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false
                                  << "Unexpected response (no 'notification' object)" << false;
        // The star accepts any text that is not empty, as the wording of a refused load is not
        // fixed here.
        QTest::newRow("refused") << 403 << QByteArray(R"({"error":"Forbidden"})") << false << "*" << true;
    }

    void loads()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(bool, keptBody);
        next.status = status;
        next.body = body;
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
        const std::optional<Outcome> out = waitFor([&](auto done) { client.fetchConfig(done); });
        QVERIFY(out);
        QCOMPARE(out->ok, ok);
        if (error == QLatin1String("*"))
            QVERIFY(!out->error.isEmpty());
        else
            QCOMPARE(out->error, error);
        // The document is null exactly when the load failed, so a caller cannot mistake a failed
        // load for an empty section.
        QCOMPARE(out->document.isNull(), !ok);
        QCOMPARE(client.lastBody(), keptBody ? body : QByteArray());
    }

    void saves_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("warnings");
        QTest::newRow("saved with warnings")
            << 200 << QByteArray(R"({"notification":{"enabled":true},"warnings":[{"path":"p","message":"m"}]})") << true
            << "" << 1;
        // For a save, a 200 alone is no success: the answer must carry the section as an object,
        // so an empty body fails like a missing section.
        QTest::newRow("empty body") << 200 << QByteArray() << false << "Unexpected response (no 'notification' object)" << 0;
        QTest::newRow("no section") << 200 << QByteArray(R"({"warnings":[]})") << false
                                    << "Unexpected response (no 'notification' object)" << 0;
        QTest::newRow("section not an object") << 200 << QByteArray(R"({"notification":[1]})") << false
                                               << "Unexpected response (no 'notification' object)" << 0;
        // The gateway's own "error" text is shown, without the blanks around it.
        QTest::newRow("refused, error trimmed") << 400 << QByteArray(R"({"error":"  Invalid notification configuration "})")
                                                << false << "Invalid notification configuration" << 0;
        // A body that is not JSON has no "error" to show, so the message falls back to the status
        // code.
        QTest::newRow("plain text failure") << 500 << QByteArray("boom") << false << "Save failed (500)" << 0;
    }

    void saves()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, warnings);
        next.status = status;
        next.body = body;
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
        // The spy has to be in place before the request. None of the statuses in these rows, 200,
        // 400 and 500, may raise the signal.
        QSignalSpy expired(&client, &NotificationConfigClient::authExpired);
        const std::optional<Outcome> out = waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); });
        QVERIFY(out);
        QCOMPARE(out->ok, ok);
        QCOMPARE(out->error, error);
        QCOMPARE(client.warnings().size(), warnings);
        // After a save the raw body is kept whatever the outcome, whereas a load keeps it only
        // when refused.
        QCOMPARE(client.lastBody(), body);
        QCOMPARE(expired.count(), 0);
    }

    // A refusal's "errors" come read off the GUI thread, as the status line shows them: the
    // editor does not parse the body (up to 8 MB) again.
    void aRefusalsErrorsComeRead()
    {
        next.status = 400;
        // The array is left open here and closed after the loop. It starts with the same two
        // errors as the short body, so both must begin with the same detail. At 63 bytes each, the
        // 100000 added entries come to about 6.3 MB, under the 8 MB named above.
        QByteArray many = R"({"error":"Invalid","errors":[{"path":"a","message":"b"},{"message":"c"})";
        for (int i = 0; i < 100000; ++i)
            many += R"(,{"path":"contacts[0].phone","message":"is not a phone number"})";
        many += "]}";
        for (const QByteArray &body : {QByteArray(R"({"error":"Invalid","errors":[{"path":"a","message":"b"},{"message":"c"}]})"), many}) {
            next.body = body;
            NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
            const std::optional<Outcome> out = waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); });
            QVERIFY(out);
            QVERIFY(!out->ok);
            QCOMPARE(out->error, QStringLiteral("Invalid"));
            // Path and message are joined by a colon and errors by a semicolon; an error without a
            // path gives its message alone. The length limit below must hold for two errors as
            // well as for 100002.
            QVERIFY2(client.failureDetail().startsWith(QStringLiteral("a: b; c")), qPrintable(client.failureDetail().left(80)));
            QVERIFY(client.failureDetail().size() <= 501);
        }
        // Without an "errors" list the detail stays empty, even though the save was refused with
        // an error text.
        next.body = R"({"error":"Invalid"})";
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
        QVERIFY(waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); }));
        QVERIFY(client.failureDetail().isEmpty());
    }

    // The load's failure shows the transport's text, which carries the status line; the save's
    // shows the gateway's "error". Both go into the editor's status line.
    void aRefusalsTextIsCut_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QByteArray>("statusText");
        QTest::addColumn<QString>("reason");
        QTest::newRow("load, the status line") << false << QByteArray(8000, 's') << QString();
        QTest::newRow("save, one long line") << true << QByteArray("Refused") << QString(100000, u'r');
        // 5000 times four characters, so the text is long both in characters and in lines.
        QTest::newRow("save, many lines") << true << QByteArray("Refused") << QStringLiteral("why\n").repeated(5000);
    }
    void aRefusalsTextIsCut()
    {
        QFETCH(bool, save);
        QFETCH(QByteArray, statusText);
        QFETCH(QString, reason);
        next.status = 500;
        next.statusText = statusText;
        // The load row gets a body with an empty "error" as well, but its expected text comes from
        // the status line.
        next.body = QJsonDocument(QJsonObject{{"error", reason}}).toJson();
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
        const std::optional<Outcome> out = waitFor([&](auto done) {
            if (save)
                client.saveConfig(QJsonDocument(QJsonObject{}), done);
            else
                client.fetchConfig(done);
        });
        QVERIFY(out);
        QVERIFY(!out->ok);
        // The start of the reason must survive the cut. In the row with many lines these 20
        // characters are "why" and a line break five times over, so the breaks must be kept too.
        const QString kept = reason.isEmpty() ? QString::fromLatin1(statusText.left(20)) : reason.left(20);
        QVERIFY2(out->error.contains(kept), qPrintable(out->error.left(200)));
        VERIFY_SHOWN_CUT(out->error, 21, 501);
    }

    void aSaveThatNeverArrived()
    {
        // The address has to be read before the peer is destroyed. After that nothing answers
        // there, and with no HTTP status the message shows 0.
        const QString gone = peer->baseUrl();
        peer.reset();
        NotificationConfigClient client(gone, QStringLiteral("tok"));
        const std::optional<Outcome> out = waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); });
        QVERIFY(out);
        QCOMPARE(out->error, QStringLiteral("Save failed (0)"));
        QVERIFY(client.lastBody().isEmpty());
    }

    void refusedTokenSignalsOnEitherRequest()
    {
        next.status = 401;
        next.body = R"({"error":"Unauthorized"})";
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("old"));
        // One spy watches both requests, so the count of 2 at the end means one signal for the
        // load and one for the save.
        QSignalSpy expired(&client, &NotificationConfigClient::authExpired);
        const std::optional<Outcome> load = waitFor([&](auto done) { client.fetchConfig(done); });
        QVERIFY(load && !load->ok && !load->error.isEmpty());
        const std::optional<Outcome> save = waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); });
        QVERIFY(save && !save->ok);
        QCOMPARE(save->error, QStringLiteral("Unauthorized"));
        QCOMPARE(expired.count(), 2);
    }

    void aSecondSaveEmptiesTheWarningsAtOnce()
    {
        next.body = R"({"notification":{},"warnings":[{"message":"m"}]})";
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
        QVERIFY(waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); }));
        QCOMPARE(client.warnings().size(), 1);
        // The peer now gives no answer, and no events run between the save and the check. The
        // warnings can therefore only have been emptied by the call itself, not by a reply.
        next.silent = true;
        client.saveConfig(QJsonDocument(QJsonObject{}), [](bool, const QJsonDocument &, const QString &) {});
        QVERIFY(client.warnings().isEmpty());
    }

    // An answer of up to 8 MB is read on a worker, not on the GUI thread; a reading that
    // fails there is still told once, as an answer the client could not use.
    void answersAreReadOffTheGuiThread()
    {
        // Guards the list and the fail flag, as the hook can run on a worker while the test reads
        // or sets them on its own thread.
        QMutex lock;
        QStringList readOnWorkers;
        bool fail = false;
        // The hook is called with the name of the work about to be done. It notes only calls away
        // from the application's thread, so a reading done on the GUI thread would be missing from
        // the list below.
        ostrel::tessan::setOffThreadFaultForTests([&](const char *what) {
            QMutexLocker locked(&lock);
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                readOnWorkers << QString::fromLatin1(what);
            if (fail)
                throw std::runtime_error("no memory left");
        });
        // QVERIFY and QCOMPARE return from the function when they fail. The guard removes the hook
        // on that way out too; otherwise later tests would call one that refers to local variables
        // already gone.
        const auto noFault = qScopeGuard([] { ostrel::tessan::setOffThreadFaultForTests({}); });
        next.body = R"({"notification":{"enabled":true},"warnings":[]})";
        NotificationConfigClient client(peer->baseUrl(), QStringLiteral("tok"));
        std::optional<Outcome> load = waitFor([&](auto done) { client.fetchConfig(done); });
        QVERIFY(load && load->ok);
        QVERIFY(waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); }).value().ok);
        {
            // The lock ends with this block. Held any longer, it would keep the hook waiting on
            // the worker while the test waits for the answer.
            QMutexLocker locked(&lock);
            QCOMPARE(readOnWorkers,
                     (QStringList{"reading the notification settings", "reading the notification save answer"}));
            fail = true;
        }
        // Counted separately because waitFor is content with the first call. The count is checked
        // only after the save below, whose wait gives a second call time to arrive.
        int calls = 0;
        load = waitFor([&](auto done) {
            client.fetchConfig([&calls, done](bool ok, const QJsonDocument &document, const QString &error) {
                ++calls;
                done(ok, document, error);
            });
        });
        QVERIFY(load && !load->ok);
        QCOMPARE(load->error, QStringLiteral("Unexpected response (no 'notification' object)"));
        const std::optional<Outcome> save = waitFor([&](auto done) { client.saveConfig(QJsonDocument(QJsonObject{}), done); });
        QVERIFY(save && !save->ok);
        // The status was 200, but the answer could not be read, so the save counts as failed and
        // the message still carries the code.
        QCOMPARE(save->error, QStringLiteral("Save failed (200)"));
        QCOMPARE(calls, 1);
    }

    void aClientGoneFirstNeverCallsBack()
    {
        next.silent = true;
        bool called = false;
        auto client = std::make_unique<NotificationConfigClient>(peer->baseUrl(), QStringLiteral("tok"));
        client->fetchConfig([&called](bool, const QJsonDocument &, const QString &) { called = true; });
        // Waits until the peer has the request, so the client is destroyed with a request really
        // under way and not before it was sent.
        QTRY_COMPARE_WITH_TIMEOUT(peer->seen.size(), 1, 30000);
        // The client goes first. If the peer went first, the dropped connection could end the
        // request while the client is still there to call back.
        client.reset();
        peer.reset();
        // Delivers what is still queued, so a late callback would show up before the check.
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

TESSAN_TEST(TestNotificationConfigClient)

} // namespace notificationconfigclient
#include "TestNotificationConfigClient.moc"

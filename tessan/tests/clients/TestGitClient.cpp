// The source-control client against the real gateway on its own repository, with
// the git command-line tool as the independent check; replies the gateway never
// gives (odd bodies, a padded 503) from a fixture server of our own.
#include "TessanTestRegistry.h"
#include "clients/AwaitCall.h"
#include "clients/GatewayFixture.h"
#include "clients/GitCli.h"
#include "clients/MuteGateway.h"
#include "shell/ShellTests.h"

#include "clients/KestorGitClient.h"

#include "HeldThreadPool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace gitclient {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using git::KestorGitClient;
namespace gw = git::gateway;

namespace {

using StatusResult = std::tuple<bool, gw::Status, QString>;
using DiffResult = std::tuple<bool, QList<gw::FileDiff>, QString>;
using CommitResult = std::tuple<bool, QString, QString>;

// Projects built here differ in nothing but the root title, so posting "two" over a stored "one"
// is a change to existing content and not a new project.
QJsonObject plantWithTitle(const QString &title)
{
    return QJsonObject{{"name", "Plant"},
                       {"screens", QJsonArray{QJsonObject{{"name", "Main"},
                                                          {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"},
                                                                               {"title", title}}}}}}};
}

// Turns the callback into a return value: the tuple holds the callback's arguments in their order,
// which are success, payload and error text.
StatusResult statusOf(KestorGitClient &client)
{
    return await<bool, gw::Status, QString>([&](KestorGitClient::StatusCallback cb) { client.fetchStatus(cb); });
}

DiffResult diffOf(KestorGitClient &client)
{
    return await<bool, QList<gw::FileDiff>, QString>([&](KestorGitClient::DiffCallback cb) { client.fetchDiff(cb); });
}

// On success the middle element is the new commit's id. The message is handed on untouched, so a
// caller can pass blank or padded text on purpose.
CommitResult commitWith(KestorGitClient &client, const QString &message)
{
    return await<bool, QString, QString>([&](KestorGitClient::CommitCallback cb) { client.commit(message, cb); });
}

// Keeps the client's order, so a joined result can be compared with a git listing and a difference
// in order shows up as well as a missing path.
QStringList pathsOf(const QList<gw::FileChange> &changes)
{
    QStringList paths;
    for (const gw::FileChange &change : changes)
        paths << change.path;
    return paths;
}

} // namespace

// The slots share one gateway, one session and one repository, and Qt Test runs them in the order
// they are declared. That order matters: the refusal slot expects the clean tree that the status,
// diff and commit slot leaves behind.
class TestGitClient : public QObject
{
    Q_OBJECT

    GatewayFixture m_gateway{QJsonObject{{"projects", QJsonArray{plantWithTitle(QStringLiteral("one"))}}}};
    // Declared before the client, which keeps a raw pointer to it. Members are destroyed in
    // reverse order, so the client goes first, then the session, then the gateway.
    std::unique_ptr<PasswordSessionTokens> m_session;
    std::unique_ptr<KestorGitClient> m_client;

    QString repo() const { return m_gateway.dataDir(); }

private slots:
    // Runs once before the other slots. A failed check here makes Qt Test skip them, so they can
    // use both pointers without testing for null.
    void initTestCase()
    {
        QVERIFY(m_gateway.start());
        m_session = std::make_unique<PasswordSessionTokens>(m_gateway.baseUrl(), m_gateway.token());
        m_client = std::make_unique<KestorGitClient>(m_gateway.baseUrl(), m_session.get());
    }

    // Takes the repository through a full round: commit what is there, see it clean, change one
    // screen, compare status and diff with git, commit, and see it clean again.
    void statusDiffAndCommitAgreeWithGit()
    {
        // What the first start wrote, committed; then nothing is left.
        const auto [firstOk, firstId, firstError] = commitWith(*m_client, QStringLiteral("what the first start wrote"));
        QVERIFY2(firstOk, qPrintable(firstError));
        // Plain rev-parse prints the full hash, so the id handed to the callback must be the full
        // one and not an abbreviation.
        QCOMPARE(firstId, gitLine(repo(), {"rev-parse", "HEAD"}));
        const auto [cleanOk, clean, cleanError] = statusOf(*m_client);
        QVERIFY2(cleanOk, qPrintable(cleanError));
        QVERIFY(clean.uncommitted.isEmpty());
        QVERIFY(clean.outOfBand.isEmpty());

        // The change is posted straight to the gateway and not through the client under test. The
        // screen file is already in the first commit, which is why the status below must call it
        // "modified" and not "added".
        QCOMPARE(m_gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plantWithTitle("two")).status,
                 200);
        const auto [ok, status, error] = statusOf(*m_client);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(status.branch, gitLine(repo(), {"rev-parse", "--abbrev-ref", "HEAD"}));
        QCOMPARE(status.head, gitLine(repo(), {"rev-parse", "HEAD"}));
        // With --cached git compares the index with HEAD, so the uncommitted list has to match
        // what is staged, path for path and in git's order.
        QCOMPARE(pathsOf(status.uncommitted).join('\n'), gitLine(repo(), {"diff", "--cached", "--name-only"}));
        // Two empty lists would pass the comparison above; this makes sure that the posted change
        // is really in there.
        QVERIFY(pathsOf(status.uncommitted).contains(QStringLiteral("projects/Plant/screens/Main.json")));
        for (const gw::FileChange &change : status.uncommitted)
            QCOMPARE(change.change, QStringLiteral("modified"));

        const auto [diffOk, files, diffError] = diffOf(*m_client);
        QVERIFY2(diffOk, qPrintable(diffError));
        // The diff must have as many entries as the status. The loop then checks each entry
        // against git's own diff of the same path.
        QCOMPARE(files.size(), status.uncommitted.size());
        for (const gw::FileDiff &file : files) {
            QVERIFY(!file.binary);
            const QStringList expected = changedLines(gitOutput(repo(), {"diff", "--cached", "--no-color", "--", file.path}));
            // Without this, a path for which git shows no change would match an empty patch and
            // the comparison below would prove nothing.
            QVERIFY(!expected.isEmpty());
            QCOMPARE(changedLines(file.patch), expected);
        }

        // The message goes as typed, spaces and all.
        const QString message = QStringLiteral("  title two\n\nfor the night shift ");
        const auto [committed, id, commitError] = commitWith(*m_client, message);
        QVERIFY2(committed, qPrintable(commitError));
        QCOMPARE(id, gitLine(repo(), {"rev-parse", "HEAD"}));
        // Git's log output ends in line breaks of its own, so both sides are trimmed and this
        // compares the inner text, blank line included. The exact outer spaces are checked on the
        // request body in the fixture-server slot.
        QCOMPARE(gitOutput(repo(), {"log", "-1", "--format=%B"}).trimmed(), message.trimmed());
        const auto [afterOk, after, afterError] = statusOf(*m_client);
        QVERIFY(afterOk);
        QVERIFY(after.uncommitted.isEmpty());
        // Status must already report the commit just made as head, so the id from the commit
        // callback and the head from a later status can be compared directly.
        QCOMPARE(after.head, id);
    }

    void gatewayRefusalsReachTheCallback()
    {
        // Space, carriage return, line feed and tab together still count as no message. This
        // refusal comes back even though there is nothing to commit either, so the message is
        // judged first.
        const auto [blankOk, blankId, blankError] = commitWith(*m_client, QStringLiteral(" \r\n\t"));
        QVERIFY(!blankOk);
        QVERIFY(blankId.isEmpty());
        QCOMPARE(blankError, QStringLiteral("A commit needs a message"));
        // The text is not blank, so this gets past the message check and meets the clean tree left
        // by the previous slot.
        const auto [emptyOk, emptyId, emptyError] = commitWith(*m_client, QStringLiteral("nothing changed"));
        QVERIFY(!emptyOk);
        QCOMPARE(emptyError, QStringLiteral("Nothing to commit"));

        // A refused token: one authExpired per reply, the gateway's text in the callback.
        KestorGitClient stale(m_gateway.baseUrl(), QStringLiteral("not-a-token"));
        QSignalSpy expired(&stale, &KestorGitClient::authExpired);
        const auto [ok, status, error] = statusOf(stale);
        QVERIFY(!ok);
        QVERIFY(status.head.isEmpty());
        QCOMPARE(error, QStringLiteral("Invalid or expired token"));
        QCOMPARE(expired.count(), 1);
        const auto [committed, id, commitError] = commitWith(stale, QStringLiteral("fix"));
        QVERIFY(!committed);
        QCOMPARE(commitError, QStringLiteral("Invalid or expired token"));
        QCOMPARE(expired.count(), 2);

        // The session's client: a 401 asks the session for a new token, and the next request carries it.
        const int refreshes = m_session->refreshes;
        // Logging out ends the token while the session object still holds it, which sets up the
        // 401. Integer division accepts any 2xx answer: 204 / 100 is 2.
        QCOMPARE(httpCall(QStringLiteral("POST"), m_gateway.baseUrl() + QStringLiteral("/api/auth/logout"), "{}",
                          m_session->accessToken())
                         .status /
                     100,
                 2);
        QSignalSpy sessionExpired(m_client.get(), &KestorGitClient::authExpired);
        // The request that meets the 401 is reported to its caller as failed, even though a new
        // token is fetched; the caller has to ask again, as the last check here does.
        QVERIFY(!std::get<0>(statusOf(*m_client)));
        QCOMPARE(sessionExpired.count(), 1);
        QCOMPARE(m_session->refreshes, refreshes + 1);
        QVERIFY(std::get<0>(statusOf(*m_client)));
    }

    // The outcome column holds the error text when ok is false. When ok is true it holds the
    // answer flattened to one string, in the format that the test body builds for that route.
    void repliesTheGatewayDoesNotGive_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("outcome");

        const QString unexpected = QStringLiteral("Kestor answered the status request with something unexpected.");
        // Flattened as branch|head|uncommitted|outOfBand, so "main|abc||" is a branch and a head
        // followed by two empty lists.
        QTest::newRow("status two empty lists") << QByteArray("status") << 200
                                                << QByteArray(R"({"branch":"main","head":"abc","uncommitted":[],"outOfBand":[]})")
                                                << true << QStringLiteral("main|abc||");
        // A 200 is not enough: an object with none of the expected fields is reported as an error
        // and not as a clean repository.
        QTest::newRow("status empty object") << QByteArray("status") << 200 << QByteArray("{}") << false << unexpected;
        QTest::newRow("status array") << QByteArray("status") << 200 << QByteArray("[]") << false << unexpected;
        QTest::newRow("status not json") << QByteArray("status") << 200 << QByteArray("<html>") << false << unexpected;
        // Of the five entries, the two without a usable path and the bare 5 are dropped. The first
        // gives "a.json:renamed:b.json", and c.json stays with an empty change, "c.json::". The
        // numeric branch, the missing head and the outOfBand string are each read as empty, and
        // the answer still succeeds.
        QTest::newRow("status entries") << QByteArray("status") << 200
                                        << QByteArray(R"({"uncommitted":[{"path":"a.json","change":"renamed","oldPath":"b.json"},)"
                                                      R"({"change":"added"},{"path":"","change":"added"},{"path":"c.json"},5],)"
                                                      R"("outOfBand":"nope","branch":7})")
                                        << true << QStringLiteral("||a.json:renamed:b.json,c.json::|");
        // In the raw string \n is a JSON escape, so the parsed error ends in a space and a real
        // line feed. Both ends must be trimmed before the callback gets the text.
        QTest::newRow("status padded 503") << QByteArray("status") << 503
                                           << QByteArray(R"({"error":"  Source control is unavailable: no repository \n"})")
                                           << false << QStringLiteral("Source control is unavailable: no repository");
        // Unlike status, a diff entry with an empty path is kept. The string "yes" is not a JSON
        // boolean and reads as false, so the second entry becomes ":deleted:0:-x".
        QTest::newRow("diff binary") << QByteArray("diff") << 200
                                     << QByteArray(R"({"files":[{"path":"p.png","change":"added","binary":true},)"
                                                   R"({"path":"","change":"deleted","binary":"yes","patch":"-x"}]})")
                                     << true << QStringLiteral("p.png:added:1:,:deleted:0:-x");
        // Taken as an empty diff, an odd answer would read as "no text difference" for every file.
        const QString oddDiff = QStringLiteral("Kestor answered the diff request with something unexpected.");
        QTest::newRow("diff not json") << QByteArray("diff") << 200 << QByteArray("nope") << false << oddDiff;
        QTest::newRow("diff empty object") << QByteArray("diff") << 200 << QByteArray("{}") << false << oddDiff;
        QTest::newRow("diff files not a list") << QByteArray("diff") << 200 << QByteArray(R"({"files":{}})") << false
                                               << oddDiff;
        // An empty list is a valid answer with nothing in it, unlike the missing or wrongly typed
        // list in the rows above.
        QTest::newRow("diff no files") << QByteArray("diff") << 200 << QByteArray(R"({"files":[]})") << true << QString();
        QTest::newRow("diff refused") << QByteArray("diff") << 400
                                      << QByteArray(R"({"error":"Give exactly one of ref=<commit> or uncommitted=true"})")
                                      << false << QStringLiteral("Give exactly one of ref=<commit> or uncommitted=true");
        QTest::newRow("commit id") << QByteArray("commit") << 201 << QByteArray(R"({"id":"0123456789abcdef"})") << true
                                   << QStringLiteral("0123456789abcdef");
        // A commit is told by its id: without one, "Committed ." would name nothing.
        const QString oddCommit = QStringLiteral("Kestor answered the commit request with something unexpected.");
        QTest::newRow("commit not json") << QByteArray("commit") << 201 << QByteArray("created") << false << oddCommit;
        QTest::newRow("commit empty id") << QByteArray("commit") << 201 << QByteArray(R"({"id":""})") << false << oddCommit;
        QTest::newRow("commit conflict") << QByteArray("commit") << 409 << QByteArray(R"({"error":"Nothing to commit"})")
                                         << false << QStringLiteral("Nothing to commit");
    }

    // The fixture server gives the row's reply to whatever it is asked, so the client's reading of
    // the answer and the request it sent are checked separately.
    void repliesTheGatewayDoesNotGive()
    {
        QFETCH(QByteArray, route);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, outcome);

        // The handler refers to the fetched row values by reference; they are declared before the
        // server and so outlive it.
        ostrel::test::FixtureHttpServer server(
            [&](const ostrel::test::FixtureRequest &) { return ostrel::test::FixtureReply{httpStatus, body}; });
        KestorGitClient client(server.baseUrl(), QStringLiteral("tok"));
        QString seen;
        bool succeeded = false;
        if (route == "status") {
            const auto [s, status, error] = statusOf(client);
            succeeded = s;
            if (!s) {
                seen = error;
            } else {
                QStringList changes;
                for (const gw::FileChange &c : status.uncommitted)
                    changes << c.path + ':' + c.change + ':' + c.oldPath;
                seen = status.branch + '|' + status.head + '|' + changes.join(',') + '|' + pathsOf(status.outOfBand).join(',');
            }
            // value(0) yields a default entry when no request has arrived, so that case fails the
            // comparison instead of indexing past the end.
            QCOMPARE(server.seen.value(0).target, QByteArray("/api/git/status"));
        } else if (route == "diff") {
            const auto [s, files, error] = diffOf(client);
            succeeded = s;
            QStringList parts;
            for (const gw::FileDiff &f : files)
                parts << f.path + ':' + f.change + ':' + QString::number(f.binary) + ':' + f.patch;
            seen = s ? parts.join(',') : error;
            QCOMPARE(server.seen.value(0).target, QByteArray("/api/git/diff?uncommitted=true"));
        } else {
            // The padding is there to show up in the body check below: it must arrive as compact
            // JSON with the leading space, the trailing space and the line feed intact, the last
            // as the escape \n.
            const auto [s, id, error] = commitWith(client, QStringLiteral(" fix \n"));
            succeeded = s;
            seen = s ? id : error;
            QCOMPARE(server.seen.value(0).method, QByteArray("POST"));
            QCOMPARE(server.seen.value(0).body, QByteArray(R"({"message":" fix \n"})"));
        }
        QCOMPARE(succeeded, ok);
        QCOMPARE(seen, outcome);
    }

    void aTransportFailureCarriesTheTransportText()
    {
        // A 401 with no JSON body: the transport's text, and still the signal.
        ostrel::test::FixtureHttpServer server(
            [](const ostrel::test::FixtureRequest &) { return ostrel::test::FixtureReply{401, "denied", "text/plain"}; });
        KestorGitClient client(server.baseUrl(), QStringLiteral("tok"));
        QSignalSpy expired(&client, &KestorGitClient::authExpired);
        const auto [ok, id, error] = commitWith(client, QStringLiteral("fix"));
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        // The plain-text body must not be passed off as the gateway's message; the text has to
        // come from the network layer.
        QVERIFY(error != QLatin1String("denied"));
        QCOMPARE(expired.count(), 1);

        // With no listener on the port the connection is turned down at once, so this covers a
        // failure with no HTTP status at all.
        const quint16 closed = freePort();
        KestorGitClient nowhere(QStringLiteral("http://127.0.0.1:%1").arg(closed), QStringLiteral("tok"));
        const auto [reached, status, refused] = statusOf(nowhere);
        QVERIFY(!reached);
        QVERIFY2(refused.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(refused));
    }

    void answersAreReadOffTheGuiThread_data()
    {
        using Call = std::function<void(KestorGitClient &, std::optional<bool> &)>;
        // QFETCH checks the column's type against the variable's, so the alias here and the one in
        // the test body have to name the same type.
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("ok");
        // The call returns while the request is still under way, so the optional is held by
        // reference and must live until the callback has run.
        QTest::newRow("status") << Call([](KestorGitClient &client, std::optional<bool> &seen) {
            client.fetchStatus([&seen](bool ok, const gw::Status &, const QString &) { seen = ok; });
        }) << true;
        QTest::newRow("diff") << Call([](KestorGitClient &client, std::optional<bool> &seen) {
            client.fetchDiff([&seen](bool ok, const QList<gw::FileDiff> &, const QString &) { seen = ok; });
        }) << true;
        // The empty message still has to travel to the gateway and back, because the test waits
        // for a finished reply. So the reading of a refusal is covered too.
        QTest::newRow("refused commit") << Call([](KestorGitClient &client, std::optional<bool> &seen) {
            client.commit(QString(), [&seen](bool ok, const QString &, const QString &) { seen = ok; });
        }) << false;
    }

    // A diff carries every changed file's patch: what an answer says is read on a worker.
    void answersAreReadOffTheGuiThread()
    {
        using Call = std::function<void(KestorGitClient &, std::optional<bool> &)>;
        QFETCH(Call, call);
        QFETCH(bool, ok);
        // A client of its own, so the finished signal watched below can come from this request
        // alone.
        KestorGitClient client(m_gateway.baseUrl(), m_session.get());
        bool answered = false;
        connect(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished, this,
                [&answered](QNetworkReply *) { answered = true; });
        PoolHold readers(KestorGitClient::replyQueue());
        // The pool has to be held before the request starts; otherwise a quick answer could be
        // read before the check that it has not been.
        readers.hold();
        std::optional<bool> seen;
        call(client, seen);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        // Gives a callback already queued for this thread its chance to run. With the reply
        // finished and the readers held, a value in seen would mean the answer was read somewhere
        // other than on the held pool.
        QCoreApplication::processEvents();
        QVERIFY(!seen);
        readers.release();
        // The result comes back to this thread through the event loop, which this wait keeps
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), 20000);
        QCOMPARE(*seen, ok);
    }

    // A gateway that takes the request and never answers: a read and a change each end with their
    // own time-out's text, and the closed reply is not read.
    void aRequestThatTimesOutSaysSo()
    {
        // Qt logs this warning when a closed device is read, so reading the timed-out reply would
        // fail the test even if the callback's text were right.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        MuteGateway mute;
        QVERIFY(mute.listen());
        KestorGitClient client(mute.baseUrl(), QStringLiteral("tok"));
        // An empty optional means the callback has not run, which a plain flag could not tell
        // apart from a failure.
        std::optional<std::tuple<bool, QString>> status;
        std::optional<std::tuple<bool, QString>> committed;
        client.fetchStatus([&](bool ok, const gw::Status &, const QString &error) { status.emplace(ok, error); });
        client.commit(QStringLiteral("fix"), [&](bool ok, const QString &, const QString &error) { committed.emplace(ok, error); });
        // Both requests are under way together, so their 15 s limits overlap; 90 s leaves wide
        // room for a slow machine.
        QVERIFY(QTest::qWaitFor([&] { return status && committed; }, 90000));
        QCOMPARE(*status, std::make_tuple(false, QStringLiteral("timed out after 15 s")));
        QCOMPARE(*committed, std::make_tuple(false, QStringLiteral("timed out after 15 s")));
    }

    // A status or diff past the client's cap is cut off where its length is announced, and the
    // callback says why rather than the transport's "Operation canceled".
    void anAnswerPastTheCapSaysSo_data()
    {
        QTest::addColumn<bool>("diff");
        QTest::newRow("status") << false;
        QTest::newRow("diff") << true;
    }

    void anAnswerPastTheCapSaysSo()
    {
        QFETCH(bool, diff);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        connect(&peer, &QTcpServer::newConnection, this, [&peer] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // The announced length is one byte past the cap, but just the first few bytes of
                // the body follow and the connection stays open. The client can therefore finish
                // early only by acting on the header, and no 64 MB has to be sent.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(kestornet::kMaxReplyBytes + 1) + "\r\n\r\n{\"files\":[");
            });
        });
        KestorGitClient client(QStringLiteral("http://127.0.0.1:%1").arg(peer.serverPort()), QStringLiteral("tok"));
        // Starts as true so that the check for failure depends on what the callback delivered and
        // not on the initial value.
        bool ok = true;
        QString error;
        if (diff)
            std::tie(ok, std::ignore, error) = diffOf(client);
        else
            std::tie(ok, std::ignore, error) = statusOf(client);
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("Kestor's answer is larger than the 64 MB Tessan reads."));
    }

    void noCallbackOnceTheClientIsGone()
    {
        // A peer that never answers: the request is on its way when the client goes.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // Held by pointer so that it can be destroyed in the middle of a request.
        auto client = std::make_unique<KestorGitClient>(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()),
                                                        QStringLiteral("tok"));
        int calls = 0;
        client->fetchStatus([&calls](bool, const gw::Status &, const QString &) { ++calls; });
        client->commit(QStringLiteral("fix"), [&calls](bool, const QString &, const QString &) { ++calls; });
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 20000);
        QTcpSocket *peer = silent.nextPendingConnection();
        QVERIFY(peer);
        // Bytes at the peer prove that a request was sent, so the client is destroyed with work in
        // flight and not before it began.
        QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() > 0, 20000);
        // Set up before the client goes, so the disconnect cannot slip past unrecorded.
        QSignalSpy closed(peer, &QTcpSocket::disconnected);
        client.reset();
        // Waiting for the peer to see the connection close also runs the event loop, so a late
        // callback would have had its chance to raise the count before it is checked.
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty() || peer->state() == QAbstractSocket::UnconnectedState, 20000);
        QCOMPARE(calls, 0);
    }
};

TESSAN_TEST(TestGitClient)

} // namespace gitclient
#include "TestGitClient.moc"

// The assistant client against a loopback peer of our own: streamed chats a byte at a
// time, cut and refused streams, an endless line, cancelling from a handler and from a
// new sign-in, a handler that spins the event loop, what assist sends and how its answers read.
#include "SseReplayServer.h"
#include "TessanTestRegistry.h"

#include "ondira/OndiraClient.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace ondiraclient {

using namespace ostrel::tessan::ondira;
using ostrel::test::SseReplayServer;

namespace {

// Drives OndiraClient over real loopback connections and checks what its callbacks report for each
// shape of reply. A test describes the peer's next reply, builds a client on the peer's address,
// starts a request and waits in a QTRY macro, which keeps the event loop turning meanwhile. The
// handlers from recordInto write into a Recorded, and its finished() is the usual wait condition,
// so the record has to outlive the request it listens to. The functions that build an assist body
// and read assist or summary answers are called directly, with no connection in between.
struct Recorded {
    QStringList deltas;
    QStringList tools;
    // Both endings are optionals, so a test can tell an ending that never came from one that came
    // with empty fields. A second ending would overwrite the first, while the two lists above keep
    // every call.
    std::optional<ChatStreamEvent> done;
    // Holds the arguments of onError in their order: HTTP status, error code, message. The
    // std::get calls in the tests depend on that order.
    std::optional<std::tuple<int, QString, QString>> error;
    // Either ending counts, so a wait on this stops as soon as the turn is over, even in an
    // unexpected way, and the checks after it say which ending came.
    bool finished() const { return done.has_value() || error.has_value(); }
};

// The handlers capture r by reference, so r must stay alive for as long as one of them can still
// be called. A test may replace a single handler in the returned struct and let the others go on
// recording.
ChatHandlers recordInto(Recorded &r)
{
    ChatHandlers h;
    h.onDelta = [&r](const QString &t) { r.deltas << t; };
    h.onToolCall = [&r](const QString &n) { r.tools << n; };
    h.onDone = [&r](const ChatStreamEvent &e) { r.done = e; };
    h.onError = [&r](int s, const QString &e, const QString &m) { r.error = std::make_tuple(s, e, m); };
    return h;
}

// Skips the request head by finding the blank line that ends it; the 4 is the length of that
// separator. The request has to contain it, as the position is used unchecked.
QByteArray requestBody(const QByteArray &request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

// Mixes CRLF and LF line ends and puts a ping comment between events, so the parser has to take
// both endings and make no event of the ping. The transcript id is 2^53 + 1, which a double cannot
// hold: read through one it would become 9007199254740992. The delta after the done event must be
// ignored.
const QByteArray kStream = "event: delta\r\ndata: {\"text\":\"Pump \"}\r\n\r\n"
                           ": ping\r\n\r\n"
                           "event: tool_call\r\ndata: {\"name\":\"read_tag\"}\r\n\r\n"
                           "event: delta\ndata: {\"text\":\"runs hot.\"}\n\n"
                           "event: done\ndata: {\"content\":\"Pump runs hot.\",\"proposalIds\":[4,9],"
                           "\"transcriptId\":9007199254740993}\n\n"
                           "event: delta\ndata: {\"text\":\"late\"}\n\n";

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table for the
// slot of the same name without that ending, which then runs once for each row.
class TestOndiraClient : public QObject
{
    Q_OBJECT

private slots:
    void streamedChatArrivesOnceInOrder()
    {
        SseReplayServer peer;
        peer.next.body = kStream;
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        Recorded r;
        const QJsonArray messages{QJsonObject{{"role", "user"}, {"content", "why?"}}};
        const qint64 id = client.chatStream(messages, QJsonObject{{"surface", "tessan"}}, recordInto(r));
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(r.finished(), 20000);
        // Exactly two entries: the "late" delta behind the done event is missing, and the blank at
        // the end of "Pump " is kept, since the pieces are joined as they come.
        QCOMPARE(r.deltas, QStringList({"Pump ", "runs hot."}));
        QCOMPARE(r.tools, QStringList{"read_tag"});
        QVERIFY(!r.error);
        QCOMPARE(r.done->content, QStringLiteral("Pump runs hot."));
        QCOMPARE(r.done->proposalIds, QList<qint64>({4, 9}));
        QCOMPARE(r.done->transcriptId, qint64(9007199254740993LL));

        // The peer keeps the raw requests in order of arrival, so entry 0 belongs to the first
        // chat and entry 1 to the one with the empty context below.
        const QByteArray request = peer.requests.value(0);
        // Header names are case-insensitive, so the request is lowered before the search. That
        // lowers the token as well, which works because the tokens looked for are in lower case
        // already.
        QVERIFY(request.toLower().contains("authorization: bearer tok"));
        QVERIFY(request.toLower().contains("accept: text/event-stream"));
        const QJsonObject body = QJsonDocument::fromJson(requestBody(request)).object();
        QCOMPARE(body.value("feature").toString(), QStringLiteral("designerAssist"));
        QCOMPARE(body.value("stream").toBool(), true);
        QCOMPARE(body.value("messages").toArray(), messages);
        QCOMPARE(body.value("context").toObject().value("surface").toString(), QStringLiteral("tessan"));

        // An empty context is not sent at all.
        Recorded again;
        client.chatStream(messages, {}, recordInto(again));
        QTRY_VERIFY_WITH_TIMEOUT(again.finished(), 20000);
        QVERIFY(!QJsonDocument::fromJson(requestBody(peer.requests.value(1))).object().contains("context"));
    }

    void abnormalEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("wantStatus");
        QTest::addColumn<QString>("wantError");
        QTest::addColumn<QString>("wantMessage");
        QTest::addColumn<QStringList>("wantDeltas");
        // The second delta has its data line but not the blank line that closes an event, so it is
        // still unfinished when the connection ends. It must not be delivered, which leaves only
        // "a".
        QTest::newRow("cut before done") << 200 << QByteArray("event: delta\ndata: {\"text\":\"a\"}\n\nevent: delta\ndata: {\"text\":\"b\"}\n")
                                         << 200 << "STREAM_ENDED" << "The reply ended before it was finished."
                                         << QStringList{"a"};
        QTest::newRow("error event") << 200 << QByteArray("event: error\ndata: {\"error\":\"PROVIDER\",\"message\":\"No.\"}\n\n")
                                     << 200 << "PROVIDER" << "No." << QStringList{};
        // A refusal carries plain JSON instead of an event stream; its code and message are passed
        // on as they are.
        QTest::newRow("switched off") << 503 << QByteArray("{\"error\":\"AI_DISABLED\",\"message\":\"Ondira is off.\"}")
                                      << 503 << "AI_DISABLED" << "Ondira is off." << QStringList{};
        // With no JSON to read, the error code stays empty and the message is made up from the
        // status.
        QTest::newRow("refused without a message") << 429 << QByteArray("not json") << 429 << QString()
                                                   << "The gateway refused this (HTTP 429)." << QStringList{};
    }

    void abnormalEnds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SseReplayServer peer;
        peer.next.status = status;
        peer.next.body = body;
        // Pieces of 7 bytes break lines, JSON and event separators at odd places: "event: " comes
        // first, then "delta", a line feed and the "d" of "data". The outcome may not depend on
        // where a read ends.
        peer.next.pieceBytes = 7;
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        Recorded r;
        client.chatStream({}, {}, recordInto(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.finished(), 20000);
        QVERIFY(!r.done);
        QCOMPARE(std::get<0>(*r.error), QTest::currentDataTag() == QByteArray("error event") ? 200 : status);
        // QTEST takes the expected value from the named column of the current row, so these
        // columns need no QFETCH.
        QTEST(std::get<1>(*r.error), "wantError");
        QTEST(std::get<2>(*r.error), "wantMessage");
        QTEST(r.deltas, "wantDeltas");
    }

    void unreachableGateway()
    {
        quint16 port = 0;
        {
            // Listening on port 0 lets the system choose a free port. The probe closes at the end
            // of this scope, so the number noted then belongs to a port where nobody listens.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        OndiraClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("tok"));
        Recorded r;
        client.chatStream({}, {}, recordInto(r));
        std::optional<AssistResult> assist;
        client.assist(AssistRequest{}, [&](AssistResult a) { assist = a; });
        QTRY_VERIFY_WITH_TIMEOUT(r.finished() && assist, 20000);
        // Status 0 means that no HTTP answer came at all, which sets this apart from any refusal.
        // The error code is empty too, so only the message tells what happened.
        QCOMPARE(*r.error, std::make_tuple(0, QString(), QStringLiteral("Could not reach the gateway.")));
        QCOMPARE(assist->kind, AssistResult::Error);
        QCOMPARE(assist->httpStatus, 0);
        QCOMPARE(assist->message, QStringLiteral("Could not reach the gateway."));
    }

    // A gateway that keeps each answer's connection open after its "done" or "error": the turn is
    // over, so the connection goes, and the seventh question (past what one host gets at once)
    // is still answered.
    void aFinishedTurnLetsItsConnectionGo_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("done") << QByteArray("event: done\ndata: {\"content\":\"Yes.\"}\n\n");
        QTest::newRow("error") << QByteArray("event: error\ndata: {\"error\":\"PROVIDER\",\"message\":\"No.\"}\n\n");
    }
    void aFinishedTurnLetsItsConnectionGo()
    {
        QFETCH(QByteArray, body);
        SseReplayServer peer;
        peer.next.body = body + ": still here\n";
        // Taken after the body is complete: the ending and the comment line behind it go out as
        // one piece, so the client meets more input right after the event that ends the turn.
        peer.next.pieceBytes = peer.next.body.size();
        peer.next.holdOpen = true;
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        for (int question = 1; question <= 7; ++question) {
            // A new record for each question. The handlers of an earlier turn refer to a record
            // that is gone by now, which works only because a finished turn calls none of them
            // again.
            Recorded r;
            client.chatStream({}, {}, recordInto(r));
            QTRY_VERIFY2_WITH_TIMEOUT(r.finished(), qPrintable(QStringLiteral("question %1 unanswered").arg(question)),
                                      20000);
        }
        // The peer's sockets are looked up as its child objects, so an empty list means that all
        // seven connections have been closed and their sockets deleted, not merely left idle.
        QTRY_VERIFY_WITH_TIMEOUT(peer.findChildren<QTcpSocket *>().isEmpty(), 20000);
    }

    void endlessLineEndsTheStream()
    {
        SseReplayServer peer;
        // The last line has 1100 * 1024 = 1,126,400 letters and no line end, a little more than 1
        // MiB. The event before it is complete, so its delta still arrives.
        peer.next.body = "event: delta\ndata: {\"text\":\"a\"}\n\ndata: " + QByteArray(1100 * 1024, 'x');
        peer.next.pieceBytes = 64 * 1024;
        // The peer does not close, so the ending has to come from the client's own limit on a line
        // and not from the end of the connection.
        peer.next.holdOpen = true;
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        Recorded r;
        client.chatStream({}, {}, recordInto(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.finished(), 20000);
        QCOMPARE(r.deltas, QStringList{"a"});
        QCOMPARE(std::get<1>(*r.error), QStringLiteral("STREAM_ENDED"));
    }

    void refusedBodyIsReadOnlyInPart()
    {
        SseReplayServer peer;
        peer.next.status = 500;
        peer.next.contentType = "application/json";
        // The message stands past 64 KiB: the body is cut before it, so the fallback text shows.
        peer.next.body = "{\"pad\":\"" + QByteArray(70 * 1024, 'p') + "\",\"message\":\"late\"}";
        peer.next.pieceBytes = 8 * 1024;
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        Recorded r;
        client.chatStream({}, {}, recordInto(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.finished(), 20000);
        // Cut at 64 KiB, the body is no longer valid JSON, so it reads like a refusal without a
        // message.
        QCOMPARE(std::get<2>(*r.error), QStringLiteral("The gateway refused this (HTTP 500)."));
    }

    void handlerCancellingItsOwnStreamHearsNoMore()
    {
        SseReplayServer peer;
        peer.next.body = kStream;
        // The whole stream comes in one piece, so later events may already have been read when the
        // handler cancels. They have to be dropped as well.
        peer.next.pieceBytes = kStream.size();
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        Recorded r;
        // The handler captures this by reference and reads it when the first delta comes. That
        // relies on chatStream returning, and so setting the id, before it delivers anything.
        qint64 id = 0;
        ChatHandlers h = recordInto(r);
        h.onDelta = [&](const QString &t) {
            r.deltas << t;
            client.cancel(id);
        };
        id = client.chatStream({}, {}, h);
        QTRY_COMPARE_WITH_TIMEOUT(r.deltas.size(), 1, 20000);
        // The reply ends after the cancel; nothing more may arrive, not even an error.
        QCoreApplication::processEvents();
        // Cancelling one stream by its id is silent, unlike cancelAll, which ends a chat through
        // onError with CANCELLED.
        QVERIFY(!r.finished());
        QCOMPARE(r.tools, QStringList{});
    }

    void handlerSpinningTheEventLoopKeepsTheOrder()
    {
        // The first read holds two events; the handler of the first waits, in a nested
        // loop, until the peer has sent everything and closed.
        SseReplayServer peer;
        peer.next.body = kStream;
        // The first "event: delta" that ends in a bare line feed is the second delta, because the
        // first one ends in CRLF. So the first piece holds the delta "Pump ", the ping and the
        // tool call.
        peer.next.pieceBytes = kStream.indexOf("event: delta\n");
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        QStringList seen;
        ChatHandlers h;
        h.onDelta = [&](const QString &t) {
            seen << "delta " + t;
            // Only the first call waits. The tool call already read must still come after this
            // handler and before the delta that arrives during the nested loop.
            if (seen.size() == 1)
                QTRY_VERIFY_WITH_TIMEOUT(peer.findChildren<QTcpSocket *>().isEmpty(), 20000);
        };
        h.onToolCall = [&](const QString &n) { seen << "tool " + n; };
        h.onDone = [&](const ChatStreamEvent &e) { seen << "done " + e.content; };
        h.onError = [&](int, const QString &e, const QString &) { seen << "error " + e; };
        client.chatStream({}, {}, h);
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 4, 20000);
        // Four entries make the whole turn. One more pass of the event loop gives a late fifth,
        // such as an error about the closed connection, the chance to appear before the exact
        // comparison.
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList({"delta Pump ", "tool read_tag", "delta runs hot.", "done Pump runs hot."}));
    }

    void cancelAllEndsEveryRequestAsCancelled()
    {
        SseReplayServer peer;
        peer.next.body = "event: delta\ndata: {\"text\":\"a\"}\n\n";
        // Held open without a done event, the chat is still running when cancelAll is called.
        peer.next.holdOpen = true;
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        Recorded r;
        client.chatStream({}, {}, recordInto(r));
        QTRY_COMPARE_WITH_TIMEOUT(r.deltas.size(), 1, 20000);

        // A peer that takes the connection and never answers: no status has come when they are aborted.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        OndiraClient quiet(QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort()), QStringLiteral("tok"));
        std::optional<AssistResult> assist;
        std::optional<SummaryResult> summary;
        int calls = 0;
        quiet.assist(AssistRequest{}, [&](AssistResult a) { assist = a; ++calls; });
        quiet.summary(SummaryRequest{}, [&](SummaryResult s) { summary = s; ++calls; });
        // Waits until a connection is really up, so the abort meets requests under way and not
        // ones that have yet to start.
        QTRY_VERIFY_WITH_TIMEOUT(mute.hasPendingConnections(), 20000);

        client.cancelAll();
        quiet.cancelAll();
        // A chat reports its cancelling before cancelAll returns, so this needs no wait. The
        // assist and the summary may call back later, which is why their count is waited for.
        QVERIFY(r.error);
        QCOMPARE(*r.error, std::make_tuple(0, QStringLiteral("CANCELLED"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 20000);
        QCOMPARE(assist->error, QStringLiteral("CANCELLED"));
        QCOMPARE(assist->httpStatus, 0);
        QCOMPARE(summary->error, QStringLiteral("CANCELLED"));
        QCOMPARE(summary->ok, false);
    }

    void assistBody_data()
    {
        // The editor numbers 0, 1 and 2 come out as script, namedQuery and expression. A position
        // of -1 means that there is no cursor or no selection.
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonObject>("want");
        const QString e = QString::fromUtf8("é");
        // The cursor stands after one character, but that character takes two bytes in UTF-8, so
        // the body says 2.
        QTest::newRow("cursor counts UTF-8 bytes")
            << 0 << e << -1 << -1 << 1 << QString()
            << QJsonObject{{"editor", "script"}, {"action", "fix"}, {"text", e}, {"cursor", 2}};
        // Positions beyond the 3 characters are left out instead of being moved to the end:
        // neither cursor 4 nor the selection from 1 to 9 shows up in the body.
        QTest::newRow("cursor past the end, selection past the end")
            << 2 << QStringLiteral("abc") << 1 << 9 << 4 << QString()
            << QJsonObject{{"editor", "expression"}, {"action", "fix"}, {"text", "abc"}};
        QTest::newRow("empty selection") << 0 << QStringLiteral("abc") << 1 << 1 << -1 << QString()
                                         << QJsonObject{{"editor", "script"}, {"action", "fix"}, {"text", "abc"}};
        // The selection runs from 0 up to but not including 6, which gives "select". A named query
        // sends its database even when that is empty; the other editors send no such field.
        QTest::newRow("selection and named query with an empty database")
            << 1 << QStringLiteral("select 1") << 0 << 6 << -1 << QString()
            << QJsonObject{{"editor", "namedQuery"}, {"action", "fix"}, {"text", "select 1"}, {"selection", "select"},
                           {"database", ""}};
        QTest::newRow("error cut to 4096 bytes")
            << 0 << QStringLiteral("x") << -1 << -1 << -1 << QString(5000, u'a')
            << QJsonObject{{"editor", "script"}, {"action", "fix"}, {"text", "x"}, {"error", QString(4096, u'a')}};
        // The euro sign takes 3 bytes, so 4096 bytes have room for 1365 of them (4095 bytes). The
        // last byte stays unused, as a character may not be split.
        QTest::newRow("three-byte characters keep whole ones")
            << 0 << QStringLiteral("x") << -1 << -1 << -1 << QString(2000, QChar(0x20AC))
            << QJsonObject{{"editor", "script"}, {"action", "fix"}, {"text", "x"}, {"error", QString(1365, QChar(0x20AC))}};
    }

    void assistBody()
    {
        QFETCH(int, editor);
        AssistRequest request;
        request.editor = editor;
        request.action = AssistAction::Fix;
        QFETCH(QString, text);
        request.text = text;
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(int, cursor);
        QFETCH(QString, error);
        request.selectionStart = selStart;
        request.selectionEnd = selEnd;
        request.cursor = cursor;
        request.error = error;
        QTEST(assistRequestBody(request), "want");
    }

    void assistAnswers()
    {
        AssistResult r = parseAssistAnswer(200, R"({"explanation":"It adds."})");
        QCOMPARE(r.kind, AssistResult::Explanation);
        QCOMPARE(r.explanation, QStringLiteral("It adds."));
        // An answer without an attempts field counts as one attempt.
        QCOMPARE(r.attempts, 1);

        // A suggestion whose validation says ok: false becomes an Error, and the validator's
        // findings are kept in errors.
        r = parseAssistAnswer(200, R"({"suggestion":"x=1","validation":{"ok":false,"errors":[{"line":2,"col":3,"message":"bad"}]}})");
        QCOMPARE(r.kind, AssistResult::Error);
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.errors.first().line, 2);
        QCOMPARE(r.message, QStringLiteral("The suggestion did not pass validation."));

        // Only an explicit ok: false turns a suggestion down. An empty validation object and none
        // at all both let it through.
        for (const char *body : {R"({"suggestion":"x=1","scope":"selection","validation":{}})", R"({"suggestion":"x=1"})"}) {
            r = parseAssistAnswer(200, body);
            QCOMPARE(r.kind, AssistResult::Suggestion);
            QCOMPARE(r.suggestion, QStringLiteral("x=1"));
        }
        r = parseAssistAnswer(200, R"({"suggestion":"y","attempts":3,"transcriptId":9007199254740993})");
        QCOMPARE(r.attempts, 3);
        QCOMPARE(r.transcriptId, qint64(9007199254740993LL));

        // Valid JSON, but an array where an object is needed: status 200 alone does not make a
        // result, and the usual refusal text is used with that status.
        r = parseAssistAnswer(200, "[]");
        QCOMPARE(r.kind, AssistResult::Error);
        QCOMPARE(r.message, QStringLiteral("The gateway refused this (HTTP 200)."));

        SummaryResult s = parseSummaryAnswer(200, R"({"summary":"Fine.","citations":[{"kind":"tag","ref":"[d]a"}],"cached":true})");
        QVERIFY(s.ok);
        QCOMPARE(s.citations.first().ref, QStringLiteral("[d]a"));
        QVERIFY(s.cached);
        // Without a summary field the result is not ok even at status 200, and the gateway's
        // message is passed on.
        s = parseSummaryAnswer(200, R"({"message":"nothing"})");
        QVERIFY(!s.ok);
        QCOMPARE(s.message, QStringLiteral("nothing"));
    }

    // An answer is read on the GUI thread: one past what an assist or a summary carries is
    // refused, whatever it holds; one below is read as ever.
    void answersPastTheirSizeAreRefused_data()
    {
        QTest::addColumn<bool>("summary");
        QTest::addColumn<int>("padBytes");
        QTest::addColumn<bool>("read");
        // The limit for an assist lies between 900 and 1200 KiB, that for a summary between 200
        // and 300 KiB. An assist answer that is read would thus be too large as a summary.
        QTest::newRow("assist within") << false << 900 * 1024 << true;
        QTest::newRow("assist past") << false << 1200 * 1024 << false;
        QTest::newRow("summary within") << true << 200 * 1024 << true;
        QTest::newRow("summary past") << true << 300 * 1024 << false;
    }

    void answersPastTheirSizeAreRefused()
    {
        QFETCH(bool, summary);
        QFETCH(int, padBytes);
        QFETCH(bool, read);
        SseReplayServer peer;
        peer.next.contentType = "application/json";
        peer.next.pieceBytes = 64 * 1024;
        // The wanted field stands before the padding. An answer that was cut and read all the same
        // could still yield it, so the checks below ask for an empty field as well as for the
        // message.
        peer.next.body = QByteArray(summary ? "{\"summary\":\"Fine.\"" : "{\"suggestion\":\"x=1\"") + ",\"pad\":\"" +
                         QByteArray(padBytes, 'p') + "\"}";
        OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        const QString tooLarge = QStringLiteral("The gateway's answer was too large to read.");
        if (summary) {
            std::optional<SummaryResult> s;
            client.summary(SummaryRequest{}, [&](SummaryResult r) { s = r; });
            QTRY_VERIFY_WITH_TIMEOUT(s, 20000);
            QCOMPARE(s->ok, read);
            QCOMPARE(s->summary, read ? QStringLiteral("Fine.") : QString());
            QCOMPARE(s->message, read ? QString() : tooLarge);
        } else {
            std::optional<AssistResult> a;
            client.assist(AssistRequest{}, [&](AssistResult r) { a = r; });
            QTRY_VERIFY_WITH_TIMEOUT(a, 20000);
            QCOMPARE(a->kind, read ? AssistResult::Suggestion : AssistResult::Error);
            QCOMPARE(a->suggestion, read ? QStringLiteral("x=1") : QString());
            QCOMPARE(a->message, read ? QString() : tooLarge);
        }
    }

    void expiredSessionIsSignalled()
    {
        SseReplayServer peer;
        peer.next.status = 401;
        peer.next.contentType = "application/json";
        peer.next.body = "{}";
        OndiraClient client(peer.baseUrl(), QStringLiteral("old"));
        // A spy counts only the signals sent after it was made, so it has to be there before the
        // request goes out.
        QSignalSpy expired(&client, &OndiraClient::authExpired);
        // Replaces the token given to the constructor; the last check shows that the next request
        // carries the new one.
        client.setToken(QStringLiteral("new"));
        Recorded r;
        client.chatStream({}, {}, recordInto(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.finished(), 20000);
        QCOMPARE(expired.size(), 1);
        // The signal does not take the place of the chat's own ending: onError still reports the
        // 401.
        QCOMPARE(std::get<0>(*r.error), 401);
        QVERIFY(peer.requests.value(0).toLower().contains("authorization: bearer new"));
    }
};

TESSAN_TEST(TestOndiraClient)

} // namespace ondiraclient
#include "TestOndiraClient.moc"

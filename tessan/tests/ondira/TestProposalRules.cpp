// The proposal records and texts: value display, list and detail reading, the list's
// order, the current view, the confirmation texts, the trimmed chat history, and a
// password the plain-HTTP guard keeps back, and a refused password that is not a lapsed session.
#include "TessanTestRegistry.h"
#include "ShownCut.h"
#include "shell/ShellTests.h"
#include "TestSupport.h"

#include "ondira/OndiraDockPanel.h"
#include "proposals/KestorProposalClient.h"
#include "proposals/ProposalsDockPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace proposalrules {

using namespace ostrel::tessan;
using namespace ostrel::tessan::proposals;

namespace {

// Text that does not parse, or whose top level is not an object, comes back as an empty object, so
// a mistyped fixture shows as a failed comparison further on and not as a parse error here.
QJsonObject objectFrom(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Sets the id and the state and leaves the other fields at their defaults, so an order expected
// from these rows can rest on those two alone.
Summary row(qint64 id, const char *state)
{
    Summary s;
    s.id = id;
    s.state = QString::fromLatin1(state);
    return s;
}

// The content is plain ASCII that JSON does not escape, so its length in characters is also its
// length in bytes once serialized. The role, quotes and braces come on top of that.
QJsonObject entry(const char *role, qsizetype bytes)
{
    return QJsonObject{{"role", role}, {"content", QString(bytes, u'x')}};
}

} // namespace

// The slots share no members. Qt Test pairs a slot with the one of the same name ending in _data
// and runs it once for each row, so renaming one means renaming both.
class TestProposalRules : public QObject
{
    Q_OBJECT

private slots:
    void valueTexts_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << QJsonValue("on") << "on";
        // A default-constructed QJsonValue is null, and null reads as empty text, not as the word
        // "null".
        QTest::newRow("null") << QJsonValue() << "";
        QTest::newRow("bool") << QJsonValue(true) << "true";
        QTest::newRow("whole number") << QJsonValue(3) << "3";
        // The sum is 0.30000000000000004 as a double, so formatting with every significant digit
        // would fail this row.
        QTest::newRow("sum") << QJsonValue(0.1 + 0.2) << "0.3";
        QTest::newRow("fraction") << QJsonValue(21.5) << "21.5";
        // 1e20 is beyond a 64-bit integer (about 9.2e18), so the whole-number path that gives "3"
        // for 3 cannot go through one here.
        QTest::newRow("large") << QJsonValue(1e20) << "1e+20";
        QTest::newRow("array") << QJsonValue(QJsonArray{1, "a"}) << "[1,\"a\"]";
    }

    void valueTexts()
    {
        QFETCH(QJsonValue, value);
        QTEST(jsonValueText(value), "text");
    }

    void listAndDetailReading()
    {
        ListResult list;
        // The bare 5 is no object: it is skipped and the list still parses, which leaves two rows
        // of three. The row with id 4 has no newValue, and that does not fail it either.
        QVERIFY(parseListResult(R"({"proposals":[{"id":3,"newValue":true},5,{"id":4}],"pendingCount":2})", list));
        QCOMPARE(list.proposals.size(), 2);
        // The JSON boolean is held as display text in a list row, in the same form valueTexts()
        // expects.
        QCOMPARE(list.proposals.first().newValue, QStringLiteral("true"));
        QCOMPARE(list.pendingCount, 2);
        // The list asks for so many rows: an answer with more is read only so far.
        QJsonArray many;
        // Ids count up from 1, so the id of the last row kept tells which rows were kept and not
        // just how many.
        for (int i = 0; i < 3 * kProposalListLimit; ++i)
            many.append(QJsonObject{{"id", i + 1}});
        QVERIFY(parseListResult(QJsonDocument(QJsonObject{{"proposals", many}}).toJson(QJsonDocument::Compact), list));
        QCOMPARE(list.proposals.size(), kProposalListLimit);
        // The list object still held two rows from the answer before. Had they stayed in front,
        // the cut would have ended at the limit minus 2, so this also shows that a new answer
        // replaces the old rows.
        QCOMPARE(list.proposals.last().id, qint64(kProposalListLimit));
        // A "proposals" that is not an array, or is missing, fails the parse. That keeps a
        // malformed answer apart from a list that is really empty.
        QVERIFY(!parseListResult(R"({"proposals":{}})", list));
        QVERIFY(!parseListResult(R"({})", list));

        Detail d;
        // "current" is a string where an object is expected. It counts as no current value and the
        // rest is still read. "can" names approve alone, and the right it leaves out reads as
        // false.
        QVERIFY(parseDetail(R"({"proposal":{"id":7,"newValue":{"a":1}},"current":"x","can":{"approve":true}})", d));
        QVERIFY(!d.hasCurrent);
        QVERIFY(d.current.isEmpty());
        QVERIFY(d.canApprove && !d.canReject);
        // The detail keeps the proposed value as JSON as well, so its structure can still be read
        // after parsing.
        QCOMPARE(d.newValueJson.toObject().value("a").toInt(), 1);
        QVERIFY(!parseDetail(R"({"proposal":3})", d));

        // With no body to take a message from, one is made from the status, so a refusal still has
        // something to show.
        const Reply refused = parseReply(404, "");
        QCOMPARE(refused.message, QStringLiteral("The gateway refused this (HTTP 404)."));
        // A success whose body is an array gives a reply with every text empty: the body is held
        // as an object, and the odd shape is not reported as an error.
        const Reply odd = parseReply(200, "[1]");
        QVERIFY(odd.message.isEmpty() && odd.body.isEmpty() && odd.error.isEmpty());
    }

    // A refusal's "message" is the panel's status line and the password prompt's text.
    void aRefusalsMessageIsCut_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // One line of 100000 characters strains the length bound, and the next row strains the
        // line count with 5000 short lines. A cut that minds just one of them fails here.
        QTest::newRow("refused, one long line") << 409 << QString(100000, u'm');
        QTest::newRow("refused, many lines") << 409 << QStringLiteral("why\n").repeated(5000);
        QTest::newRow("signature asked for, one long line") << 400 << QString(100000, u'm');
    }
    void aRefusalsMessageIsCut()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        // Every row carries the same error code, so the 400 row takes the path of a request for a
        // signature while the 409 rows are plain refusals.
        const QJsonObject body{{"error", "SIGNATURE_REQUIRED"}, {"message", message}};
        const Reply reply = parseReply(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The code is compared, never shown: it stays whole.
        QCOMPARE(reply.error, QStringLiteral("SIGNATURE_REQUIRED"));
        // The cut keeps the beginning. In the row of many lines the first 20 characters are five
        // times "why" and its line feed, so line breaks survive as well. A failure prints 200
        // characters, not the whole text.
        QVERIFY2(reply.message.startsWith(message.left(20)), qPrintable(reply.message.left(200)));
        VERIFY_SHOWN_CUT(reply.message, 21, 501);
    }

    void pendingFirstThenNewest()
    {
        QList<qint64> ids;
        // Pending rows lead, newest id first (9, 7). The others follow by id whatever their state,
        // so the failed 8 comes before the approved 5.
        for (const Summary &s : sortProposals({row(5, "approved"), row(9, "pending"), row(7, "pending"), row(8, "failed")}))
            ids << s.id;
        QCOMPARE(ids, QList<qint64>({9, 7, 8, 5}));
        // A span is told in one unit and rounded down: 90 seconds is 1 min, and two days and 5
        // seconds is 2 d.
        QCOMPARE(spanText(59), QStringLiteral("59 s"));
        QCOMPARE(spanText(90), QStringLiteral("1 min"));
        QCOMPARE(spanText(7200), QStringLiteral("2 h"));
        QCOMPARE(spanText(2 * 86400 + 5), QStringLiteral("2 d"));
        QCOMPARE(stateLabel(QStringLiteral("Pending")), QStringLiteral("Pending"));
        // A state the labels do not know is shown under its own name and not left blank.
        QCOMPARE(stateLabel(QStringLiteral("odd")), QStringLiteral("odd"));
    }

    void currentView_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("current");
        QTest::addColumn<bool>("has");
        QTest::addColumn<QString>("text");
        // The flag is false here, while the rows below set it to true, so a missing current value
        // gets its own text, apart from a file known not to exist.
        QTest::newRow("none") << "tagWrite" << QJsonObject{} << false << "(not available)";
        QTest::newRow("missing file") << "resourceChange" << objectFrom(R"({"exists":false})") << true << "(does not exist)";
        QTest::newRow("withheld") << "resourceChange" << objectFrom(R"({"contentWithheld":true})") << true
                                  << "(content withheld: this needs the Designer Access capability)";
        QTest::newRow("file") << "resourceChange" << objectFrom(R"({"exists":true,"content":"{}"})") << true << "{}";
        // The quality is added when it is something other than good. The "good" row below has the
        // same value and shows the bare number.
        QTest::newRow("uncertain") << "tagWrite" << objectFrom(R"({"value":21.5,"quality":"uncertain"})") << true
                                   << "21.5  (quality: uncertain)";
        QTest::newRow("good") << "tagWrite" << objectFrom(R"({"value":21.5,"quality":"good"})") << true << "21.5";
        // A display text wins over the raw value: 1 is shown as "On". No quality is given, and
        // none is mentioned.
        QTest::newRow("display") << "tagWrite" << objectFrom(R"({"value":1,"display":"On"})") << true << "On";
    }

    void currentView()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, current);
        QFETCH(bool, has);
        Detail d;
        d.summary.kind = kind;
        d.current = current;
        d.hasCurrent = has;
        QTEST(currentText(d), "text");
    }

    void confirmationTexts()
    {
        Detail write;
        write.summary.kind = QStringLiteral("tagWrite");
        write.summary.target = QStringLiteral("[DEFAULT]Line1/Speed");
        // Just the body of the dry-run reply is filled in. The impact texts take what would happen
        // from there, and the kind and target from the proposal.
        Reply dry;
        dry.body = objectFrom(R"({"wouldWrite":"42","current":{"display":"40"}})");
        QCOMPARE(approveImpactText(dry, write),
                 QStringLiteral("This will write 42 to [DEFAULT]Line1/Speed.\nIt currently holds 40."));
        // Without "wouldWrite" the text falls back to "proposed", and the JSON true is written out
        // as a word. Without "current" the second sentence is left out.
        dry.body = objectFrom(R"({"proposed":true})");
        QCOMPARE(approveImpactText(dry, write), QStringLiteral("This will write true to [DEFAULT]Line1/Speed."));

        Detail file;
        file.summary.kind = QStringLiteral("resourceChange");
        file.summary.target = QStringLiteral("projects/P/screens/Main.json");
        file.diff = QStringLiteral("-a\n+b");
        // A file may be listed as a plain string or as an object with a path and a change. The
        // entry with an empty path is dropped, so three entries give two lines.
        dry.body = objectFrom(R"({"files":["a.json",{"path":"b.json","change":"modified"},{"path":""}]})");
        QCOMPARE(approveImpactText(dry, file), QStringLiteral("This will replace projects/P/screens/Main.json.\n"
                                                              "  a.json\n  b.json (modified)\n\n-a\n+b"));
        // The same reply serves the restore text, which lists the paths without the kind of change
        // and without the diff.
        QCOMPARE(restoreImpactText(dry, file),
                 QStringLiteral("This will put projects/P/screens/Main.json back to the version before this change.\n"
                                "  a.json\n  b.json"));
    }

    // The question boxes stay on the screen whatever the gateway lists: the diff's start, so many
    // files each on one short line, then how many more.
    void confirmationTextsAreCut()
    {
        // Both overlong and of many lines: 100000 characters first, then 5000 line feeds. Used as
        // target, path and value, it would break the box in either direction if passed through
        // whole.
        const QString endless = QString(100000, u'p') + QStringLiteral("\nline").repeated(5000);
        Detail file;
        file.summary.kind = QStringLiteral("resourceChange");
        file.summary.target = endless;
        file.diff = QStringLiteral("+added line\n").repeated(100000);
        QJsonArray files;
        for (int i = 0; i < 1000; ++i)
            files << (i % 2 ? QJsonValue(endless) : QJsonValue(QJsonObject{{"path", endless}, {"change", endless}}));
        Reply dry;
        dry.body = QJsonObject{{"files", files}};
        const QString approve = approveImpactText(dry, file);
        // The line count adds up as one heading, 20 files, one line for the rest, one blank line
        // and 21 for the diff: 44 in all.
        VERIFY_SHOWN_CUT(approve, 1 + 20 + 1 + 1 + 21, 501);
        // 1000 files less the 20 listed leaves 980. The diff must start right after the blank
        // line, so a long file list does not push it out.
        QVERIFY(approve.contains(QStringLiteral("\n  …and 980 more\n\n+added line\n")));
        const QString restore = restoreImpactText(dry, file);
        // A restore shows no diff, so its count stops after the line for the remaining files: 22.
        VERIFY_SHOWN_CUT(restore, 1 + 20 + 1, 260);
        QVERIFY(restore.endsWith(QStringLiteral("\n  …and 980 more")));

        Detail write;
        write.summary.kind = QStringLiteral("tagWrite");
        write.summary.target = endless;
        dry.body = QJsonObject{{"wouldWrite", endless}, {"current", QJsonObject{{"display", endless}}}};
        // Two lines are left for what is written and what is held now, although target, new value
        // and current value each bring thousands of line feeds. Those must not reach the text.
        VERIFY_SHOWN_CUT(approveImpactText(dry, write), 2, 501);
    }

    void contentIsShownSoFar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The bounds come from the program's own constants, so the rows still sit exactly on the
        // edge when a bound is changed.
        const qsizetype lines = kMaxShownContentLines;
        const qsizetype chars = kMaxShownContentChars;
        QTest::newRow("short") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
        // The feed that ends the last line does not open another one, so exactly this many lines
        // are shown without a note.
        QTest::newRow("as many lines as shown") << QStringLiteral("x\n").repeated(lines)
                                                << QStringLiteral("x\n").repeated(lines);
        QTest::newRow("lines past them") << QStringLiteral("x\n").repeated(lines + 3)
                                         << QStringLiteral("x\n").repeated(lines) + "…and 3 more line(s) not shown";
        // "z" has no feed after it and still counts as a line, which makes two not shown.
        QTest::newRow("last line without a feed") << QStringLiteral("x\n").repeated(lines) + "y\nz"
                                                  << QStringLiteral("x\n").repeated(lines) + "…and 2 more line(s) not shown";
        // A line cut in the middle gets an ellipsis and is counted among those not shown, hence 1
        // more although the text has a single line.
        QTest::newRow("one endless line") << QString(chars + 10, u'c')
                                          << QString(chars, u'c') + "…\n…and 1 more line(s) not shown";
        QTest::newRow("as many characters as shown") << QString(chars, u'c') << QString(chars, u'c');
        // A cut through a character goes back before it.
        QTest::newRow("cut through a surrogate pair") << QString(chars - 1, u'c') + QStringLiteral("\U0001F600") + "d"
                                                      << QString(chars - 1, u'c') + "…\n…and 1 more line(s) not shown";
        // The limit falls between the "e" and its accent. The "e" goes too, since keeping it would
        // show a different letter.
        QTest::newRow("cut through a combining mark") << QString(chars - 1, u'c') + QStringLiteral("e\u0301d")
                                                      << QString(chars - 1, u'c') + "…\n…and 1 more line(s) not shown";
    }

    void contentIsShownSoFar()
    {
        QFETCH(QString, text);
        QTEST(shownContent(text), "shown");
    }

    void historyIsTrimmedToTheGatewayLimit()
    {
        // 25 exchanges and a new question: the oldest entry goes, the first left is an answer.
        QJsonArray history;
        // 25 pairs and one question make 51 entries, one more than the 50 kept. Entries are
        // dropped singly and not in pairs, which is why an answer may come first.
        for (int i = 0; i < 25; ++i)
            history << entry("user", 10) << entry("assistant", 10);
        history << entry("user", 10);
        QJsonArray sent = trimChatHistory(history, OndiraDockPanel::kMaxMessagesBytes, OndiraDockPanel::kMaxHistoryEntries);
        QCOMPARE(sent.size(), 50);
        QCOMPARE(sent.first().toObject().value("role").toString(), QStringLiteral("assistant"));

        // Long answers: the oldest go until the compact array fits, the new question last.
        QJsonArray longOnes;
        // The contents alone come to 5 * (100 + 65536) + 65536 = 393716 bytes in 11 entries, so
        // here the byte limit does the cutting and not the entry limit.
        for (int i = 0; i < 5; ++i)
            longOnes << entry("user", 100) << entry("assistant", 65536);
        longOnes << entry("user", 65536);
        sent = trimChatHistory(longOnes, OndiraDockPanel::kMaxMessagesBytes, OndiraDockPanel::kMaxHistoryEntries);
        // The limit is held against the compact serialized array, so roles, quotes and commas
        // count along with the contents.
        QVERIFY(QJsonDocument(sent).toJson(QJsonDocument::Compact).size() <= OndiraDockPanel::kMaxMessagesBytes);
        // What is sent is the newest part of the history, and one entry more would not fit.
        QVERIFY(sent.size() > 1 && sent.size() < longOnes.size());
        QCOMPARE(sent, QJsonArray::fromVariantList(longOnes.toVariantList().mid(longOnes.size() - sent.size())));
        // Puts back the entry just before the kept part. If that still fitted, the trimming would
        // have thrown away more than it had to.
        QJsonArray oneMore = sent;
        oneMore.prepend(longOnes.at(longOnes.size() - sent.size() - 1));
        QVERIFY(QJsonDocument(oneMore).toJson(QJsonDocument::Compact).size() > OndiraDockPanel::kMaxMessagesBytes);
        // Exactly at the limit nothing more goes.
        const QJsonArray fitted = trimChatHistory(sent, QJsonDocument(sent).toJson(QJsonDocument::Compact).size(), 50);
        QCOMPARE(fitted, sent);
    }

    void plainHttpPasswordDeclinedIsNotSent()
    {
        // The .invalid domain is reserved and does not resolve, so no host could receive the
        // password even if the guard let it through. The http scheme is what makes the guard ask.
        KestorProposalClient client(QStringLiteral("http://gw.plant.invalid:8080"), QStringLiteral("tok"));
        // The guard's question is answered Cancel as soon as it shows.
        QTimer answer;
        // The timer repeats, so a tick that comes before the box is up does nothing and the next
        // one looks again.
        connect(&answer, &QTimer::timeout, &answer, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Cancel)->click();
        });
        answer.start(20);
        std::optional<Reply> reply;
        client.approve(7, false, QStringLiteral("secret"), [&](Reply r) { reply = r; });
        // The answer must not arrive inside approve() itself, so a caller can finish its own setup
        // before its callback runs.
        QVERIFY(!reply);
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 20000);
        // Status 0 means that no HTTP answer was received. The error code tells a declined
        // password from a gateway that could not be reached, which has status 0 too.
        QCOMPARE(reply->httpStatus, 0);
        QCOMPARE(reply->error, QStringLiteral("PLAIN_HTTP_DECLINED"));
        QCOMPARE(reply->message, QStringLiteral("Not sent: the password would cross the network unencrypted."));
    }

    // The signed decision's guard asks at the test's own loop level; Yes sends, a client gone
    // while asked sends nothing and answers no one, and a window closed while asked sends nothing
    // and ends the decision as declined.
    void plainHttpPasswordIsAskedWithoutWaiting_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("clientGoes");
        QTest::addColumn<bool>("windowCloses");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancel") << QString() << false << false << "PLAIN_HTTP_DECLINED";
        QTest::newRow("send") << "Send password anyway" << false << false << "";
        // This row and the next press the sending button, so it is the missing client or the
        // closed window that has to stop the request, not the answer given.
        QTest::newRow("client gone") << "Send password anyway" << true << false << "";
        QTest::newRow("window closed") << "Send password anyway" << false << true << "PLAIN_HTTP_DECLINED";
    }
    void plainHttpPasswordIsAskedWithoutWaiting()
    {
        QFETCH(QString, answer);
        QFETCH(bool, clientGoes);
        QFETCH(bool, windowCloses);
        QFETCH(QString, error);
        QWidget window;
        window.show();
        // On the heap, so that it can be deleted while the box is open. In the other rows the
        // window owns it and deletes it.
        auto *client = new KestorProposalClient(QStringLiteral("http://gw.plant.invalid:8080"), QStringLiteral("tok"),
                                                &window);
        std::optional<Reply> reply;
        client->approve(7, false, QStringLiteral("secret"), [&](Reply r) { reply = r; });
        QPointer<QMessageBox> box;
        // The assignment is retried until a message box is the active modal widget. The QPointer
        // turns null when the box is destroyed, and the wait further down relies on that.
        QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 20000);
        if (clientGoes)
            delete client;
        if (windowCloses)
            window.hide();
        // Set up after the client is deleted or the window hidden, so the box cannot be answered
        // before that has happened.
        DialogAnswerer answerer({answer});
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 20000);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Send password without encryption?"));
        // A box run through exec() would spin a nested event loop and raise the level. An equal
        // level shows that the guard opens its box and returns.
        QCOMPARE(answerer.seen.first().loopLevel, QThread::currentThread()->loopLevel());
        QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 20000);
        if (clientGoes) {
            // A callback still queued gets its chance to run here, otherwise the check that nobody
            // was answered would prove little.
            QCoreApplication::processEvents();
            QVERIFY(!reply);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 20000);
        QCOMPARE(reply->httpStatus, 0);
        QCOMPARE(reply->error, error);
        // Reached in the "send" row. The host does not resolve, so a failed connection is the sign
        // that the request was really tried.
        if (error.isEmpty())
            QCOMPARE(reply->message, QStringLiteral("Could not reach the gateway."));
    }

    // A mistyped signing password is the approval's own error; any other 401 is a lapsed session.
    void aRefusedPasswordIsNotALapsedSession_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<int>("expired");
        const QByteArray refused = R"({"error":"SIGNATURE_FAILED","message":"Re-authentication failed. Nothing was applied."})";
        const QByteArray lapsed = R"({"error":"Unauthorized","message":"Token expired"})";
        QTest::newRow("password refused") << refused << true << 0;
        // Signed like the row above, with the same status 401, yet the session counts as lapsed.
        // The error code decides, not the presence of a password.
        QTest::newRow("session lapsed, signed") << lapsed << true << 1;
        QTest::newRow("session lapsed, unsigned") << lapsed << false << 1;
    }

    void aRefusedPasswordIsNotALapsedSession()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, withPassword);
        QFETCH(int, expired);
        // The handler holds the body by reference. The body is declared first and so outlives the
        // server.
        ostrel::test::FixtureHttpServer server(
            [&body](const ostrel::test::FixtureRequest &) { return ostrel::test::FixtureReply{401, body}; });
        KestorProposalClient client(server.baseUrl(), QStringLiteral("tok"));
        // The spy has to be connected before approve(), since it counts just what is emitted after
        // that.
        QSignalSpy lapsed(&client, &KestorProposalClient::authExpired);
        std::optional<Reply> reply;
        client.approve(7, false, withPassword ? QStringLiteral("secret") : QString(), [&](Reply r) { reply = r; });
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 20000);
        QCOMPARE(reply->httpStatus, 401);
        QCOMPARE(reply->message, QJsonDocument::fromJson(body).object().value("message").toString());
        // Counted once the reply is in, so the signal must have been emitted by the time the
        // callback is done, and no more than once.
        QCOMPARE(lapsed.size(), expired);
    }
};

TESSAN_TEST(TestProposalRules)

} // namespace proposalrules
#include "TestProposalRules.moc"

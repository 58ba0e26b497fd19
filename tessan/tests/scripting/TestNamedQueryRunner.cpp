// Runs and the schema browser: against the real gateway and its SQLite historian, and
// against a peer of our own that answers in the order a test chooses.
#include "HeldThreadPool.h"
#include "ScriptingTestSupport.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"

#include "clients/GatewayFixture.h"
#include "clients/TagProject.h"
#include "namedqueries/NamedQueryEditorWidget.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <string>

namespace namedqueryrunner {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Upper bound for a wait, not a delay: the QTRY macros and qWaitFor return as soon as their
// condition holds, so a passing test doesn't spend these 20 s. The two tests that sit out a real
// time-out of the editor use 40000 instead.
constexpr int kRunnerWaitMs = 20000;

// Looks the label up by object name at each call, so the text is that of the moment and the
// function can be polled inside a QTRY macro. It needs the label to exist as soon as the editor is
// built, since some tests read it before any answer has come.
QString runStatusOf(NamedQueryEditorWidget &editor)
{
    return editor.findChild<QLabel *>(QStringLiteral("namedQueryRunStatus"))->text();
}

QString schemaStatusOf(NamedQueryEditorWidget &editor)
{
    return editor.findChild<QLabel *>(QStringLiteral("namedQuerySchemaStatus"))->text();
}

QTableWidget *resultsOf(NamedQueryEditorWidget &editor)
{
    return editor.findChild<QTableWidget *>(QStringLiteral("namedQueryResults"));
}

// Needs a header item in each column, because horizontalHeaderItem gives null for a column that
// was not given one. A table without columns yields an empty list.
QStringList headerOf(QTableWidget *table)
{
    QStringList names;
    for (int c = 0; c < table->columnCount(); ++c)
        names << table->horizontalHeaderItem(c)->text();
    return names;
}

// Top-level items are the tables; their columns are children and are left out. The names are those
// shown, so a very long one comes back cut.
QStringList schemaTables(NamedQueryEditorWidget &editor)
{
    auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("namedQuerySchema"));
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    return names;
}

// Builds a query as the project JSON stores it. withPath declares the one string parameter that
// the SQL binds as :path; a statement without that placeholder passes false and gets an empty
// parameter list.
QJsonObject queryRecord(const char *name, const char *sql, const char *type = "select", bool withPath = true)
{
    QJsonArray parameters;
    if (withPath)
        parameters.append(QJsonObject{{"name", "path"}, {"type", "string"}, {"defaultValue", ""}});
    return {{"name", name}, {"database", "default"}, {"queryType", type}, {"sql", sql}, {"parameters", parameters}};
}

// Gives the position of a request line in the server's list, which is also the index that
// server.answer() takes. The search begins at from, so passing the last hit plus one finds the
// next request of the same kind; -1 means there is none yet.
int indexOfRequest(const scriptingtest::HeldReplyServer &server, const QString &fragment, int from = 0)
{
    const QStringList lines = server.requests();
    for (int i = from; i < lines.size(); ++i)
        if (lines.at(i).contains(fragment))
            return i;
    return -1;
}

// The paths of the editor's replies that have come in, whatever the editor made of them.
class Arrivals
{
public:
    // Records from the moment of construction on, so an instance has to exist before the reply it
    // should see can finish. Without a network manager below the editor nothing is recorded, and
    // answer() then runs into its time limit and returns false.
    explicit Arrivals(NamedQueryEditorWidget &editor)
    {
        if (auto *network = editor.findChild<QNetworkAccessManager *>())
            QObject::connect(network, &QNetworkAccessManager::finished, &editor,
                             [this](QNetworkReply *reply) { m_paths << reply->url().path(); });
    }
    // Answers the nth request (from 0) whose line holds the fragment, and waits until its reply is in.
    bool answer(scriptingtest::HeldReplyServer &server, const QString &fragment, const QByteArray &body, int nth = 0)
    {
        // Looked up afresh at each use, since requests are still arriving while the test waits.
        // With matches at 2 and 5, nth 0 gives 2 and nth 1 gives 5; while the match at 2 is the
        // sole one, nth 1 gives -1 and the wait goes on.
        const auto at = [&] {
            int found = indexOfRequest(server, fragment);
            for (int skipped = 0; found >= 0 && skipped < nth; ++skipped)
                found = indexOfRequest(server, fragment, found + 1);
            return found;
        };
        if (!QTest::qWaitFor([&] { return at() >= 0; }, kRunnerWaitMs))
            return false;
        // Paths recorded earlier must not count. A repeated schema request has the same path as
        // the first: with one path recorded, before is 1 and the search starts behind it, so the
        // wait ends with the new reply and not with the old.
        const qsizetype before = m_paths.size();
        // The second field of a request line such as "GET /path HTTP/1.1". It is compared with
        // QUrl::path(), which decodes percent escapes, so this works for paths without any, as the
        // ones passed here are.
        const QString path = server.requests().at(at()).section(QLatin1Char(' '), 1, 1);
        server.answer(at(), 200, body);
        // True says that the reply has finished on the network, not that the editor has read or
        // shown it. Callers wait for that separately, or hold the workers to look at the state in
        // between.
        return QTest::qWaitFor([&] { return m_paths.indexOf(path, before) >= 0; }, kRunnerWaitMs);
    }

private:
    QStringList m_paths;
};

} // namespace

// The gateway is the one thing the tests share; each builds its own editor, and those that decide
// when or how an answer comes build their own HeldReplyServer too. Tests against the gateway use
// the project and the history written in initTestCase.
class TestNamedQueryRunner : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots and skips them all if a check fails here. The theme
    // is set before any editor is built; refusedRunsSayWhy later looks for the theme's error
    // colour in a style sheet.
    void initTestCase()
    {
        setTheme(OstrelTheme::Daylight);
        m_gateway = std::make_unique<GatewayFixture>(historizedTagProject());
        QVERIFY(m_gateway->start());
        // "Touch" assigns quality to itself, so rows count as affected while their content stays
        // the same. In "Huge cells", 4000000 random bytes become 8000000 hex digits, printf
        // repeats a line feed 400000 times, and the last alias is "wide" plus 3000 times w, 3004
        // characters in all.
        const QJsonObject project{
            {"name", "Plant"},
            {"namedQueries",
             QJsonArray{queryRecord("Recent A", "SELECT tag_path, timestamp, value FROM tag_history WHERE tag_path = :path "
                                                "ORDER BY id"),
                        queryRecord("All rows so far", "SELECT COUNT(*) AS n FROM tag_history", "select", false),
                        queryRecord("Touch", "UPDATE tag_history SET quality = quality WHERE tag_path = :path", "update"),
                        queryRecord("Huge cells",
                                    (std::string("SELECT hex(randomblob(4000000)) AS big, "
                                                 "'line' || printf('%.*c', 400000, char(10)) AS lines, 'short' AS small, "
                                                 "'under a long name' AS \"wide") +
                                     std::string(3000, 'w') + "\"")
                                        .c_str(),
                                    "select", false)}}};
        // The editors name the project "Plant" in their context and run its queries by name, so it
        // has to be saved on the gateway before any run.
        const HttpAnswer saved = m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), project);
        // The integer division accepts any 2xx status: 200 and 201 both give 2.
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        // Two different values, so that tag A has a history of at least two rows, which the first
        // test waits for. %5B and %5D are the escaped square brackets of [DEFAULT].
        for (int value : {5, 6}) {
            const HttpAnswer written =
                m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DA"), {{"value", value}});
            QVERIFY2(written.status / 100 == 2, written.body.constData());
        }
    }

    // Ends the gateway once the last test is done, instead of leaving it to the destruction of the
    // test object.
    void cleanupTestCase() { m_gateway.reset(); }

    void runsOnTheHistorianAndBrowsesItsSchema()
    {
        NamedQueryEditorWidget editor;
        editor.setKestorContext(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        // Setting the context is enough to make the editor ask for the schema; the test sends no
        // request of its own. The words "table(s)" stand in the status of a schema that was read,
        // not in the loading or failure texts.
        QTRY_VERIFY_WITH_TIMEOUT(schemaStatusOf(editor).contains(QStringLiteral("table(s)")), kRunnerWaitMs);
        QVERIFY2(schemaTables(editor).contains(QStringLiteral("tag_history")), qPrintable(schemaTables(editor).join(',')));
        auto *database = editor.findChild<QComboBox *>(QStringLiteral("namedQueryDatabase"));
        // Index 0 and a count of 1 together say that the name is offered exactly once, although
        // the gateway lists its connections as well.
        QCOMPARE(database->findText(QStringLiteral("default")), 0);
        QCOMPARE(database->count(), 1);

        // Double-clicking a column puts its name, not its type, into the SQL.
        editor.setQueries({namedQuery()});
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("namedQuerySchema"));
        QTreeWidgetItem *history = tree->findItems(QStringLiteral("tag_history"), Qt::MatchExactly).first();
        QTreeWidgetItem *pathColumn = nullptr;
        // A column's row shows "name : type", while its bare name lies under Qt::UserRole. The
        // column is therefore found by the role, and its shown text is checked after that.
        for (int i = 0; i < history->childCount(); ++i)
            if (history->child(i)->data(0, Qt::UserRole).toString() == QLatin1String("tag_path"))
                pathColumn = history->child(i);
        QVERIFY(pathColumn);
        QVERIFY(pathColumn->text(0).startsWith(QStringLiteral("tag_path : ")));
        // Emitting the signal runs the editor's handler without real mouse events, so the window
        // need not be shown or laid out.
        emit tree->itemDoubleClicked(pathColumn, 0);
        QCOMPARE(editor.findChild<QPlainTextEdit *>(QStringLiteral("namedQuerySql"))->toPlainText(),
                 QStringLiteral("tag_path"));
        // The inserted text has to reach the query held by the editor too, not just the text
        // field; otherwise saving the queries would lose it.
        QCOMPARE(editor.queries().first().sql, QStringLiteral("tag_path"));

        // The history the gateway recorded for A, with numbers as %g shows them.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Runs the query anew at each retry: a run that comes back with fewer than two
                // rows makes the lambda false, and QTRY calls it again until both values are in
                // the history.
                editor.executeQuery(QStringLiteral("Recent A"), {{"path", "[DEFAULT]A"}});
                return QTest::qWaitFor([&] { return !runStatusOf(editor).isEmpty(); }, kRunnerWaitMs) &&
                       resultsOf(editor)->rowCount() >= 2;
            }(),
            kRunnerWaitMs);
        QTableWidget *results = resultsOf(editor);
        // The number of rows is taken from the table, since the test fixes just a lower bound for
        // it. What is checked is that status and table agree.
        QCOMPARE(runStatusOf(editor), QStringLiteral("%1 row(s) returned.").arg(results->rowCount()));
        QCOMPARE(headerOf(results), (QStringList{"tag_path", "timestamp", "value"}));
        QCOMPARE(results->item(0, 0)->text(), QStringLiteral("[DEFAULT]A"));
        const QString stamp = results->item(0, 1)->text();
        // %g keeps six significant digits, so a number of a million or more gets an exponent:
        // 1234567 becomes 1.23457e+06. The exact time is unknown here, so the form is all that can
        // be checked.
        QVERIFY2(stamp.contains(QLatin1String("e+")), qPrintable(stamp));
        QVERIFY(!(results->item(0, 1)->flags() & Qt::ItemIsEditable));
        QCOMPARE(editor.lastRunError(), QString());

        // A name with spaces travels as one segment.
        editor.findChild<QLabel *>(QStringLiteral("namedQueryRunStatus"))->clear();
        editor.executeQuery(QStringLiteral("All rows so far"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!runStatusOf(editor).isEmpty(), kRunnerWaitMs);
        // COUNT(*) without GROUP BY gives exactly one row however long the history is, so here the
        // whole status can be compared.
        QCOMPARE(runStatusOf(editor), QStringLiteral("1 row(s) returned."));
        QCOMPARE(headerOf(results), QStringList{"n"});

        // The number of affected rows depends on how much history there is, so the wait looks for
        // the fixed part of the text. An update has no result set, and the table must lose the
        // column "n" of the run before instead of keeping it under the new status.
        editor.findChild<QLabel *>(QStringLiteral("namedQueryRunStatus"))->clear();
        editor.executeQuery(QStringLiteral("Touch"), {{"path", "[DEFAULT]A"}});
        QTRY_VERIFY_WITH_TIMEOUT(runStatusOf(editor).contains(QStringLiteral("row(s) affected.")), kRunnerWaitMs);
        QCOMPARE(results->rowCount(), 0);
        QCOMPARE(results->columnCount(), 0);
    }

    // Megabytes in one cell (a blob as hex, a text of many lines) are shown cut, so the table
    // lays out and paints its rows at once instead of measuring all of it at each paint.
    void hugeCellsAreShownCut()
    {
        NamedQueryEditorWidget editor;
        editor.setKestorContext(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        editor.executeQuery(QStringLiteral("Huge cells"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!runStatusOf(editor).isEmpty(), kRunnerWaitMs);
        QCOMPARE(runStatusOf(editor), QStringLiteral("1 row(s) returned."));
        QTableWidget *results = resultsOf(editor);
        const QStringList header = headerOf(results);
        QCOMPARE(header.size(), 4);
        QCOMPARE(header.mid(0, 3), (QStringList{"big", "lines", "small"}));
        // 1001 is 1000 characters kept plus the ellipsis (U+2026). The alias has 3004 characters,
        // so it has to be cut, and its start must still be recognisable.
        QVERIFY2(header.at(3).size() <= 1001 && header.at(3).startsWith(QStringLiteral("wideww")),
                 qPrintable(QString::number(header.at(3).size())));
        QVERIFY(header.at(3).endsWith(QChar(0x2026)));
        // The cell under the cut name is still found by the whole one.
        QCOMPARE(results->item(0, 3)->text(), QStringLiteral("under a long name"));
        // The content is random, so length and ending are all that can be checked. The lower bound
        // of 500 makes sure that a useful part remains of the 8000000 digits.
        const QString big = results->item(0, 0)->text();
        QVERIFY2(big.size() > 500 && big.size() <= 1001, qPrintable(QString::number(big.size())));
        QVERIFY(big.endsWith(QChar(0x2026)));
        const QString lines = results->item(0, 1)->text();
        QVERIFY2(lines.size() <= 1001, qPrintable(QString::number(lines.size())));
        // The cut limits the length but leaves line feeds as they are: the kept text still begins
        // with "line" and its empty lines.
        QVERIFY(lines.startsWith(QStringLiteral("line\n\n")));
        QVERIFY(lines.endsWith(QChar(0x2026)));
        // A value below the limit keeps its exact text, without an ellipsis.
        QCOMPARE(results->item(0, 2)->text(), QStringLiteral("short"));
    }

    // Return on a table or column of the schema puts its name into the SQL, as a double click
    // does, and the typing goes on there.
    void aSchemaNameIsInsertedFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Qt reports the keypad's Enter as a key of its own and with KeypadModifier set. A handler
        // that compares with Key_Return, or that demands no modifiers at all, would pass the first
        // row and fail the second.
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void aSchemaNameIsInsertedFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        NamedQueryEditorWidget editor;
        editor.setKestorContext(m_gateway->baseUrl(), m_gateway->token(), QStringLiteral("Plant"));
        editor.setQueries({namedQuery()});
        editor.show();
        // A widget has the focus just while its window is active, so without this wait the
        // hasFocus() checks below could not hold.
        QVERIFY(QTest::qWaitForWindowActive(&editor, kRunnerWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(schemaStatusOf(editor).contains(QStringLiteral("table(s)")), kRunnerWaitMs);
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("namedQuerySchema"));
        auto *sql = editor.findChild<QPlainTextEdit *>(QStringLiteral("namedQuerySql"));
        tree->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(tree->hasFocus(), kRunnerWaitMs);
        // The key acts on the current item, so the table is made current before the key is sent.
        // The query's SQL starts empty, which is why the whole text can be compared afterwards.
        tree->setCurrentItem(tree->findItems(QStringLiteral("tag_history"), Qt::MatchExactly).first());
        QTest::keyClick(tree, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(sql->toPlainText(), QStringLiteral("tag_history"));
        QCOMPARE(editor.queries().first().sql, QStringLiteral("tag_history"));
        QVERIFY(sql->hasFocus());
    }

    void refusedRunsSayWhy()
    {
        // No context is set yet, so the run is refused without a request and the status is there
        // when executeQuery returns; hence a plain comparison without a wait.
        NamedQueryEditorWidget editor;
        editor.executeQuery(QStringLiteral("Recent A"), {});
        QCOMPARE(runStatusOf(editor), QStringLiteral("Kestor connection is not configured."));
        // A token the gateway doesn't know makes it refuse the run. Its wording is not fixed here:
        // the test asks for some text after the prefix and for the same text from lastRunError().
        editor.setKestorContext(m_gateway->baseUrl(), QStringLiteral("not-a-token"), QStringLiteral("Plant"));
        editor.executeQuery(QStringLiteral("Recent A"), {{"path", "[DEFAULT]A"}});
        QTRY_VERIFY_WITH_TIMEOUT(runStatusOf(editor).startsWith(QStringLiteral("Query failed: ")), kRunnerWaitMs);
        QVERIFY(runStatusOf(editor).size() > QStringLiteral("Query failed: ").size());
        QCOMPARE(editor.lastRunError(), runStatusOf(editor));
        // The status line has to look like an error too: its style sheet must name the theme's
        // error colour.
        QVERIFY(editor.findChild<QLabel *>(QStringLiteral("namedQueryRunStatus"))->styleSheet().contains(
            tokenColor(ColorToken::error).name()));
    }

    // A run left without an answer says that an update may still be made, so it is not simply
    // run again. The gateway's real 15 s time-out is waited out, bounded by a longer deadline.
    void aRunLeftWithoutAnAnswerSaysAnUpdateMayBeMade()
    {
        const QString failed = QStringLiteral("Query failed: ");
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("P"));
        editor.executeQuery(QStringLiteral("Slow"), {});
        // Seeing the request arrive first proves that the connection works, so the failure that
        // follows comes from the missing answer and not from an unreachable server.
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/Slow/execute")) >= 0, kRunnerWaitMs);
        // Never answered, it runs out.
        QTRY_VERIFY_WITH_TIMEOUT(runStatusOf(editor).startsWith(failed), 40000);
        QCOMPARE(runStatusOf(editor), failed + QStringLiteral("Kestor gave no answer within 15 s. The query may still be "
                                                              "running there, so an update may still be made; look "
                                                              "before running it again."));
        // lastRunError() carries the full text with its warning, prefix included, so a caller that
        // reads it instead of the label learns the same.
        QCOMPARE(editor.lastRunError(), runStatusOf(editor));
    }

    // A failure the gateway gives no text for still says what happened.
    void silentFailuresSayWhy()
    {
        const QString failed = QStringLiteral("Query failed: ");
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("P"));
        editor.executeQuery(QStringLiteral("Refused again"), {});
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/Refused%20again/execute")) >= 0, kRunnerWaitMs);
        // The body is empty, so the message has to be made from the status code alone. The space
        // in the query's name shows up as %20 in the request line.
        server.answer(indexOfRequest(server, QStringLiteral("/Refused%20again/execute")), 502, {});
        QTRY_COMPARE_WITH_TIMEOUT(runStatusOf(editor), failed + QStringLiteral("The gateway refused this (HTTP 502)."),
                                  kRunnerWaitMs);

        // Nothing listens where the gateway was.
        QTcpServer gone;
        // Without a port given, listen() lets the system pick a free one. Closing the server at
        // once leaves a port number on which a connection is refused, which fails quickly instead
        // of timing out.
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const quint16 port = gone.serverPort();
        gone.close();
        editor.setKestorContext(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("tok"), QStringLiteral("P"));
        editor.executeQuery(QStringLiteral("Unreachable"), {});
        // The whole text is compared, because the status of the failure before begins with the
        // same prefix and would end a startsWith() wait too early.
        QTRY_COMPARE_WITH_TIMEOUT(runStatusOf(editor), failed + QStringLiteral("Could not reach the gateway."), kRunnerWaitMs);
    }

    // A success status whose answer broke off (the connection closed before the length its head
    // gave) is no refusal, and the part that came is not shown as the error.
    void aSuccessThatBrokeOffIsNoRefusal_data()
    {
        QTest::addColumn<QByteArray>("part");
        // The two rows differ in whether any of the body comes. With a part there is text that
        // could be mistaken for the gateway's own error message.
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("part") << QByteArray(R"({"rows":[{"a":1},{"a")");
    }
    void aSuccessThatBrokeOffIsNoRefusal()
    {
        QFETCH(QByteArray, part);
        const QString failed = QStringLiteral("Query failed: ");
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("P"));
        editor.executeQuery(QStringLiteral("Q"), {});
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/Q/execute")) >= 0, kRunnerWaitMs);
        // The last argument is the length announced in the head, 100 bytes more than are sent: the
        // 21 bytes of "part" are announced as 121. When the connection closes, the client knows
        // that the answer is incomplete.
        server.answer(indexOfRequest(server, QStringLiteral("/Q/execute")), 200, part, part.size() + 100);
        QTRY_VERIFY_WITH_TIMEOUT(runStatusOf(editor).startsWith(failed), kRunnerWaitMs);
        // The warning differs from that of a time-out: a success status did arrive, so the query
        // has run, whereas without an answer it may still be running.
        QCOMPARE(runStatusOf(editor), failed + QStringLiteral("Kestor's answer broke off (Connection closed). The query "
                                                              "ran there, so an update may have been made; look before "
                                                              "running it again."));
        QCOMPARE(editor.lastRunError(), runStatusOf(editor));
    }

    // A schema answer cut off by the size cap, the time-out or a lost connection says why, never
    // shows the part that came as the gateway's reason. The real 10 s time-out is waited out.
    void aCutSchemaAnswerSaysWhy_data()
    {
        // Status 0 is this test's sign for sending no answer at all. The rows that break off
        // announce 100 bytes more than they send.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("part");
        QTest::addColumn<qsizetype>("announced");
        QTest::addColumn<QString>("said");
        const QString broke = QStringLiteral("Kestor's answer broke off (Connection closed).");
        const QByteArray part("{\"tables\":[{\"name\":\"tag_history\",\"columns\":[{\"name\"");
        QTest::newRow("broke off, nothing") << 200 << QByteArray() << qsizetype(100) << broke;
        QTest::newRow("broke off, part") << 200 << part << part.size() + 100 << broke;
        // Complete, valid JSON with a name of 9 * 1024 * 1024 = 9437184 characters. Its size is
        // then the one thing that can make the editor refuse it.
        const QByteArray big = "{\"tables\":[{\"name\":\"" + QByteArray(9 * 1024 * 1024, 'x') + "\"}]}";
        QTest::newRow("past the cap") << 200 << big << qsizetype(-1)
                                      << QStringLiteral("Kestor's answer is larger than the 8 MB Tessan reads.");
        QTest::newRow("no answer") << 0 << QByteArray() << qsizetype(-1)
                                   << QStringLiteral("Kestor gave no answer within 10 s.");
    }
    void aCutSchemaAnswerSaysWhy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, part);
        QFETCH(qsizetype, announced);
        QFETCH(QString, said);
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("P"));
        // The editor asks for the schema by itself once it has a context. Waiting for the request
        // first makes sure there is something to answer, or to leave unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/default/schema")) >= 0, kRunnerWaitMs);
        // For status 0 the request stays open, and the editor's own 10 s limit has to end it. The
        // 40000 ms below leave 30 s beyond that.
        if (status != 0)
            server.answer(indexOfRequest(server, QStringLiteral("/default/schema")), status, part, announced);
        QTRY_VERIFY_WITH_TIMEOUT(schemaStatusOf(editor).startsWith(QStringLiteral("Schema unavailable")), 40000);
        QCOMPARE(schemaStatusOf(editor), QStringLiteral("Schema unavailable: ") + said);
        // The part sent names tag_history, yet no table may appear: an incomplete schema is
        // dropped as a whole.
        QCOMPARE(schemaTables(editor), QStringList());
    }

    // A page of a proxy in the gateway's place, or an answer cut short, is said as such rather
    // than read as a query that found no rows or a database without tables.
    void answersThatAreNoResultAreFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each body arrives completely and with status 200, so neither the network nor the status
        // shows a failure; the editor has to notice it from the content. The same three bodies are
        // tried on the schema and on a run.
        QTest::newRow("page") << QByteArray("<html><body>Signed out</body></html>");
        QTest::newRow("cut") << QByteArray(R"({"rows":[{"a":1},{"a")");
        QTest::newRow("empty") << QByteArray();
    }
    void answersThatAreNoResultAreFailures()
    {
        QFETCH(QByteArray, body);
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        // Built before the context is set, because setting it sends the schema request whose reply
        // has to be recorded.
        Arrivals arrivals(editor);
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("P"));
        // The trailing space in the fragment ties the match to the end of the path, as a space
        // follows the path in a request line.
        QVERIFY(arrivals.answer(server, QStringLiteral("/schema "), body));
        QTRY_COMPARE_WITH_TIMEOUT(schemaStatusOf(editor), QStringLiteral("Schema unavailable: Kestor's answer is not a schema."),
                                  kRunnerWaitMs);
        editor.executeQuery(QStringLiteral("Q"), {});
        QVERIFY(arrivals.answer(server, QStringLiteral("/Q/execute"), body));
        QTRY_COMPARE_WITH_TIMEOUT(runStatusOf(editor), QStringLiteral("Query failed: Kestor's answer is not a query result."),
                                  kRunnerWaitMs);
        QCOMPARE(editor.lastRunError(), runStatusOf(editor));
    }

    // The database connections the gateway lists (up to 8 MB of them) are read on a worker,
    // each name once.
    void connectionsAreReadOffTheGuiThread()
    {
        scriptingtest::HeldReplyServer server;
        // Set up before the request goes out, so the worker cannot get past the named step before
        // the test has looked at the list.
        WorkerStepHold reading("reading the database connections");
        NamedQueryEditorWidget editor;
        auto *database = editor.findChild<QComboBox *>(QStringLiteral("namedQueryDatabase"));
        QVERIFY(database);
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("P"));
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("GET /api/config/historian/connections ")) >= 0,
                                 kRunnerWaitMs);
        // A name far longer than any connection's is not offered.
        const QString endless(1024 * 1024, u'c');
        QJsonArray listed{QJsonObject{{"name", "default"}}, QJsonObject{{"name", endless}}};
        // 20000 different names, listed twice and with a blank on each side. Trimmed and taken
        // once each they make 20000 entries, and with "default" in front 20001, so db0 stands at
        // index 1 and db19999 at index 20000.
        for (int copy = 0; copy < 2; ++copy)
            for (int i = 0; i < 20000; ++i)
                listed << QJsonObject{{"name", QStringLiteral(" db%1 ").arg(i)}};
        // What the list holds before the answer. While the worker is held at its step the count
        // must stay the same, which shows that the GUI thread hasn't filled the list on its own.
        const int shownBefore = database->count();
        server.answer(indexOfRequest(server, QStringLiteral("GET /api/config/historian/connections ")), 200,
                      QJsonDocument(listed).toJson(QJsonDocument::Compact));
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, kRunnerWaitMs);
        QCOMPARE(database->count(), shownBefore);
        reading.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(database->count(), 20001, kRunnerWaitMs);
        QCOMPARE(database->itemText(0), QStringLiteral("default"));
        QCOMPARE(database->itemText(1), QStringLiteral("db0"));
        QCOMPARE(database->itemText(20000), QStringLiteral("db19999"));
        // The name of 1024 * 1024 characters stood second in the answer, before db0; it takes no
        // place in the list and leaves no gap there.
        QCOMPARE(database->findText(endless), -1);
    }

    // Only the latest run shows; cells as the designer writes them.
    void olderRunRepliesAreDropped()
    {
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("My Project"));
        // The slash in the name has to travel as %2F, or the path would gain a segment and name
        // something else. Both runs use the same name and differ in their parameter, so their
        // request lines are equal and are told apart by position.
        editor.executeQuery(QStringLiteral("a/b c"), {{"p", "1"}});
        editor.executeQuery(QStringLiteral("a/b c"), {{"p", "2"}});
        // Waits for two POST lines: the inner call finds the first, the outer one searches behind
        // it. With no POST yet the inner result is -1, the search starts at 0 and finds nothing,
        // so the wait goes on.
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("POST"), indexOfRequest(server, "POST") + 1) >= 0,
                                 kRunnerWaitMs);
        const int first = indexOfRequest(server, QStringLiteral("POST"));
        const int second = indexOfRequest(server, QStringLiteral("POST"), first + 1);
        QCOMPARE(server.requests().at(first),
                 QStringLiteral("POST /api/projects/My%20Project/named-queries/a%2Fb%20c/execute HTTP/1.1"));
        // The columns are the keys of all rows together, so "c" gets one though the first row
        // lacks it. A missing key and a JSON null both show as NULL, nested values as compact
        // JSON, and numbers in %g form: 1234567 gives 1.23457e+06 and 2.50 gives 2.5.
        server.answer(second, 200, R"({"rows":[{"b":1234567,"a":true},{"a":null,"c":{"k":[1]}},{"b":2.50}]})");
        QTRY_COMPARE_WITH_TIMEOUT(runStatusOf(editor), QStringLiteral("3 row(s) returned."), kRunnerWaitMs);
        // Answered after the newer result is already shown. If it were accepted, the table would
        // have the single column "x".
        server.answer(first, 200, R"({"rows":[{"x":1}]})");
        QTableWidget *results = resultsOf(editor);
        QCOMPARE(headerOf(results), (QStringList{"a", "b", "c"}));
        QCOMPARE(results->item(0, 0)->text(), QStringLiteral("true"));
        QCOMPARE(results->item(0, 1)->text(), QStringLiteral("1.23457e+06"));
        QCOMPARE(results->item(0, 2)->text(), QStringLiteral("NULL"));
        QCOMPARE(results->item(1, 0)->text(), QStringLiteral("NULL"));
        QCOMPARE(results->item(1, 2)->text(), QStringLiteral("{\"k\":[1]}"));
        QCOMPARE(results->item(2, 1)->text(), QStringLiteral("2.5"));
        // The older answer came after and changed nothing: wait for a newer run's to be sure.
        editor.executeQuery(QStringLiteral("x"), {});
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/x/execute")) >= 0, kRunnerWaitMs);
        server.answer(indexOfRequest(server, QStringLiteral("/x/execute")), 500, "plain failure text");
        QTRY_COMPARE_WITH_TIMEOUT(runStatusOf(editor), QStringLiteral("Query failed: plain failure text"), kRunnerWaitMs);
        // A failed run leaves the last result in the table; just the status changes. That the
        // columns are still a, b and c also shows that the late older answer was dropped.
        QCOMPARE(headerOf(results), (QStringList{"a", "b", "c"}));
    }

    // A reply larger than the table can hold at once is shown cut, and the status says how far.
    void oversizedRepliesAreShownCut_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("shownRows");
        QTest::addColumn<int>("shownColumns");
        QTest::addColumn<QString>("status");
        // Three limits are met one at a time: 50000 rows, 256 columns, and 250000 cells. In the
        // last row 1300 * 200 = 260000 cells are too many although rows and columns are each
        // within their limits, so whole rows are dropped: 250000 / 200 = 1250.
        QTest::newRow("within") << 3 << 2 << 3 << 2 << QStringLiteral("3 row(s) returned.");
        QTest::newRow("rows") << 50001 << 1 << 50000 << 1
                              << QStringLiteral("50001 row(s) returned; the table shows the first 50000 rows and 1 columns.");
        QTest::newRow("columns") << 1 << 300 << 1 << 256
                                 << QStringLiteral("1 row(s) returned; the table shows the first 1 rows and 256 columns.");
        QTest::newRow("cells") << 1300 << 200 << 1250 << 200
                               << QStringLiteral("1300 row(s) returned; the table shows the first 1250 rows and 200 columns.");
    }

    void oversizedRepliesAreShownCut()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(int, shownRows);
        QFETCH(int, shownColumns);
        QFETCH(QString, status);
        // Builds the JSON as text. The names start at 100000 so that all have six digits, which
        // makes their order as text the same as their order as numbers.
        QByteArray row = "{";
        for (int c = 0; c < columns; ++c)
            row += (c ? ",\"" : "\"") + QByteArray::number(100000 + c) + "\":1";
        row += "}";
        QByteArray body = "{\"rows\":[";
        for (int r = 0; r < rows; ++r)
            body += (r ? "," : "") + row;
        body += "]}";

        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        editor.executeQuery(QStringLiteral("Big"), {});
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/Big/execute")) >= 0, kRunnerWaitMs);
        server.answer(indexOfRequest(server, QStringLiteral("/Big/execute")), 200, body);
        QTRY_VERIFY_WITH_TIMEOUT(!runStatusOf(editor).isEmpty(), kRunnerWaitMs);
        QCOMPARE(runStatusOf(editor), status);
        QTableWidget *results = resultsOf(editor);
        QCOMPARE(results->rowCount(), shownRows);
        QCOMPARE(results->columnCount(), shownColumns);
        // The last shown cell must hold a value, so the table is filled up to its corner and not
        // merely given its size.
        QCOMPARE(results->item(shownRows - 1, shownColumns - 1)->text(), QStringLiteral("1"));
        // Showing less than came is no failure: the status says it, and the error stays empty.
        QCOMPARE(editor.lastRunError(), QString());
    }

    // A refusal is the gateway's text: the run's and the schema's status lines show 20 lines of
    // 500 characters of it at most, whether it came as JSON or as plain text.
    // A schema of more tables and columns than the tree can take at once (up to 8 MB of them) has
    // the first 50000 shown, the status saying how many more rows there would have been (nameless
    // columns and tables make none); a name goes into a row on one short line, and into the SQL whole.
    void aLargeSchemaIsShownOnlySoFar()
    {
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/default/schema")) >= 0, kRunnerWaitMs);
        // Tests both limits at once: 100000 characters before the first line feed, then 5000 more
        // lines. It serves as a table's name and as a column's type.
        const QString longName = QString(100000, u't') + QStringLiteral("\nmore").repeated(5000);
        QJsonArray tables{QJsonObject{{"name", longName}, {"columns", QJsonArray{QJsonObject{{"name", "c"}, {"type", longName}}}}}};
        // Each of these tables gives 1001 rows to the tree, itself and 1000 named columns. The two
        // columns added after the loop, one without a name and one with an empty name, must add
        // nothing to any count.
        for (int t = 1; t <= 100; ++t) {
            QJsonArray columns;
            for (int c = 0; c < 1000; ++c)
                columns.append(QJsonObject{{"name", QStringLiteral("c%1").arg(c)}});
            columns.append(QJsonObject{{"type", "int"}});
            columns.append(QJsonObject{{"name", ""}, {"type", "int"}});
            tables.append(QJsonObject{{"name", QStringLiteral("t%1").arg(t)}, {"columns", columns}});
        }
        // A table without a name is left out together with its column, even though that column has
        // one.
        tables.append(QJsonObject{{"columns", QJsonArray{QJsonObject{{"name", "c"}}}}});
        server.answer(indexOfRequest(server, QStringLiteral("/default/schema")), 200,
                      QJsonDocument(QJsonObject{{"tables", tables}}).toJson(QJsonDocument::Compact));
        QTRY_VERIFY_WITH_TIMEOUT(schemaStatusOf(editor).contains(QStringLiteral("table(s)")), kRunnerWaitMs);
        // The long table and its column take 2 rows, t1 to t49 take 49 * 1001 = 49049, and 949
        // remain: t50 and 948 of its columns. That makes 1 + 49 + 1 = 51 tables and 1 + 49000 +
        // 948 = 49949 columns. Of 2 + 100 * 1001 = 100102 rows in all, 50102 are not shown.
        QCOMPARE(schemaStatusOf(editor), QStringLiteral("51 table(s), 49949 column(s). 50102 more not shown."));
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("namedQuerySchema"));
        QCOMPARE(tree->topLevelItemCount(), 51);
        QCOMPARE(tree->topLevelItem(50)->text(0), QStringLiteral("t50"));
        QCOMPARE(tree->topLevelItem(50)->childCount(), 948);
        QTreeWidgetItem *wordy = tree->topLevelItem(0);
        // Both rows are held to one line of 300 characters: the table by its name, its column by
        // the long type that follows the short name "c".
        VERIFY_SHOWN_CUT(wordy->text(0), 1, 300);
        VERIFY_SHOWN_CUT(wordy->child(0)->text(0), 1, 300);
        // Cutting is for display; the full name stays under Qt::UserRole, from where it can still
        // be used unshortened.
        QCOMPARE(wordy->data(0, Qt::UserRole).toString(), longName);
    }

    void refusalsAreShownCut_data()
    {
        QTest::addColumn<bool>("run");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kept");
        const QString longLine(100000, u'r');
        const QString manyLines = QStringLiteral("why\n").repeated(5000);
        // Wraps a text the way the gateway reports an error, so the same text can be tried as JSON
        // and as a plain body.
        const auto json = [](const QString &error) {
            return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("run, one long line") << true << json(longLine) << longLine.left(20);
        // The first 20 characters are five times "why" with its line feed, so this row also checks
        // that line breaks survive in the status.
        QTest::newRow("run, many lines as plain text") << true << manyLines.toUtf8() << manyLines.left(20);
        QTest::newRow("schema, many lines") << false << json(manyLines) << manyLines.left(20);
        QTest::newRow("schema, one long line as plain text") << false << longLine.toUtf8() << longLine.left(20);
    }
    void refusalsAreShownCut()
    {
        QFETCH(bool, run);
        QFETCH(QByteArray, body);
        QFETCH(QString, kept);
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery()});
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        // The schema is asked for in either case as soon as the context is set; a run is needed
        // just for the rows that test the run's status. The fragment below picks the matching
        // request.
        if (run)
            editor.executeQuery(QStringLiteral("Big"), {});
        const QString fragment = run ? QStringLiteral("/Big/execute") : QStringLiteral("/default/schema");
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, fragment) >= 0, kRunnerWaitMs);
        server.answer(indexOfRequest(server, fragment), 500, body);
        const QString said = run ? QStringLiteral("Query failed: ") : QStringLiteral("Schema unavailable: ");
        const auto status = [&] { return run ? runStatusOf(editor) : schemaStatusOf(editor); };
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(said), kRunnerWaitMs);
        QVERIFY2(status().startsWith(said + kept), qPrintable(status().left(200)));
        // 20 lines of text and one more for the mark of the cut make 21. The length allows the
        // prefix, 500 characters and the ellipsis: 14 + 501 = 515 for a run, 20 + 501 = 521 for
        // the schema.
        VERIFY_SHOWN_CUT(status(), 21, said.size() + 501);
        if (run)
            QCOMPARE(editor.lastRunError(), status());
    }

    // A refusal that is not JSON, such as a proxy's error page, is shown as the text it is.
    void refusalsAreShownAsText_data()
    {
        QTest::addColumn<bool>("run");
        QTest::newRow("run") << true;
        QTest::newRow("schema") << false;
    }
    void refusalsAreShownAsText()
    {
        QFETCH(bool, run);
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery()});
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        if (run)
            editor.executeQuery(QStringLiteral("Big"), {});
        const QString fragment = run ? QStringLiteral("/Big/execute") : QStringLiteral("/default/schema");
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, fragment) >= 0, kRunnerWaitMs);
        // Sent with an error status, so the body is taken as the reason for the refusal and shown
        // after the prefix.
        server.answer(indexOfRequest(server, fragment), 500, QByteArrayLiteral("<b>x</b>"));
        const QString shown = run ? QStringLiteral("Query failed: <b>x</b>") : QStringLiteral("Schema unavailable: <b>x</b>");
        auto *label = editor.findChild<QLabel *>(run ? QStringLiteral("namedQueryRunStatus") : QStringLiteral("namedQuerySchemaStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), shown, kRunnerWaitMs);
        // text() returns the same string in any format, so comparing it proves nothing about the
        // display. QLabel's default, AutoText, would take the tags for rich text and show a bold
        // x.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // A reply is read on a worker: while the workers are held the page goes on and shows nothing
    // of it; a run asked for meanwhile wins over the one still being read.
    void runRepliesAreReadOffTheGuiThread()
    {
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        Arrivals arrivals(editor);
        QTableWidget *results = resultsOf(editor);
        {
            // The block sets how long the workers are held: they go on when pool is destroyed at
            // its end. The answer to "Old" is in by then, but its reading cannot have finished
            // inside.
            PoolHold pool;
            pool.hold();
            editor.executeQuery(QStringLiteral("Old"), {});
            QVERIFY(arrivals.answer(server, QStringLiteral("/Old/execute"), R"({"rows":[{"old":1},{"old":2}]})"));
            // A zero timer fires when the event loop turns, so its tick shows that the GUI thread
            // isn't blocked waiting for the held reading. Only after that does the empty status
            // mean something.
            bool ticked = false;
            QTimer::singleShot(0, &editor, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            QCOMPARE(runStatusOf(editor), QString());
            QCOMPARE(results->columnCount(), 0);
            // Started while the older answer still waits to be read. When the block ends and the
            // workers go on, "Old" is no longer the latest run.
            editor.executeQuery(QStringLiteral("New"), {});
        }
        // The older reply's read has ended and been dropped.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kRunnerWaitMs));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(runStatusOf(editor), QString());
        QCOMPARE(results->columnCount(), 0);
        // "New" is still entitled to its answer: dropping the older result must not have ended the
        // newer run.
        QVERIFY(arrivals.answer(server, QStringLiteral("/New/execute"), R"({"rows":[{"new":"x"}]})"));
        QTRY_COMPARE_WITH_TIMEOUT(runStatusOf(editor), QStringLiteral("1 row(s) returned."), kRunnerWaitMs);
        QCOMPARE(headerOf(results), QStringList{"new"});
        QCOMPARE(results->item(0, 0)->text(), QStringLiteral("x"));
    }

    // A run's answer belongs to the query and the project shown when it was sent: once the form
    // shows another, before the answer comes or while it is read, the answer is not shown under it.
    void runRepliesForAnotherQueryAreDropped_data()
    {
        // The two flags vary independently: when the change happens, and whether it is the query
        // or the project that changes.
        QTest::addColumn<bool>("whileRead");
        QTest::addColumn<bool>("otherProject");
        QTest::newRow("another query, before the answer") << false << false;
        QTest::newRow("another query, while read") << true << false;
        QTest::newRow("another project, before the answer") << false << true;
        QTest::newRow("another project, while read") << true << true;
    }
    void runRepliesForAnotherQueryAreDropped()
    {
        QFETCH(bool, whileRead);
        QFETCH(bool, otherProject);
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        NamedQuery second = namedQuery();
        second.name = QStringLiteral("Other");
        editor.setQueries({namedQuery(), second});
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        Arrivals arrivals(editor);
        // The project changes through a new context on the same server, the query by choosing the
        // second row of the list, as a user would. Both must make the pending answer outdated.
        const auto showAnother = [&] {
            if (otherProject)
                editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("Q"));
            else
                editor.findChild<QListWidget *>(QStringLiteral("namedQueryList"))->setCurrentRow(1);
        };
        // Sent while the first query, also named "Scratch", is the one shown; the run thus belongs
        // to the form as it is before showAnother().
        editor.executeQuery(QStringLiteral("Scratch"), {});
        {
            // With whileRead the workers are held, the answer arrives, and the change comes before
            // it can be read. Otherwise pool holds nothing and the change is made before the
            // answer is even sent.
            PoolHold pool;
            if (whileRead)
                pool.hold();
            else
                showAnother();
            QVERIFY(arrivals.answer(server, QStringLiteral("/Scratch/execute"), R"({"rows":[{"scratch":1}]})"));
            if (whileRead)
                showAnother();
        }
        // Gives the outdated result every chance to appear before its absence is checked: the
        // reading ends, then its posted events are delivered.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kRunnerWaitMs));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(runStatusOf(editor), QString());
        QCOMPARE(resultsOf(editor)->columnCount(), 0);
    }

    // The same for the schema: read on a worker, and a refresh asked for meanwhile wins.
    void schemaRepliesAreReadOffTheGuiThread()
    {
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery()});
        // Has to be there before the context is set, which sends the first schema request.
        Arrivals arrivals(editor);
        {
            PoolHold pool;
            // Held before the context is set, so the first schema answer cannot be read before the
            // test has seen the state in between.
            pool.hold();
            editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
            QVERIFY(arrivals.answer(server, QStringLiteral("/default/schema"), R"({"tables":[{"name":"old"}]})"));
            bool ticked = false;
            QTimer::singleShot(0, &editor, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            QCOMPARE(schemaTables(editor), QStringList());
            // The answer is already in, but unread: the status goes on saying that the schema is
            // loading, and the tree stays empty.
            QCOMPARE(schemaStatusOf(editor), QStringLiteral("Loading schema…"));
            // Sends a second request for the same database while the first answer waits to be
            // read, which makes that first answer outdated.
            editor.refreshSchema();
        }
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kRunnerWaitMs));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(schemaTables(editor), QStringList());
        // nth is 1 because both requests have the same path: the one at 0 was answered with "old",
        // and this is the refresh.
        QVERIFY(arrivals.answer(server, QStringLiteral("/default/schema"), R"({"tables":[{"name":"new"}]})", 1));
        QTRY_COMPARE_WITH_TIMEOUT(schemaTables(editor), QStringList{"new"}, kRunnerWaitMs);
        QCOMPARE(schemaStatusOf(editor), QStringLiteral("1 table(s), 0 column(s)."));
    }

    // Several schema requests are open at once and are answered in another order than they were
    // sent. An answer counts if it is for the database chosen now, not because it came last.
    void schemaRepliesForAnEarlierChoiceAreIgnored()
    {
        scriptingtest::HeldReplyServer server;
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery()});
        editor.setKestorContext(server.baseUrl(), QString(), QStringLiteral("P"));
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/connections HTTP")) >= 0, kRunnerWaitMs);
        server.answer(indexOfRequest(server, QStringLiteral("/connections HTTP")), 200,
                      R"([{"name":"default"},{"name":" plant "},{"name":""},{"name":"lab"}])");
        auto *database = editor.findChild<QComboBox *>(QStringLiteral("namedQueryDatabase"));
        // Four entries are listed and three remain: the blanks around "plant" are trimmed, the
        // empty name is left out, and "default" is not offered a second time.
        QTRY_COMPARE_WITH_TIMEOUT(database->count(), 3, kRunnerWaitMs);
        QCOMPARE(database->itemText(1), QStringLiteral("plant"));
        // The connections have been read, but the schema request for "default" is still open, and
        // it stays so until after the choice has moved on.
        QCOMPARE(schemaStatusOf(editor), QStringLiteral("Loading schema…"));
        // Each change of the choice sends its own request, so "default" and "plant" are both
        // outdated once "lab" is chosen.
        database->setCurrentText(QStringLiteral("plant"));
        database->setCurrentText(QStringLiteral("lab"));
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/lab/schema")) >= 0, kRunnerWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/plant/schema")) >= 0, kRunnerWaitMs);
        // Of the three columns the one without a name is skipped, which leaves 2; the second table
        // has no name and is not counted, which leaves 1.
        server.answer(indexOfRequest(server, QStringLiteral("/lab/schema")), 200,
                      R"({"tables":[{"name":"samples","columns":[{"name":"id","type":"INTEGER"},{"name":"note"},{}]},{"columns":[]}]})");
        QTRY_COMPARE_WITH_TIMEOUT(schemaStatusOf(editor), QStringLiteral("1 table(s), 2 column(s)."), kRunnerWaitMs);
        server.answer(indexOfRequest(server, QStringLiteral("/plant/schema")), 200, R"({"tables":[{"name":"wrong"}]})");
        server.answer(indexOfRequest(server, QStringLiteral("/default/schema")), 200, R"({"tables":[{"name":"wrong"}]})");
        // Refresh asks again for the choice of now; a failure says why.
        editor.refreshSchema();
        QTRY_VERIFY_WITH_TIMEOUT(indexOfRequest(server, QStringLiteral("/lab/schema"),
                                                indexOfRequest(server, QStringLiteral("/lab/schema")) + 1) >= 0,
                                 kRunnerWaitMs);
        // The tables shown stay while a refresh is under way, and neither of the two "wrong"
        // answers has replaced them.
        QCOMPARE(schemaTables(editor), QStringList{"samples"});
        server.answer(indexOfRequest(server, QStringLiteral("/lab/schema"), indexOfRequest(server, "/lab/schema") + 1), 503,
                      R"({"error":"connection 'lab' is down"})");
        QTRY_COMPARE_WITH_TIMEOUT(schemaStatusOf(editor), QStringLiteral("Schema unavailable: connection 'lab' is down"),
                                  kRunnerWaitMs);
        // A schema that could not be read leaves no tables behind, unlike a failed run, which
        // keeps the last result in its table.
        QVERIFY(schemaTables(editor).isEmpty());
        // Choosing a database in the list also changes the query being edited, so the choice is
        // kept with it.
        QCOMPARE(editor.queries().first().database, QStringLiteral("lab"));
    }

private:
    // A query with a name and nothing else set. The tests that insert a schema name rely on its
    // SQL being empty, since they compare the whole text afterwards.
    static NamedQuery namedQuery()
    {
        NamedQuery query;
        query.name = QStringLiteral("Scratch");
        return query;
    }

    // Null until initTestCase fills it, which lets the theme be set before the gateway is built.
    // Released in cleanupTestCase.
    std::unique_ptr<GatewayFixture> m_gateway;
};

// The class has Q_OBJECT and is defined in a .cpp file, so the generated .moc file has to be
// included after it, as is done at the end.
TESSAN_TEST(TestNamedQueryRunner)

} // namespace namedqueryrunner
#include "TestNamedQueryRunner.moc"

// Reading an agent definition: defaults for what is missing or of another type, and
// the two limits found where the gateway's listing nests them.
#include "TessanTestRegistry.h"

#include "ondira/AgentDef.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace agentdef {

using ostrel::tessan::ondira::agents::AgentDef;

namespace {

// Text that does not parse gives an empty object, not an error: a slip in a row's JSON would be
// read as the default record.
QJsonObject agentJson(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TestAgentDef : public QObject
{
    Q_OBJECT

private slots:
    // An absent "valid" counts as true while an absent "enabled" counts as false, so a definition
    // without either is in order but switched off.
    void emptyObjectIsTheDefaultRecord()
    {
        const AgentDef d = AgentDef::fromJson({});
        QCOMPARE(d.trigger.kind, QStringLiteral("manual"));
        QCOMPARE(d.trigger.op, QStringLiteral("gt"));
        QCOMPARE(d.trigger.value, 0.0);
        QCOMPARE(d.trigger.holdOffSec, 60);
        QCOMPARE(d.budget.tokensPerRun, 20000);
        QCOMPARE(d.budget.runsPerHour, 30);
        QCOMPARE(d.maxSteps, 6);
        QCOMPARE(d.timeoutSec, 60);
        QVERIFY(!d.enabled);
        QVERIFY(d.valid);
    }

    // Where a value is refused, the expected one differs from what a plain conversion would give,
    // so the two cannot be confused.
    void members_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kind of wrong type") << QByteArray(R"({"trigger":{"kind":5}})") << "kind" << "manual";
        // The 3 is no string and becomes an empty entry in its place, giving "a||b"; were it
        // dropped, the join would give "a|b".
        QTest::newRow("tools keep their places")
            << QByteArray(R"({"tools":["a",3,"b"]})") << "tools" << "a||b";
        QTest::newRow("tokens truncated") << QByteArray(R"({"budget":{"tokensPerRun":1500.7}})") << "tokens" << "1500";
        // A count of runs that is not whole falls back to the default 30 and is not truncated to
        // 2, unlike the token count above, where 1500.7 becomes 1500.
        QTest::newRow("runs not whole") << QByteArray(R"({"budget":{"runsPerHour":2.5}})") << "runs" << "30";
        QTest::newRow("steps at the top") << QByteArray(R"({"maxSteps":9})") << "steps" << "9";
        QTest::newRow("steps in budget") << QByteArray(R"({"budget":{"maxSteps":4}})") << "steps" << "4";
        QTest::newRow("top wins over budget")
            << QByteArray(R"({"maxSteps":9,"budget":{"maxSteps":4}})") << "steps" << "9";
        QTest::newRow("timeout in budget") << QByteArray(R"({"budget":{"timeoutSec":90}})") << "timeout" << "90";
        // A top-level value of the wrong type counts as missing: the reading goes on to the
        // budget's 90 and does not stop at the default 60.
        QTest::newRow("timeout not whole falls to budget")
            << QByteArray(R"({"timeoutSec":"x","budget":{"timeoutSec":90}})") << "timeout" << "90";
        QTest::newRow("verdict carried")
            << QByteArray(R"({"valid":false,"problem":"Unknown tool."})") << "verdict" << "false:Unknown tool.";
    }

    // All the fields are turned into strings under the names the rows use, so one expected column
    // serves texts, numbers and lists alike.
    void members()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const AgentDef d = AgentDef::fromJson(agentJson(json.constData()));
        const QHash<QString, QString> read{
            {QStringLiteral("kind"), d.trigger.kind},
            {QStringLiteral("tools"), d.tools.join(QStringLiteral("|"))},
            {QStringLiteral("tokens"), QString::number(d.budget.tokensPerRun)},
            {QStringLiteral("runs"), QString::number(d.budget.runsPerHour)},
            {QStringLiteral("steps"), QString::number(d.maxSteps)},
            {QStringLiteral("timeout"), QString::number(d.timeoutSec)},
            {QStringLiteral("verdict"), QStringLiteral("%1:%2").arg(d.valid ? "true" : "false", d.problem)}};
        // A field name missing from the table reads as an empty string, which no row expects, so a
        // misspelt one fails.
        QCOMPARE(read.value(field), expected);
    }
};

TESSAN_TEST(TestAgentDef)

} // namespace agentdef
#include "TestAgentDef.moc"

// The agent editor's checks and payload: names, instructions by bytes, cron fields, the
// outputs' needs, the trigger members sent per kind, and the gateway answers it reads.
#include "TessanTestRegistry.h"

#include "ondira/AgentRules.h"
#include "ondira/AgentRunDialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace agentrules {

using namespace ostrel::tessan::ondira;
using ostrel::tessan::ondira::agents::AgentDef;

namespace {

// Baseline definition that validateAgentDef accepts with no problems, so a test can spoil one
// member and put any message down to that change. If a new rule makes this definition fail, the
// expected counts and lists below shift with it.
AgentDef sendable()
{
    AgentDef d;
    d.name = QStringLiteral("alarm-rca");
    d.instructions = QStringLiteral("Find the cause.");
    d.outputs = {QStringLiteral("alarmNote")};
    return d;
}

// Malformed text gives a null document and so an empty object, not an error; a typo in a literal
// shows up only as a failed comparison later.
QJsonObject objectOf(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

// Qt Test runs the private slots as test functions and pairs checks and oddRunAnswers with the
// slot of the same name plus _data, so both must be renamed together. Q_OBJECT in a .cpp needs the
// moc include at the end.
class TestAgentRules : public QObject
{
    Q_OBJECT

private slots:
    void checks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // The exact number of messages expected, not a yes or no.
        QTest::addColumn<int>("problems");
        QTest::newRow("32 letters") << "name" << QString(32, u'a') << 0;
        QTest::newRow("33 letters") << "name" << QString(33, u'a') << 1;
        QTest::newRow("a_b-c") << "name" << "a_b-c" << 0;
        QTest::newRow("7up") << "name" << "7up" << 0;
        QTest::newRow("-abc") << "name" << "-abc" << 1;
        QTest::newRow("Abc") << "name" << "Abc" << 1;
        QTest::newRow("empty name") << "name" << "" << 1;
        QTest::newRow("16384 bytes") << "instructions" << QString(16384, u'a') << 0;
        QTest::newRow("16385 bytes") << "instructions" << QString(16385, u'a') << 1;
        // The limit counts UTF-8 bytes: 6000 characters of three bytes are 18000 bytes, over
        // 16384, though the character count is far below it.
        QTest::newRow("6000 three-byte characters") << "instructions" << QString(6000, QChar(0x20AC)) << 1;
        QTest::newRow("blanks only") << "instructions" << "   " << 1;
        // Blanks at the ends and runs of blanks add no empty fields, so this still counts as five.
        QTest::newRow("cron with extra blanks") << "cron" << "  0  6 * * *  " << 0;
        QTest::newRow("cron of four fields") << "cron" << "0 6 * *" << 1;
        QTest::newRow("cron of six fields") << "cron" << "0 6 * * * *" << 1;
    }

    void checks()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        AgentDef d = sendable();
        if (field == "name")
            d.name = value;
        else if (field == "instructions")
            d.instructions = value;
        else {
            // The final branch takes any field name other than the two above. The kind is set too,
            // so that the cron text is what the trigger depends on.
            d.trigger.kind = QStringLiteral("schedule");
            d.trigger.cron = value;
        }
        // QTEST needs the same type as the column, hence the cast to int.
        QTEST(int(validateAgentDef(d).size()), "problems");
    }

    void outputsNeedTheirParts()
    {
        AgentDef d = sendable();
        d.outputs = {QStringLiteral("proposal")};
        // Neither name counts as a propose_* tool: the first differs in case, the second in its
        // prefix.
        d.tools = {QStringLiteral("Propose_x"), QStringLiteral("proposal_x")};
        QCOMPARE(validateAgentDef(d), QStringList{"Outputs: a change proposal needs at least one propose_* tool."});
        d.tools << QStringLiteral("propose_tag_write");
        QVERIFY(validateAgentDef(d).isEmpty());
        d.outputs = {QStringLiteral("email")};
        QCOMPARE(validateAgentDef(d), QStringList{"Outputs: e-mail needs a roster."});
        d.name = QStringLiteral("Bad");
        d.outputs.clear();
        // The whole list is compared, so wording and order matter: the name problem comes before
        // the outputs one.
        QCOMPARE(validateAgentDef(d),
                 QStringList({"Name: 1-32 characters of a-z, 0-9, '_' and '-', starting with a letter or digit.",
                              "Outputs: choose at least one."}));
        // The bad name and empty outputs are still in place, so this looks for one message instead
        // of comparing the list.
        d.trigger.kind = QStringLiteral("tagCondition");
        QVERIFY(validateAgentDef(d).contains(QStringLiteral("Condition: choose the tag.")));
    }

    void payloadByTriggerKind()
    {
        AgentDef d = sendable();
        // Members of several trigger kinds are filled at once, to show that only those of the
        // chosen kind reach the payload.
        d.trigger.tagPrefix = QStringLiteral("[default]Tanks");
        d.trigger.minPriority = QStringLiteral("high");
        d.trigger.cron = QStringLiteral("0 6 * * *");
        d.trigger.tag = QStringLiteral("[default]Tank/Level");
        d.trigger.kind = QStringLiteral("tagCondition");
        QJsonObject body = agentDefToJson(d);
        // Object equality also fails on an extra member, so a leaked cron or tagPrefix would show.
        // The op, value and holdOffSec are not set by this test.
        QCOMPARE(body.value("trigger").toObject(),
                 QJsonObject({{"kind", "tagCondition"}, {"tag", "[default]Tank/Level"}, {"op", "gt"}, {"value", 0.0},
                              {"holdOffSec", 60}}));
        QCOMPARE(body.value("budget").toObject(), QJsonObject({{"tokensPerRun", 20000}, {"runsPerHour", 30}}));
        QCOMPARE(body.value("maxSteps").toInt(), 6);
        QVERIFY(!body.contains("roster") && !body.contains("valid") && !body.contains("problem"));
        // Clears the prefix and priority as well; left empty, they are omitted, and kind stands
        // alone.
        d.trigger = {};
        d.trigger.kind = QStringLiteral("alarmRaised");
        QCOMPARE(agentDefToJson(d).value("trigger").toObject(), QJsonObject({{"kind", "alarmRaised"}}));
        d.roster = QStringLiteral("night");
        QCOMPARE(agentDefToJson(d).value("roster").toString(), QStringLiteral("night"));
    }

    // A run as the gateway reads it back: numbers too large to be a run, a count or a
    // proposal, of another type, or negative read as none instead of a wrapped value.
    void oddRunAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<QList<qint64>>("proposals");
        QTest::newRow("as sent") << QByteArray(R"({"id":7,"tokens":{"total":1200},"proposalIds":[3,4]})") << qint64(7)
                                 << qint64(1200) << QList<qint64>{3, 4};
        // 1e19 is above the qint64 maximum of about 9.22e18, so that entry is dropped while the 5
        // beside it stays.
        QTest::newRow("huge") << QByteArray(R"({"id":1e300,"tokens":{"total":-1e300},"proposalIds":[1e19,5]})")
                              << qint64(0) << qint64(0) << QList<qint64>{5};
        QTest::newRow("other types") << QByteArray(R"({"id":"7","tokens":[1],"proposalIds":{"a":1}})") << qint64(0)
                                     << qint64(0) << QList<qint64>{};
        // Fractions are cut, not rounded: 2.9 reads as 2 and 2.5 as 2. In the list, -1 and 0 are
        // left out.
        QTest::newRow("negative, fraction") << QByteArray(R"({"id":-3,"tokens":{"total":2.9},"proposalIds":[-1,0,2.5]})")
                                            << qint64(0) << qint64(2) << QList<qint64>{2};
    }

    void oddRunAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, id);
        QFETCH(qint64, tokens);
        QFETCH(QList<qint64>, proposals);
        const AgentRunView run = readAgentRun(QJsonDocument::fromJson(answer).object());
        QCOMPARE(run.id, id);
        // A run is valid only with a positive id, so an id read as 0 marks the answer as no run.
        QCOMPARE(run.valid, id > 0);
        QCOMPARE(run.tokens, tokens);
        QCOMPARE(run.proposalIds, proposals);
    }

    void gatewayAnswers()
    {
        const QList<ProviderChoice> providers = readProviderChoices(
            objectOf(R"({"defaultProviderId":"b","providers":[{"id":"a","isDefault":true},{"id":""},{"id":"b","isDefault":false,"enabled":false}]})"));
        // The entry with an empty id is skipped, so index 1 is "b". It is the default through
        // defaultProviderId despite its own isDefault of false, and "a", which has no enabled
        // member, counts as enabled.
        QCOMPARE(providers.size(), 2);
        QVERIFY(providers.at(1).isDefault && !providers.at(1).enabled);
        QVERIFY(providers.at(0).enabled);
        const QList<ToolInfo> tools =
            readToolCatalog(objectOf(R"({"tools":[{"name":"read_tags","class":"read"},{"title":"x"},{"name":"w","class":"act"}]})"));
        // The entry without a name is skipped, which puts "w" at index 1.
        QCOMPARE(tools.size(), 2);
        QCOMPARE(tools.at(1).toolClass, QStringLiteral("act"));
        // The message stands in only when the problems list is empty. Otherwise it is ignored, and
        // an entry that is not a string keeps its place as an empty text.
        QCOMPARE(readProblems(objectOf(R"({"problems":[],"message":"No."})")), QStringList{"No."});
        QCOMPARE(readProblems(objectOf(R"({"problems":["a",3],"message":"No."})")), QStringList({"a", ""}));
    }
};

TESSAN_TEST(TestAgentRules)

} // namespace agentrules
#include "TestAgentRules.moc"

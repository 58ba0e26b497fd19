/*
 * Runs the alarm pipeline checks over small JSON pipelines and compares the findings, in order,
 * with lines of the form node id|severity|message. findings() parses a pipeline, puts it into a
 * config next to a second one and turns its problems into such lines. wired() sets a single node
 * between a Start and an End, which keeps the structural checks quiet while that node's settings
 * are tested. The later tests go through the project-wide problem list and the functions that read
 * a node's type, tag, delay and jump target.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/AlarmPipelineChecks.h"
#include "model/ModuleProblems.h"

#include <QJsonDocument>

#include <QTest>

namespace pipelinechecks {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Without a value, `profiles` means that the list of policies is not known, and then no profile is
// reported as unknown.
QStringList findings(const QString &pipelineJson, const std::optional<QStringList> &profiles = std::nullopt)
{
    // The UTF-8 bytes are a temporary that lives until the end of this statement, so the pointer
    // must be used up within it.
    const AlarmPipeline pipeline = pipelineFromJson(parseObject(pipelineJson.toUtf8().constData()));
    AlarmPipelineConfig config;
    config.pipelines << pipeline;
    // Gives jumps a valid target besides the pipeline itself. Any id other than "other" and the
    // tested pipeline's own counts as unknown.
    config.pipelines << pipelineFromJson(parseObject(R"({"id":"other"})"));
    QStringList out;
    // A finding about the pipeline as a whole has no node id, so its line starts with the bar. The
    // arg() call with three texts fills them in one pass, so a percent sign in a message is not
    // taken for a marker.
    for (const NodeProblem &p : alarmPipelineProblems(pipeline, config, profiles))
        out << QStringLiteral("%1|%2|%3").arg(p.nodeId, p.severity, p.message);
    return out;
}

// A Start wired to `node` and `node` to an End, so only the node's own findings show.
QString wired(const QString &nodeJson)
{
    // The node passed in must have the id "n" and take its input on port "in". With another id
    // both edges would point to a node that does not exist and add findings of their own.
    return QStringLiteral(R"({"id":"p","nodes":[{"id":"s","type":"start"},%1,{"id":"e","type":"end"}],
        "edges":[{"id":"1","fromNode":"s","toNode":"n","toPort":"in"},{"id":"2","fromNode":"n","toNode":"e","toPort":"in"}]})")
        .arg(nodeJson);
}

} // namespace

class TestPipelineChecks : public QObject
{
    Q_OBJECT
private slots:
    void structure_data()
    {
        // `expected` is compared as a list, so the order of the findings counts as well as their
        // text.
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << R"({"id":"p"})"
                               << QStringList{"|error|Pipeline has no Start node.", "|error|Pipeline has no End node."};
        QTest::newRow("start to end") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"}],
                                           "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"}]})"
                                      << QStringList();
        // The edge reaches End on a port it does not have, so End counts as not connected. That is
        // the only finding: the edge itself is not reported.
        QTest::newRow("wrong port") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"}],
                                         "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"x"}]})"
                                    << QStringList{"e|incomplete|End isn't connected, so nothing ends here."};
        // The Log hangs from the second Start, t, and is still reported as not reachable, so a
        // path from t does not count. End is reached from s and stays quiet.
        QTest::newRow("two starts") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"t","type":"start"},{"id":"l","type":"log"},{"id":"e","type":"end"}],
                                         "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"},{"id":"2","fromNode":"t","toNode":"l","toPort":"in"}]})"
                                    << QStringList{"|error|Pipeline has 2 Start nodes; exactly one is required.",
                                                   "l|warning|Not reachable from Start, so it never runs."};
        // Kestor runs a link into the duration pin as one more path into the Delay.
        const QString once = QStringLiteral("d|warning|Kestor does not take the duration from a link: a link into "
                                            "duration runs this Delay once more per alarm, with the duration set here.");
        // The delay of 5000 is valid, so the link is all there is to report. It replaces the
        // fan-in hint that two incoming links would otherwise bring.
        QTest::newRow("duration pin linked") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"d","type":"delay","props":{"delayMs":5000}},{"id":"e","type":"end"}],
                                                  "edges":[{"id":"1","fromNode":"s","toNode":"d","toPort":"in"},{"id":"2","fromNode":"s","toNode":"d","toPort":"duration"},
                                                           {"id":"3","fromNode":"d","toNode":"e","toPort":"in"}]})"
                                             << QStringList{once};
        // The link into the duration pin comes from a node that does not exist. Only the broken
        // edge is reported, not the extra run, because nothing can arrive through it.
        QTest::newRow("duration pin dangling") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"d","type":"delay","props":{"delayMs":5000}},{"id":"e","type":"end"}],
                                                    "edges":[{"id":"1","fromNode":"s","toNode":"d","toPort":"in"},{"id":"2","fromNode":"gone","toNode":"d","toPort":"duration"},
                                                             {"id":"3","fromNode":"d","toNode":"e","toPort":"in"}]})"
                                               << QStringList{"|error|Edge \"2\" fromNode \"gone\" not found."};
        // "nowhere" is neither this pipeline's id nor "other".
        QTest::newRow("jumps") << wired(R"({"id":"n","type":"jump","props":{"pipeline":"nowhere"}})")
                               << QStringList{"n|error|Jump node references unknown pipeline id \"nowhere\"."};
        // A pipeline may name itself as the target; that is no finding.
        QTest::newRow("jump to self") << wired(R"({"id":"n","type":"jump","props":{"pipeline":"p"}})") << QStringList();
        // Kestor's other keys for the target count as it reads them.
        QTest::newRow("jump by target") << wired(R"({"id":"n","type":"jump","props":{"target":"other"}})") << QStringList();
        // The id under "pipelineId" is checked like one under "pipeline" and gives the same
        // message.
        QTest::newRow("jump by id") << wired(R"({"id":"n","type":"jump","props":{"pipelineId":"nowhere"}})")
                                    << QStringList{"n|error|Jump node references unknown pipeline id \"nowhere\"."};
        // An empty text under the first key ends the search, so the valid "other" behind it is not
        // used. A first key that is no text is passed over instead, as nodeKinds() shows.
        QTest::newRow("jump, empty first key") << wired(R"({"id":"n","type":"jump","props":{"pipeline":"","target":"other"}})")
                                               << QStringList{"n|error|Jump node has no target pipeline set."};
        // Three nodes share the id "e" and two findings result, one for each repeat after the
        // first.
        QTest::newRow("duplicate ids") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"},{"id":"e","type":"end"},{"id":"e","type":"end"}],
                                            "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"}]})"
                                       << QStringList{"e|error|Duplicate node ID \"e\".", "e|error|Duplicate node ID \"e\"."};
        // The two ends of an edge are checked separately, so edge x gives two findings. They name
        // the edge in the message and carry no node id.
        QTest::newRow("missing edge ends") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"}],
                                                "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"},{"id":"x","fromNode":"a","toNode":"b"}]})"
                                           << QStringList{"|error|Edge \"x\" fromNode \"a\" not found.",
                                                          "|error|Edge \"x\" toNode \"b\" not found."};
        // Both links come straight from Start with no Splitter on the way, so the finding stays a
        // hint.
        QTest::newRow("fan-in hint") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"l","type":"log"},{"id":"e","type":"end"}],
                                          "edges":[{"id":"1","fromNode":"s","toNode":"l","toPort":"in"},{"id":"2","fromNode":"s","toNode":"l","toPort":"in"},{"id":"3","fromNode":"l","toNode":"e","toPort":"in"}]})"
                                     << QStringList{"l|hint|Runs once for each incoming path."};
        // Outputs a and b of the Splitter both lead to the Log, so a single alarm arrives there
        // twice. The warning takes the place of the plain hint and is not added to it.
        QTest::newRow("fan-in behind splitter")
            << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"x","type":"splitter"},{"id":"l","type":"log"},{"id":"e","type":"end"}],
                  "edges":[{"id":"1","fromNode":"s","toNode":"x","toPort":"in"},{"id":"2","fromNode":"x","fromPort":"a","toNode":"l","toPort":"in"},
                           {"id":"3","fromNode":"x","fromPort":"b","toNode":"l","toPort":"in"},{"id":"4","fromNode":"l","toNode":"e","toPort":"in"}]})"
            << QStringList{"l|warning|Runs once for each incoming path, and a Splitter feeds more than one of them, so it "
                           "runs more than once per alarm."};
    }
    void structure()
    {
        QFETCH(QString, pipeline);
        QFETCH(QStringList, expected);
        // No profile list is passed, so these rows see structural findings only.
        QCOMPARE(findings(pipeline), expected);
    }

    void nodeSettings_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("expected");
        // Kestor waits for what it reads, and passes a node with no usable delay at once.
        const QStringList atOnce{"n|error|Duration must be greater than zero."};
        // Without any props there is no delay to read, which is reported like a delay of zero.
        QTest::newRow("delay none") << R"({"id":"n","type":"delay"})" << atOnce;
        QTest::newRow("delay milliseconds") << R"({"id":"n","type":"delay","props":{"delayMs":5000}})" << QStringList();
        // The 0 is a whole number under the first key, so it is taken as the delay, and the
        // duration of 5 is not looked at.
        QTest::newRow("delay milliseconds zero") << R"({"id":"n","type":"delay","props":{"delayMs":0,"duration":5}})" << atOnce;
        QTest::newRow("delay milliseconds negative") << R"({"id":"n","type":"delay","props":{"delayMs":-10}})" << atOnce;
        // delayMs takes whole numbers only. 2500.5 is skipped, and with no other key left the node
        // has no delay.
        QTest::newRow("delay fraction skipped") << R"({"id":"n","type":"delay","props":{"delayMs":2500.5}})" << atOnce;
        // A delay in seconds under its own key is enough; no delayMs is needed.
        QTest::newRow("delay seconds key") << R"({"id":"n","type":"delay","props":{"delaySec":60}})" << QStringList();
        QTest::newRow("delay zero") << R"({"id":"n","type":"delay","props":{"duration":0}})" << atOnce;
        // A number written as text is not converted, so "10" counts as no delay.
        QTest::newRow("delay text") << R"({"id":"n","type":"delay","props":{"duration":"10"}})" << atOnce;
        // With no profile chosen the node is unfinished, which is "incomplete"; the warning is for
        // a profile that is set but not in the list.
        QTest::newRow("no profile") << R"({"id":"n","type":"notification"})"
                                    << QStringList{"n|incomplete|Choose a notification profile."};
        // Kestor compares the policy as written.
        QTest::newRow("spaced profile") << R"({"id":"n","type":"notification","props":{"profile":" oncall "}})"
                                        << QStringList{"n|warning|Unknown notification profile ' oncall ': Kestor has no "
                                                       "escalation policy of that id, so alarms through this node reach no one."};
        // Matching is case-sensitive, so "OnCall" is not "oncall". The message "a +" would be an
        // error as an expression, but adds no finding here.
        QTest::newRow("profile case") << R"({"id":"n","type":"notification","props":{"profile":"OnCall","message":"a +"}})"
                                      << QStringList{"n|warning|Unknown notification profile 'OnCall': Kestor has no escalation "
                                                     "policy of that id, so alarms through this node reach no one."};
        // Kestor sends the message and writes a text value as typed, placeholders filled: plain
        // text with quotes and marks is no expression to be wrong. (Plain literals: moc misreads
        // a quote mark inside a raw string.)
        QTest::newRow("plain message") << "{\"id\":\"n\",\"type\":\"notification\",\"props\":{\"profile\":\"oncall\",\"message\":\"Pump's motor tripped at {alarm.value}!\"}}"
                                       << QStringList();
        // The quotes and the plus sign at the end would be wrong in an expression; as a plain
        // value they give no finding.
        QTest::newRow("plain value") << "{\"id\":\"n\",\"type\":\"set-property\",\"props\":{\"tag\":\"[DEFAULT]Line/State\",\"value\":\"It's on \\\"hold\\\" +\"}}"
                                     << QStringList();
        // Kestor takes "policy", then "policyId", before "profile".
        QTest::newRow("policy key first") << R"({"id":"n","type":"notification","props":{"policy":"gone","profile":"oncall"}})"
                                          << QStringList{"n|warning|Unknown notification profile 'gone': Kestor has no escalation "
                                                         "policy of that id, so alarms through this node reach no one."};
        // An empty "policy" is passed over and "policyId" is used, unlike the empty first key of a
        // jump.
        QTest::newRow("policy id key") << R"({"id":"n","type":"notification","props":{"policy":"","policyId":"oncall"}})"
                                       << QStringList();
        // Blanks alone count as empty, and an empty expression is "incomplete" where a malformed
        // one is an error.
        QTest::newRow("empty expression") << R"({"id":"n","type":"switch","props":{"expression":"  "}})"
                                          << QStringList{"n|incomplete|Expression is empty."};
        // The same "a +" that passes as a message is checked as an expression here.
        QTest::newRow("bad expression") << R"({"id":"n","type":"expression","props":{"expression":"a +"}})"
                                        << QStringList{"n|error|Expression: Expression ends with an operator."};
        // An empty "tag" gives way to "target".
        QTest::newRow("target from target") << R"({"id":"n","type":"set-property","props":{"tag":"","target":"[D]A"}})" << QStringList();
        // A single blank counts as set, so it would not give way to "target"; the path is then
        // reported as empty.
        QTest::newRow("blank target") << R"({"id":"n","type":"set-property","props":{"tag":" "}})"
                                      << QStringList{"n|incomplete|Target: Tag path is empty."};
        // Kestor fills no placeholders in the path: the write would find no tag.
        QTest::newRow("placeholder target") << R"({"id":"n","type":"set-property","props":{"tag":"[DEFAULT]Line/{alarm.name}","value":"1"}})"
                                            << QStringList{"n|error|Target: Kestor writes to this path as written; it fills no {…} placeholders in it."};
        // The value "1 * / 2" is plain text to the checks, so the target alone is reported.
        QTest::newRow("bad target and value") << R"({"id":"n","type":"set-property","props":{"tag":"A","value":"1 * / 2"}})"
                                              << QStringList{"n|error|Target: Tag path must start with the provider, like [DEFAULT]Folder/Tag."};
        // The scheme is compared as written, so upper-case HTTPS is refused.
        QTest::newRow("webhook scheme") << R"({"id":"n","type":"webhook","props":{"url":"HTTPS://x"}})"
                                        << QStringList{"n|error|URL must start with http:// or https://."};
        QTest::newRow("webhook empty") << R"({"id":"n","type":"webhook"})" << QStringList{"n|incomplete|URL is empty."};
    }
    void nodeSettings()
    {
        QFETCH(QString, node);
        QFETCH(QStringList, expected);
        // The known list holds "oncall" and nothing else, so any other profile in the table is
        // unknown.
        QCOMPARE(findings(wired(node), QStringList{QStringLiteral("oncall")}), expected);
    }

    void noProfileListNoProfileFinding()
    {
        // "any" would be unknown in whichever list lacked it, but without a list there is nothing
        // to check it against.
        QCOMPARE(findings(wired(R"({"id":"n","type":"notification","props":{"profile":"any"}})")), QStringList());
    }

    // A policy renamed or removed in the notification settings: the Problems list names the node
    // that still sends to it, once the new policy list is known.
    void aPolicyGoneIsNamedInTheProblemsList()
    {
        // wired() gives the pipeline no name, so one is inserted next to its id; the row's screen
        // name, "Pipeline: Main", is made from it. The text "id":"p" occurs once, so the
        // replacement touches no node.
        const QVariantMap model{
            {QStringLiteral("alarmPipelines"),
             QJsonDocument::fromJson(QStringLiteral(R"({"pipelines":[%1]})")
                                         .arg(QString(wired(R"({"id":"n","type":"notification","props":{"profile":"oncall"}})"))
                                                  .replace(R"("id":"p")", R"("id":"p","name":"Main")"))
                                         .toUtf8())
                 .object()
                 .toVariantMap()}};
        // The same model is checked twice and only the policy list differs, so the row found below
        // can come from nothing but the list.
        QCOMPARE(collectModuleProblems(model, QStringList{QStringLiteral("oncall")}), QList<projectindex::Problem>());
        const QList<projectindex::Problem> rows = collectModuleProblems(model, QStringList{QStringLiteral("oncall2")});
        // A failed QCOMPARE leaves the function, so at(0) below is never called on an empty list.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).severity, QStringLiteral("warning"));
        QCOMPARE(rows.at(0).screenName, QStringLiteral("Pipeline: Main"));
        QCOMPARE(rows.at(0).componentId, QStringLiteral("n"));
        QVERIFY(rows.at(0).message.startsWith(QStringLiteral("Unknown notification profile 'oncall'")));
    }

    void nodeKinds()
    {
        // Type names are case-sensitive: "Delay" is not "delay", and a type that is not recognised
        // is read as a Log node.
        const PipelineNodeData capital = pipelineNodeFromJson(parseObject(R"({"type":"Delay"})"));
        QCOMPARE(capital.type, PipelineNodeType::Log);
        // A number that the key function has no name for gives "unknown" instead of an empty text.
        QCOMPARE(pipelineNodeTypeKey(static_cast<PipelineNodeType>(12)), QStringLiteral("unknown"));
        QCOMPARE(pipelineNodeTypeLabel(PipelineNodeType::SetProperty), QStringLiteral("Set Property"));
        // The blank under "tag" wins over a good "target", because only an empty text is passed
        // over.
        QCOMPARE(pipelineNodeTagRef(parseObject(R"({"tag":" ","target":"[A]b"})")), QStringLiteral(" "));
        // The delay Kestor runs: whole numbers under the first keys, capped at 31 days.
        QCOMPARE(pipelineNodeDelayMs(parseObject(R"({"ms":1500,"duration":9})")), 1500);
        // Seconds become milliseconds, 2 to 2000, and the key stands before "duration".
        QCOMPARE(pipelineNodeDelayMs(parseObject(R"({"seconds":2,"duration":9})")), 2000);
        // The text "7" is skipped as no number. "duration" is in seconds and may have a fraction,
        // so 2.5 gives 2500.
        QCOMPARE(pipelineNodeDelayMs(parseObject(R"({"delayMs":"7","duration":2.5})")), 2500);
        // In milliseconds this is near 10^14, far beyond the cap. The cap itself, 31 days or
        // 2,678,400,000 ms, is already more than a signed 32-bit integer holds.
        QCOMPARE(pipelineNodeDelayMs(parseObject(R"({"delaySec":99999999999})")), kMaxPipelineDelayMs);
        // Converting a double that is too large for the integer type is undefined in C++, so the
        // cap has to be applied before the conversion.
        QCOMPARE(pipelineNodeDelayMs(parseObject(R"({"duration":1e300})")), kMaxPipelineDelayMs);
        // The number 5 is no id and is skipped; "target" is then taken before "pipelineId".
        QCOMPARE(pipelineNodeJumpTarget(parseObject(R"({"pipeline":5,"target":"b","pipelineId":"c"})")), QStringLiteral("b"));
        // An entry that is no object still becomes a node, so the count matches the stored array.
        QCOMPARE(pipelineFromJson(parseObject(R"({"nodes":[5]})")).nodes.size(), 1);
    }
};

TESSAN_TEST(TestPipelineChecks)

} // namespace pipelinechecks
#include "TestPipelineChecks.moc"

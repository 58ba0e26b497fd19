#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/AlarmPipelineChecks.h"

#include <QTest>

namespace pipelinechecks {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

QStringList findings(const QString &pipelineJson, const std::optional<QStringList> &profiles = std::nullopt)
{
    const AlarmPipeline pipeline = pipelineFromJson(parseObject(pipelineJson.toUtf8().constData()));
    AlarmPipelineConfig config;
    config.pipelines << pipeline;
    config.pipelines << pipelineFromJson(parseObject(R"({"id":"other"})"));
    QStringList out;
    for (const NodeProblem &p : alarmPipelineProblems(pipeline, config, profiles))
        out << QStringLiteral("%1|%2|%3").arg(p.nodeId, p.severity, p.message);
    return out;
}

// A Start wired to `node` and `node` to an End, so only the node's own findings show.
QString wired(const QString &nodeJson)
{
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
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << R"({"id":"p"})"
                               << QStringList{"|error|Pipeline has no Start node.", "|error|Pipeline has no End node."};
        QTest::newRow("start to end") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"}],
                                           "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"}]})"
                                      << QStringList();
        QTest::newRow("wrong port") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"}],
                                         "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"x"}]})"
                                    << QStringList{"e|incomplete|End isn't connected, so nothing ends here."};
        QTest::newRow("two starts") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"t","type":"start"},{"id":"l","type":"log"},{"id":"e","type":"end"}],
                                         "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"},{"id":"2","fromNode":"t","toNode":"l","toPort":"in"}]})"
                                    << QStringList{"|error|Pipeline has 2 Start nodes; exactly one is required.",
                                                   "l|warning|Not reachable from Start, so it never runs."};
        QTest::newRow("jumps") << wired(R"({"id":"n","type":"jump","props":{"pipeline":"nowhere"}})")
                               << QStringList{"n|error|Jump node references unknown pipeline id \"nowhere\"."};
        QTest::newRow("jump to self") << wired(R"({"id":"n","type":"jump","props":{"pipeline":"p"}})") << QStringList();
        QTest::newRow("duplicate ids") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"},{"id":"e","type":"end"},{"id":"e","type":"end"}],
                                            "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"}]})"
                                       << QStringList{"e|error|Duplicate node ID \"e\".", "e|error|Duplicate node ID \"e\"."};
        QTest::newRow("missing edge ends") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"e","type":"end"}],
                                                "edges":[{"id":"1","fromNode":"s","toNode":"e","toPort":"in"},{"id":"x","fromNode":"a","toNode":"b"}]})"
                                           << QStringList{"|error|Edge \"x\" fromNode \"a\" not found.",
                                                          "|error|Edge \"x\" toNode \"b\" not found."};
        QTest::newRow("fan-in hint") << R"({"id":"p","nodes":[{"id":"s","type":"start"},{"id":"l","type":"log"},{"id":"e","type":"end"}],
                                          "edges":[{"id":"1","fromNode":"s","toNode":"l","toPort":"in"},{"id":"2","fromNode":"s","toNode":"l","toPort":"in"},{"id":"3","fromNode":"l","toNode":"e","toPort":"in"}]})"
                                     << QStringList{"l|hint|Runs once for each incoming path."};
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
        QCOMPARE(findings(pipeline), expected);
    }

    void nodeSettings_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("delay default") << R"({"id":"n","type":"delay"})" << QStringList();
        QTest::newRow("delay zero") << R"({"id":"n","type":"delay","props":{"duration":0}})"
                                    << QStringList{"n|error|Duration must be greater than zero."};
        QTest::newRow("delay text") << R"({"id":"n","type":"delay","props":{"duration":"10"}})" << QStringList();
        QTest::newRow("no profile") << R"({"id":"n","type":"notification"})"
                                    << QStringList{"n|incomplete|Choose a notification profile."};
        QTest::newRow("trimmed profile") << R"({"id":"n","type":"notification","props":{"profile":" oncall "}})" << QStringList();
        QTest::newRow("profile case") << R"({"id":"n","type":"notification","props":{"profile":"OnCall","message":"a +"}})"
                                      << QStringList{"n|error|Unknown notification profile 'OnCall'.", "n|error|Message: Expression ends with an operator."};
        QTest::newRow("empty expression") << R"({"id":"n","type":"switch","props":{"expression":"  "}})"
                                          << QStringList{"n|incomplete|Expression is empty."};
        QTest::newRow("bad expression") << R"({"id":"n","type":"expression","props":{"expression":"a +"}})"
                                        << QStringList{"n|error|Expression: Expression ends with an operator."};
        QTest::newRow("target from target") << R"({"id":"n","type":"set-property","props":{"tag":"","target":"[D]A"}})" << QStringList();
        QTest::newRow("blank target") << R"({"id":"n","type":"set-property","props":{"tag":" "}})"
                                      << QStringList{"n|incomplete|Target: Tag path is empty."};
        QTest::newRow("placeholder target") << R"({"id":"n","type":"set-property","props":{"tag":"{x}"}})" << QStringList();
        QTest::newRow("bad target and value") << R"({"id":"n","type":"set-property","props":{"tag":"A","value":"1 * / 2"}})"
                                              << QStringList{"n|error|Target: Tag path must start with the provider, like [DEFAULT]Folder/Tag.",
                                                             "n|error|Value: Two operators in a row ('* /')."};
        QTest::newRow("webhook scheme") << R"({"id":"n","type":"webhook","props":{"url":"HTTPS://x"}})"
                                        << QStringList{"n|error|URL must start with http:// or https://."};
        QTest::newRow("webhook empty") << R"({"id":"n","type":"webhook"})" << QStringList{"n|incomplete|URL is empty."};
    }
    void nodeSettings()
    {
        QFETCH(QString, node);
        QFETCH(QStringList, expected);
        QCOMPARE(findings(wired(node), QStringList{QStringLiteral("oncall")}), expected);
    }

    void noProfileListNoProfileFinding()
    {
        QCOMPARE(findings(wired(R"({"id":"n","type":"notification","props":{"profile":"any"}})")), QStringList());
    }

    void nodeKinds()
    {
        const PipelineNodeData capital = pipelineNodeFromJson(parseObject(R"({"type":"Delay"})"));
        QCOMPARE(capital.type, PipelineNodeType::Log);
        QCOMPARE(pipelineNodeTypeKey(static_cast<PipelineNodeType>(12)), QStringLiteral("unknown"));
        QCOMPARE(pipelineNodeTypeLabel(PipelineNodeType::SetProperty), QStringLiteral("Set Property"));
        QCOMPARE(pipelineNodeTagRef(parseObject(R"({"tag":" ","target":"[A]b"})")), QStringLiteral(" "));
        QCOMPARE(pipelineFromJson(parseObject(R"({"nodes":[5]})")).nodes.size(), 1);
    }
};

TESSAN_TEST(TestPipelineChecks)

} // namespace pipelinechecks
#include "TestPipelineChecks.moc"

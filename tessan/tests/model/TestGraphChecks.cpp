/*
 * Pins the exact messages that the script graph checks give for tag paths, expressions, whole
 * graphs and triggers. The path and expression checks return one text, empty when there is nothing
 * to report, and their wording shows up again inside the graph findings. Graphs are written as
 * JSON, parsed, validated and flattened to strings, so the order of findings is tested as well. A
 * further test fixes keys, labels and defaults of the node catalogue.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/GraphChecks.h"

#include <QTest>

namespace graphchecks {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Writes each finding as "node|severity|message". A finding about the graph as a whole has no
// node, so its text starts with the bar.
QStringList graphFindings(const char *json)
{
    QStringList out;
    for (const NodeProblem &p : validateScriptGraph(scriptGraphFromJson(parseObject(json))))
        out << QStringLiteral("%1|%2|%3").arg(p.nodeId, p.severity, p.message);
    return out;
}

} // namespace

class TestGraphChecks : public QObject
{
    Q_OBJECT
private slots:
    // Each row breaks one rule, so the message shows which check answered. The text must match to
    // the letter, quotes included.
    void tagPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString start = QStringLiteral("Tag path must start with the provider, like [DEFAULT]Folder/Tag.");
        QTest::newRow("no bracket") << "DEFAULT]A" << start;
        // The path is not trimmed: a space before the bracket already counts as a missing
        // provider.
        QTest::newRow("leading space") << " [DEFAULT]A" << start;
        QTest::newRow("unclosed") << "[DEFAULT" << "Tag path has an opening '[' with no closing ']'.";
        QTest::newRow("empty provider") << "[]A" << "Tag path has an empty provider name.";
        QTest::newRow("space in provider") << "[MY PROV]A" << "Provider name 'MY PROV' may only use letters, digits, '_' and '-'.";
        // The letter "ö" is refused, so the allowed letters are the ASCII ones, not whatever
        // Unicode calls a letter.
        QTest::newRow("non-ascii provider") << "[Prövider]A" << "Provider name 'Prövider' may only use letters, digits, '_' and '-'.";
        // Case is no matter of syntax: a lower-case provider passes.
        QTest::newRow("lower case") << "[default]a" << "";
        QTest::newRow("dash underscore") << "[my-prov_2]Folder/Tag" << "";
        QTest::newRow("no tag") << "[DEFAULT]" << "Tag path names a provider but no tag.";
        // Once the provider is closed, a bracket of either kind is refused in the rest of the
        // path.
        QTest::newRow("second bracket") << "[DEFAULT]A]" << "Tag path may not contain '[' or ']' after the provider.";
        QTest::newRow("leading slash") << "[DEFAULT]/A" << "Tag path may not begin or end with '/'.";
        QTest::newRow("trailing slash") << "[DEFAULT]A/" << "Tag path may not begin or end with '/'.";
        QTest::newRow("empty folder") << "[DEFAULT]A//B" << "Tag path has an empty folder name ('//').";
    }
    void tagPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QCOMPARE(tagPathSyntaxError(path), error);
    }

    void expressions_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("error");
        // A blank expression is no syntax error. Where a value is required, the graph check
        // reports it as empty instead, as for a delay without seconds.
        QTest::newRow("blank") << "   " << "";
        // "**" and "//" must be read as one operator each, or this would fail with two operators
        // in a row.
        QTest::newRow("fine") << "a + (b * 2) ** 3 // 4" << "";
        QTest::newRow("unmatched") << "a)" << "Unmatched ')'.";
        // A closing bracket must fit the innermost open one; the "(" being open does not help the
        // "]".
        QTest::newRow("crossed") << "(a]" << "Unmatched ']'.";
        // Both "(" and "[" are open at the end, and the innermost one is named.
        QTest::newRow("unclosed bracket") << "f(a, [b" << "Unclosed '['.";
        QTest::newRow("unclosed quote") << "'abc" << "Unclosed quote (').";
        // The expression is "a\"b" with its quotes: the backslash keeps the middle quote from
        // ending the string.
        QTest::newRow("escaped quote") << "\"a\\\"b\"" << "";
        // Brackets inside quotes are text and take no part in the matching.
        QTest::newRow("bracket in quote") << "'(' + x" << "";
        // Operators written as words count too, not just signs.
        QTest::newRow("trailing") << "a and" << "Expression ends with an operator.";
        // A comma is treated like an operator at the end, and the space after it does not hide it.
        QTest::newRow("trailing comma") << "f(a), " << "Expression ends with an operator.";
        // The two spaces between the signs don't separate them, and the message quotes the signs
        // with a single space.
        QTest::newRow("two ops") << "a +  * b" << "Two operators in a row ('+ *').";
    }
    void expressions()
    {
        QFETCH(QString, expression);
        QFETCH(QString, error);
        QCOMPARE(expressionSyntaxError(expression), error);
    }

    // Each row holds a graph and its findings in order. In the row with the long names, one arg()
    // call fills both %1 markers, and a quoted name is cut after 200 characters with an ellipsis
    // added: "1" and 199 z, or "p", a space and 198 z.
    void graphs_data()
    {
        QTest::addColumn<QString>("graph");
        QTest::addColumn<QStringList>("expected");
        // Without any node, the missing Start is the single finding.
        QTest::newRow("empty") << "{}" << QStringList{"|error|The graph has no Start node."};
        QTest::newRow("start to log") << R"({"nodes":[{"id":"s","type":"start"},{"id":"l","type":"log"}],
                                           "edges":[{"id":"1","fromNode":"s","toNode":"l","toPort":"in"}]})"
                                      << QStringList();
        // A link to the data port "a" hands the log node a value but does not run it; running
        // takes a link to "in". Start has a link going out, so it gets no warning.
        QTest::newRow("data port is not flow") << R"({"nodes":[{"id":"s","type":"start"},{"id":"l","type":"log"}],
                                                    "edges":[{"id":"1","fromNode":"s","toNode":"l","toPort":"a"}]})"
                                               << QStringList{"l|incomplete|Nothing is connected to this node's input, so it never runs."};
        // The broken link is reported, and it does not count as a connection of Start either, so
        // both findings appear.
        QTest::newRow("dangling link") << R"({"nodes":[{"id":"s","type":"start"}],"edges":[{"id":"1","fromNode":"s","toNode":"gone"}]})"
                                       << QStringList{"|error|A link points at a node that no longer exists.",
                                                      "s|warning|Start isn't connected to anything."};
        // The path holds just spaces and counts as empty. The value is empty too, but a link feeds
        // the "value" port, so it is not reported.
        QTest::newRow("write tag settings")
            << R"({"nodes":[{"id":"s","type":"start"},{"id":"w","type":"write-tag","props":{"path":"  ","value":""}},
                            {"id":"v","type":"value"}],
                  "edges":[{"id":"1","fromNode":"s","toNode":"w","toPort":"in"},{"id":"2","fromNode":"v","toNode":"w","toPort":"value"}]})"
            << QStringList{"w|incomplete|Tag path is empty."};
        // One node can give several findings, the variable name before the expression, whose
        // message gets the field's name in front. The name " ok_1 " passes, so spaces around it
        // are ignored.
        QTest::newRow("variable names")
            << R"({"nodes":[{"id":"s","type":"start"},{"id":"x","type":"expression","props":{"variable":"1a","expression":"a +"}},
                            {"id":"y","type":"variable","props":{"name":" ok_1 "}}],
                  "edges":[{"id":"1","fromNode":"s","toNode":"x","toPort":"in"}]})"
            << QStringList{"x|error|Variable name '1a' must be letters, digits and underscores, not starting with a digit.",
                           "x|error|Expression: Expression ends with an operator."};
        // A stored name of a megabyte went whole into the card's tool tip and the form's label.
        QTest::newRow("long names quoted cut")
            << QStringLiteral(R"({"nodes":[{"id":"s","type":"start"},{"id":"x","type":"variable","props":{"name":"1%1"}},
                                  {"id":"w","type":"write-tag","props":{"path":"[p %1]Tag","value":"1"}}],
                        "edges":[{"id":"1","fromNode":"s","toNode":"w","toPort":"in"}]})"
                              )
                   .arg(QString(300000, QLatin1Char('z')))
            << QStringList{QStringLiteral("x|error|Variable name '1%1\u2026' must be letters, digits and underscores, "
                                          "not starting with a digit.")
                               .arg(QString(199, QLatin1Char('z'))),
                           QStringLiteral("w|error|Provider name 'p %1\u2026' may only use letters, digits, '_' and '-'.")
                               .arg(QString(198, QLatin1Char('z')))};
        // Seconds may be a number or an expression: -1 and "-1" are both refused as negative,
        // "rate" passes as its value is not known here, and "2+" fails the syntax check. A missing
        // value is incomplete, not an error.
        QTest::newRow("delays")
            << R"({"nodes":[{"id":"s","type":"start"},{"id":"a","type":"delay","props":{"seconds":-1}},
                            {"id":"b","type":"delay","props":{"seconds":"-1"}},{"id":"c","type":"delay","props":{"seconds":"rate"}},
                            {"id":"d","type":"delay","props":{"seconds":"2+"}},{"id":"e","type":"delay"}],
                  "edges":[{"id":"1","fromNode":"s","toNode":"a","toPort":"in"},{"id":"2","fromNode":"s","toNode":"b","toPort":"in"},
                           {"id":"3","fromNode":"s","toNode":"c","toPort":"in"},{"id":"4","fromNode":"s","toNode":"d","toPort":"in"},
                           {"id":"5","fromNode":"s","toNode":"e","toPort":"in"}]})"
            << QStringList{"a|error|Seconds must not be negative.", "b|error|Seconds must not be negative.",
                           "d|error|Seconds: Expression ends with an operator.", "e|incomplete|Seconds is empty."};
        // Both missing names are reported, the script before the function, instead of stopping at
        // the first.
        QTest::newRow("call script")
            << R"({"nodes":[{"id":"s","type":"start"},{"id":"c","type":"call"}],"edges":[{"id":"1","fromNode":"s","toNode":"c","toPort":"in"}]})"
            << QStringList{"c|incomplete|Script name is empty.", "c|incomplete|Function name is empty."};
    }
    void graphs()
    {
        QFETCH(QString, graph);
        QFETCH(QStringList, expected);
        // The temporary byte array lives until the end of the full statement, so the pointer stays
        // valid for the call.
        QCOMPARE(graphFindings(graph.toUtf8().constData()), expected);
    }

    void nodeCatalogue()
    {
        // Keys are matched with case: "Add" is no known key and falls back to the log node, while
        // "add" gives 16.
        QCOMPARE(scriptGraphNodeTypeFromKey(QStringLiteral("Add")), scriptnode::Log);
        QCOMPARE(scriptGraphNodeTypeFromKey(QStringLiteral("add")), 16);
        QCOMPARE(scriptGraphNodeTypeFromKey(QStringLiteral("expression")), scriptnode::SetVariable);
        // Numbers outside the known types, above or below, get a label instead of an invalid
        // lookup.
        QCOMPARE(scriptGraphNodeTypeLabel(46), QStringLiteral("Unknown"));
        QCOMPARE(scriptGraphNodeTypeLabel(-1), QStringLiteral("Unknown"));
        QCOMPARE(scriptGraphNodeTypeLabel(11), QStringLiteral("Value"));
        QCOMPARE(scriptGraphNodeCatalog().size(), 35);
        // Reads by position, so this test and the one on the last entry also pin the order of the
        // catalogue.
        const ScriptGraphNodeSpec &random = scriptGraphNodeCatalog().at(3);
        QCOMPARE(random.key, QStringLiteral("random"));
        // The default is the string "1", not the number; QJsonValue treats the two as different.
        QCOMPARE(random.defaults.value(QStringLiteral("max")), QJsonValue(QStringLiteral("1")));
        QCOMPARE(scriptGraphNodeCatalog().last().inputs.at(0).type, GraphValueType::Boolean);
    }

    // Each row fills tag and interval whether or not the kind uses them, which shows what each
    // kind ignores: a timer its empty tag, a tag trigger its interval of 0.
    void triggers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("problem");
        const QString pick = QStringLiteral("Pick the tag that triggers this script. Without one it never fires.");
        const QString full = QStringLiteral("The trigger tag must be a full path like [DEFAULT]Tanks/Level.");
        QTest::newRow("timer zero") << "timer" << "" << 0 << "The interval must be at least 1 second.";
        QTest::newRow("timer one") << "timer" << "" << 1 << "";
        QTest::newRow("scheduled") << "scheduled" << "" << 0 << "The interval must be at least 1 second.";
        // Spaces alone count as no tag, so the advice is to pick one, not the message about a full
        // path.
        QTest::newRow("tag empty") << "tagChange" << "  " << 0 << pick;
        QTest::newRow("tag ok") << "tagChange" << "[DEFAULT]Tanks/Level" << 0 << "";
        // A provider without a tag, or one with a slash in its name, gives the same general
        // message here, not the detailed one of the path check.
        QTest::newRow("provider only") << "tagChange" << "[DEFAULT]" << 5 << full;
        QTest::newRow("slash in provider") << "tagChange" << "[A/B]x" << 5 << full;
        // Kinds are matched with case, so "TagChange" is not taken for a tag trigger, and its
        // empty tag is not reported.
        QTest::newRow("capital kind") << "TagChange" << "" << 0 << "";
        // Startup and message triggers need neither a tag nor an interval.
        QTest::newRow("startup") << "startup" << "" << 0 << "";
        QTest::newRow("message") << "message" << "" << 0 << "";
    }
    void triggers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, tag);
        QFETCH(int, interval);
        QFETCH(QString, problem);
        QCOMPARE(scriptTriggerProblem(kind, tag, interval), problem);
    }
};

TESSAN_TEST(TestGraphChecks)

} // namespace graphchecks
#include "TestGraphChecks.moc"

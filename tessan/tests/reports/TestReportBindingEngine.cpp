// The report binding engine: templates, expressions, functions, data sources with
// their loops, colour texts and display texts, each as a table of cases.
#include "TessanTestRegistry.h"

#include "model/ReportDefinition.h"
#include "reports/ReportBindingEngine.h"

#include <QTest>

namespace reportbindingengine {

using namespace ostrel::tessan;

namespace {

// The id is derived from the name but differs from it ("speed" gives "speed-id"), so a binding
// that says ds.speed can only match by name.
ReportDataSource engineSource(const QString &name, const QString &type, const QString &definition)
{
    ReportDataSource source;
    source.id = name + QStringLiteral("-id");
    source.name = name;
    source.type = type;
    source.definition = definition;
    return source;
}

// One source for each case the tables need: a tag, a query, an expression, a template without "=",
// a tag with no path, and the pair A and B, which read each other on purpose so that evaluation
// has a loop to stop.
ReportData engineReport()
{
    ReportData report;
    ReportParameter site;
    site.name = QStringLiteral("site");
    site.defaultValue = QStringLiteral("North");
    ReportParameter blank;
    blank.name = QStringLiteral("blank");
    report.parameters = {site, blank};
    report.dataSources = {engineSource(QStringLiteral("speed"), QStringLiteral("tag"), QStringLiteral("[DEFAULT]Line1/Speed")),
                          engineSource(QStringLiteral("rows"), QStringLiteral("query"), QStringLiteral("SELECT 1")),
                          engineSource(QStringLiteral("twice"), QStringLiteral("expression"), QStringLiteral("=2*21")),
                          engineSource(QStringLiteral("hello"), QStringLiteral("expression"), QStringLiteral("hi {param.site}")),
                          engineSource(QStringLiteral("A"), QStringLiteral("expression"), QStringLiteral("=ds(\"B\", \"v\")")),
                          engineSource(QStringLiteral("B"), QStringLiteral("expression"), QStringLiteral("=ds(\"A\", \"v\")")),
                          engineSource(QStringLiteral("empty"), QStringLiteral("tag"), QString())};
    return report;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. The class has no
// members: each test builds its own report and engine, so the tests do not depend on their order.
class TestReportBindingEngine : public QObject
{
    Q_OBJECT
private slots:
    // A binding that starts with "=" is evaluated as an expression; other text is a template in
    // which only the braces are replaced. Where an empty result is expected inside a template,
    // square brackets around it show that the rest of the text survived.
    void resolvesText_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const char *binding, const char *expected) {
            QTest::newRow(name) << QString::fromUtf8(binding) << QString::fromUtf8(expected);
        };
        row("empty", "", "");
        row("plain text", "Shift report", "Shift report");
        row("parameter", "Site: {param.site}!", "Site: North!");
        row("missing parameter", "[{param.nope}]", "[]");
        row("blanks inside braces", "{  param.site }", "North");
        // A ds token without both a name and a field is left as it was written, unlike a missing
        // parameter or source, which becomes empty.
        row("ds without field", "{ds.speed}", "{ds.speed}");
        row("ds with leading dot", "{ds..x}", "{ds..x}");
        row("other token", "{ other }", "{other}");
        // The token runs from the first opening brace to the first closing one, so its content is
        // " {param.site". That is no known token: it is trimmed and put back in braces, which
        // gives two opening braces in a row.
        row("brace reaches the first close", "a { {param.site}", "a {{param.site}");
        row("unclosed brace at the end", "{param.site} and {", "North and {");
        row("brace without close at end", "x {param.site", "x {param.site");
        row("sum", "=1+2", "3");
        // Numbers are shown with six significant digits, which is also why 1234567.5 further down
        // becomes 1.23457e+06.
        row("third", "=1/3", "0.333333");
        row("division by zero", "=10/0", "");
        row("product", "=2*3", "6");
        row("half", "=7/2", "3.5");
        // Plus adds when both sides read as numbers, even quoted ones, and joins them as text
        // otherwise. Times has no meaning for text, so "ab"*2 is empty.
        row("quoted numbers add", "=\"2\"+\"3\"", "5");
        row("word and number join", "=\"ab\"+1", "ab1");
        row("word times two", "=\"ab\"*2", "");
        row("unary minus on quoted", "=-\"4\"", "-4");
        row("double minus is no negation", "=--4", "");
        // The parser is lenient at the end of its input: a missing closing parenthesis or quote is
        // accepted, and text after a complete expression is dropped.
        row("unclosed parenthesis", "=(1+2", "3");
        row("identifier", "=pump", "pump");
        row("true", "=true", "true");
        row("left-over text ignored", "=1+2 junk", "3");
        row("escapes", "=\"a\\tb\\\"c\"", "a\tb\"c");
        row("unterminated literal", "=\"abc", "abc");
        row("dotted run stays text", "=1.2.3", "1.2.3");
        row("large number", "=1234567.5", "1.23457e+06");
        row("format f:2", "=format(3.14159, \"f:2\")", "3.14");
        // A precision that is no number falls back to two decimals, while a negative one counts as
        // zero.
        row("format f:x", "=format(3.14159, \"f:x\")", "3.14");
        row("format f:0", "=format(3.14159, \"f:0\")", "3");
        row("format f:-1", "=format(3.14159, \"f:-1\")", "3");
        row("format %.3f", "=format(3.14159, \"%.3f\")", "3.142");
        row("format other pattern", "=format(3.14159, \"x\")", "3.14159");
        row("format large", "=format(1234567, \"x\")", "1.23457e+06");
        row("format date", "=format(\"2024-03-05T10:20:30\", \"dd.MM.yyyy\")", "05.03.2024");
        // A date without a time is taken as midnight.
        row("format plain date", "=format(\"2024-03-05\", \"HH:mm\")", "00:00");
        row("format word", "=format(\"pump\", \"dd\")", "pump");
        row("format one argument", "=format(\"pump\")", "pump");
        row("format none", "=format()", "");
        // False are the empty text, "0", "false" in either case, and a number so close to zero
        // that it counts as zero. Text is compared untrimmed, so " 0" with its blank is true.
        row("if text 0", "=if(\"0\", \"yes\", \"no\")", "no");
        row("if empty", "=if(\"\", \"yes\", \"no\")", "no");
        row("if FALSE", "=if(\"FALSE\", \"yes\", \"no\")", "no");
        row("if false", "=if(false, \"yes\", \"no\")", "no");
        row("if tiny", "=if(0.0000000000001, \"yes\", \"no\")", "no");
        row("if blank zero", "=if(\" 0\", \"yes\", \"no\")", "yes");
        row("if two arguments", "=if(true, \"yes\")", "");
        row("concat", "=concat(\"a\", 1, \"b\")", "a1b");
        row("concat blanks only", "=concat(\"a\" \"b\")", "ab");
        row("param call", "=param(\"site\")", "North");
        row("unknown function", "=nosuch(1)", "");
        // With no live value set, a tag source shows its path in square brackets. The path itself
        // begins with [DEFAULT], hence the double bracket.
        row("tag source path", "{ds.speed.value}", "[[DEFAULT]Line1/Speed]");
        row("empty tag source", "[{ds.empty.value}]", "[]");
        row("query source definition", "{ds.rows.any}", "SELECT 1");
        row("expression source", "{ds.twice.value}", "42");
        row("template expression source", "=ds(\"hello\", \"x\")", "hi North");
        // A reads B and B reads A until the recursion cap ends it; the whole chain then yields
        // empty text.
        row("loop stops", "[{ds.A.v}]", "[]");
        row("missing source", "[{ds.nope.v}]", "[]");
    }

    void resolvesText()
    {
        QFETCH(QString, binding);
        QFETCH(QString, expected);
        // Declared before the engine that is given its address, so it is destroyed after it.
        const ReportData report = engineReport();
        ReportBindingEngine engine(&report);
        QCOMPARE(engine.resolveText(binding), expected);
    }

    void liveValuesFollowTheReport()
    {
        const ReportData report = engineReport();
        ReportBindingEngine engine(&report);
        // Only the tag source that has a path is listed; the one named "empty" is left out.
        QCOMPARE(engine.liveTagPaths(), QStringList{QStringLiteral("[DEFAULT]Line1/Speed")});
        engine.setLiveValue(QStringLiteral("[DEFAULT]Line1/Speed"), 42.0);
        QCOMPARE(engine.resolveText(QStringLiteral("{ds.speed.value}")), QStringLiteral("42"));
        QCOMPARE(engine.resolveNumber(QStringLiteral("{ds.speed.value}"), -1), 42.0);
        // Setting a report drops the live values, even when it is the same report, so the path
        // placeholder comes back.
        engine.setReport(&report);
        QCOMPARE(engine.resolveText(QStringLiteral("{ds.speed.value}")), QStringLiteral("[[DEFAULT]Line1/Speed]"));
        engine.setReport(nullptr);
        QVERIFY(engine.liveTagPaths().isEmpty());
        QCOMPARE(engine.resolveText(QStringLiteral("[{param.site}]")), QStringLiteral("[]"));
    }

    void numbersAndLogLines()
    {
        const ReportData report = engineReport();
        ReportBindingEngine engine(&report);
        QCOMPARE(engine.resolveNumber(QStringLiteral("=25/2"), -1), 12.5);
        // The second argument is returned when the text is empty or not a number. Here it is -1,
        // which no valid case in this test gives.
        QCOMPARE(engine.resolveNumber(QString(), -1), -1.0);
        QCOMPARE(engine.resolveNumber(QStringLiteral("pump"), -1), -1.0);
        // The expected message must be announced before the call that logs it, and the test fails
        // if it never comes.
        QTest::ignoreMessage(QtDebugMsg, "[ReportBindingEngine] Unknown function: \"nosuch\"");
        QCOMPARE(engine.resolveText(QStringLiteral("=nosuch()")), QString());
        // The text names the source at which the cap was hit. A and B alternate, so a cap one
        // level deeper would name B and this line would have to change.
        QTest::ignoreMessage(QtDebugMsg, "[ReportBindingEngine] Expression data source recursion cap hit at \"A\"");
        engine.resolveText(QStringLiteral("=ds(\"A\", \"v\")"));
    }

    void hostileTextsStayBounded()
    {
        // Nesting far past any real binding, and sources that fan out into each other.
        const ReportData report = engineReport();
        ReportBindingEngine engine(&report);
        // A missing closing parenthesis alone would be accepted, as "=(1+2" shows, so the empty
        // result here comes from the nesting limit.
        QCOMPARE(engine.resolveText(QStringLiteral("=") + QString(100000, QLatin1Char('(')) + QStringLiteral("1")), QString());
        ReportData wide;
        // Each evaluation reads the source four more times. Ten levels down that is 4^10 =
        // 1,048,576 reads, so the work grows far faster than the depth.
        const QString fan = QStringLiteral("=concat(ds(\"n\",\"v\"), ds(\"n\",\"v\"), ds(\"n\",\"v\"), ds(\"n\",\"v\"))");
        wide.dataSources = {engineSource(QStringLiteral("n"), QStringLiteral("expression"), fan)};
        engine.setReport(&wide);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("recursion cap hit")));
        QCOMPARE(engine.resolveText(QStringLiteral("{ds.n.v}")), QString());
        // The requested precision is cut to 99 decimals: one digit, the point and 99 zeros make
        // 101 characters.
        QCOMPARE(engine.resolveText(QStringLiteral("=format(1, \"f:99999999\")")).size(), 101);
    }

    // The loop check works on the definitions alone, without evaluating them. An expected path
    // starts and ends with the same name; an empty one means that no loop was found.
    void findsLoops_data()
    {
        QTest::addColumn<QList<ReportDataSource>>("sources");
        QTest::addColumn<QStringList>("path");
        const auto expr = [](const char *name, const char *definition) {
            return engineSource(QString::fromUtf8(name), QStringLiteral("expression"), QString::fromUtf8(definition));
        };
        QTest::newRow("none") << QList<ReportDataSource>{expr("a", "=1"), expr("b", "=ds(\"a\",\"v\")")} << QStringList();
        QTest::newRow("pair") << QList<ReportDataSource>{expr("A", "=ds(\"B\",\"v\")"), expr("B", "=ds(\"A\",\"v\")")}
                              << QStringList{"A", "B", "A"};
        QTest::newRow("self") << QList<ReportDataSource>{expr("A", "{ds.A.value}")} << QStringList{"A", "A"};
        // A template's tokens count as reads just like ds() calls, and blanks around the name in a
        // call are allowed. The harmless read of x does not appear in the path.
        QTest::newRow("through a template") << QList<ReportDataSource>{expr("x", "=1"), expr("A", "{ds.B.v} {ds.x.v}"),
                                                                       expr("B", "=ds( \"A\" , \"v\")")}
                                            << QStringList{"A", "B", "A"};
        // Only expression sources are followed. The tag's definition looks like a read of A, but
        // it is a path.
        QTest::newRow("tag in chain not followed")
            << QList<ReportDataSource>{expr("A", "=ds(\"T\",\"v\")"), engineSource("T", "tag", "{ds.A.v}")} << QStringList();
        QTest::newRow("unknown names ignored") << QList<ReportDataSource>{expr("A", "=ds(\"nope\",\"v\")")} << QStringList();
        // When a name occurs twice, the first source counts. The second A would read itself, but
        // the name leads to "=1".
        QTest::newRow("only first of a name") << QList<ReportDataSource>{expr("A", "=1"), expr("A", "=ds(\"A\",\"v\")")}
                                              << QStringList();
        QTest::newRow("call with non-literal name unseen")
            << QList<ReportDataSource>{expr("A", "=ds(concat(\"A\"),\"v\")")} << QStringList();
        // Each source reads the next, and the last one reads s50000, which does not exist. A walk
        // that recursed once per source could run out of stack here.
        QList<ReportDataSource> chain;
        for (int i = 0; i < 50000; ++i)
            chain << engineSource(QStringLiteral("s%1").arg(i), QStringLiteral("expression"),
                                  QStringLiteral("=ds(\"s%1\",\"v\")").arg(i + 1));
        QTest::newRow("long chain without a loop") << chain << QStringList();
    }

    void findsLoops()
    {
        QFETCH(QList<ReportDataSource>, sources);
        QFETCH(QStringList, path);
        const ReportBindingEngine::DataSourceCycle cycle = ReportBindingEngine::findDataSourceCycle(sources);
        QCOMPARE(cycle.path, path);
        // The messages are compared with fixed names, so a new row with a loop must use A for a
        // self-reference and A, B, A for a longer path.
        if (path.isEmpty())
            QVERIFY(cycle.message.isEmpty());
        else if (path.size() == 2)
            QCOMPARE(cycle.message, QStringLiteral("Data source \"A\" refers to itself, so it could never finish evaluating. "
                                                   "An expression data source may read other sources, but not itself."));
        else
            QVERIFY(cycle.message.startsWith(QStringLiteral("Data sources A -> B -> A refer to each other in a loop")));
    }

    void parsesColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected");
        // Rejected texts must return this colour. It has to equal the fallback that
        // parsesColours() passes.
        const QColor fallback(1, 2, 3);
        // Alpha comes last here: 80 in hex is 128. QColor's own reading of eight digits puts alpha
        // first and would give an opaque dark blue.
        QTest::newRow("rrggbbaa") << "#ff000080" << QColor(255, 0, 0, 128);
        QTest::newRow("bad pair") << "#ff0000zz" << fallback;
        QTest::newRow("three digits") << " #f00 " << QColor(255, 0, 0);
        QTest::newRow("bad hash") << "#12" << fallback;
        QTest::newRow("rgb clamped") << "rgb(300, -5, 10)" << QColor(255, 0, 10);
        // Blanks may separate the parts in place of commas, and the case of the function name is
        // ignored. Alpha is a fraction: 0.5 * 255 = 127.5, rounded to 128.
        QTest::newRow("rgba half") << "RGBA(0 0 0 0.5)" << QColor(0, 0, 0, 128);
        QTest::newRow("rgba bad alpha") << "rgba(0,0,0,x)" << fallback;
        QTest::newRow("rgb too few") << "rgb(1,2)" << fallback;
        QTest::newRow("rgb no bracket") << "rgb 1,2,3" << fallback;
        QTest::newRow("rgb float part") << "rgb(1.5,2,3)" << fallback;
        QTest::newRow("Grey") << "Grey" << QColor(128, 128, 128);
        QTest::newRow("transparent") << "transparent" << QColor(0, 0, 0, 0);
        // QColor knows this name, but parseColor() does not accept it: its names are a smaller set
        // of its own.
        QTest::newRow("not a name") << "teal" << fallback;
        QTest::newRow("empty") << "  " << fallback;
    }

    void parsesColours()
    {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        QCOMPARE(ReportBindingEngine::parseColor(text, QColor(1, 2, 3)), expected);
    }

    void displaysValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << QVariant() << "";
        QTest::newRow("integral") << QVariant(3.0) << "3";
        QTest::newRow("half") << QVariant(2.5) << "2.5";
        QTest::newRow("third") << QVariant(1.0 / 3) << "0.333333";
        QTest::newRow("large") << QVariant(1234567.5) << "1.23457e+06";
        // A whole number is shown without decimals, but this one does not fit into 64 bits (about
        // 9.2e18 at most), so it has to keep the exponent form.
        QTest::newRow("beyond int64") << QVariant(1e20) << "1e+20";
        QTest::newRow("negative") << QVariant(-7.0) << "-7";
        QTest::newRow("bool") << QVariant(true) << "true";
        QTest::newRow("int") << QVariant(42) << "42";
        QTest::newRow("text") << QVariant(QStringLiteral("x")) << "x";
    }

    void displaysValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(ReportBindingEngine::displayString(value), expected);
    }
};

TESSAN_TEST(TestReportBindingEngine)

} // namespace reportbindingengine
#include "TestReportBindingEngine.moc"

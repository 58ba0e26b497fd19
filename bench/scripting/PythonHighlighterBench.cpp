// Rehighlighting a 10,000-line Python script with the designer's highlighter (its
// rules, the scripting-API check against 400 known names and triple-quoted strings),
// beside a bare loop that runs the same precompiled expressions with globalMatch over
// the same lines and touches every match. Target: at most 2x the bare loop.
// Also one 40,000-character line holding a string of escaped quotes that is still open (as
// while it is being typed), beside the same line with its string closed. Target: at most 2x
// the closed line.
// Run: build/bench/bench_tessan_highlighter
#include "scripting/PythonHighlighter.h"
#include "QtBenchRun.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextDocument>

#include <benchmark/benchmark.h>

using ostrel::tessan::PythonHighlighter;

namespace {

constexpr int kLines = 10000;

// Repeats ten lines of script until there are kLines. The doc string opens on one line and closes
// on the next, so the highlighter must carry its state from block to block.
QStringList scriptLines()
{
    const QStringList pattern{
        QStringLiteral("import ostrel"),
        QStringLiteral("# Tank %1: read the level and decide"),
        QStringLiteral("def check_%1(limit=0x1F, scale=2.5e+3):"),
        QStringLiteral("    level = ostrel.tags.read_tag(\"[DEFAULT]Tanks/T%1/Level\")"),
        QStringLiteral("    if level > limit and not ostrel.alarms.active('T%1'):"),
        QStringLiteral("        ostrel.log.info(f'level {level} over {limit}')  # warn once"),
        QStringLiteral("        ostrel.tags.write_tag('[DEFAULT]Tanks/T%1/Alarm', True)"),
        QStringLiteral("    \"\"\"Doc string of check_%1"),
        QStringLiteral("    spans two lines\"\"\""),
        QStringLiteral("    return round(sum([level, scale, len(str(limit))]) / 3, 2)"),
    };
    QStringList lines;
    lines.reserve(kLines);
    // i numbers the passes over the pattern, 0 to 999 for 10,000 lines; the inner size test stops
    // in mid-pass if kLines is not a multiple of ten. Lines without %1 skip arg(), which would
    // print a warning for the missing marker.
    for (int i = 0; lines.size() < kLines; ++i)
        for (const QString &line : pattern)
            if (lines.size() < kLines)
                lines << (line.contains(QStringLiteral("%1")) ? line.arg(i) : line);
    return lines;
}

QSet<QString> knownNames()
{
    // Four modules of 100 names make 400, none of which the script uses; they give the set its
    // size for lookups.
    QSet<QString> names;
    for (int i = 0; i < 100; ++i)
        for (const char *module : {"tags", "alarms", "log", "history"})
            names.insert(QStringLiteral("ostrel.%1.fn%2").arg(QLatin1StringView(module)).arg(i));
    // The names the script does call, so its ostrel calls find an entry in the set.
    names.insert(QStringLiteral("ostrel.tags.read_tag"));
    names.insert(QStringLiteral("ostrel.tags.write_tag"));
    names.insert(QStringLiteral("ostrel.alarms.active"));
    names.insert(QStringLiteral("ostrel.log.info"));
    return names;
}

// The highlighter's own expressions, compiled once.
QList<QRegularExpression> bareExpressions()
{
    // Each expression runs over the whole line by itself, so matches may overlap: in a comment
    // line holding "and", both the keyword and the comment expressions match. In the string
    // expressions a backslash takes the next character with it, so an escaped quote does not end
    // the string.
    const QStringList patterns{
        QStringLiteral("\\b(\\w+)\\s*(?=\\()"),
        QStringLiteral("\\b(?:and|as|assert|async|await|break|class|continue|def|del|elif|else|except|finally|for|from|"
                       "global|if|import|in|is|lambda|nonlocal|not|or|pass|raise|return|try|while|with|yield)\\b"),
        QStringLiteral("\\b(?:True|False|None|self|abs|bool|dict|enumerate|float|int|len|list|max|min|print|range|"
                       "round|sorted|str|sum|zip)\\b"),
        QStringLiteral("\\bostrel\\b"),
        QStringLiteral("(?<=ostrel\\.)(\\w+)(?=\\s*\\.)"),
        QStringLiteral("\\b(?:def|class)\\s+(\\w+)"),
        QStringLiteral("@\\w+(?:\\.\\w+)*"),
        QStringLiteral("\\b(?:0[xX][0-9a-fA-F]+|\\d+\\.?\\d*(?:[eE][+-]?\\d+)?)\\b"),
        QStringLiteral("(?:[fFrRbBuU]{0,2})'(?:[^'\\\\]|\\\\.)*'"),
        QStringLiteral("(?:[fFrRbBuU]{0,2})\"(?:[^\"\\\\]|\\\\.)*\""),
        QStringLiteral("#[^\\n]*"),
        QStringLiteral("\\bostrel(?:\\.\\w+)+"),
        QStringLiteral("\"\"\"|'''"),
    };
    QList<QRegularExpression> expressions;
    for (const QString &pattern : patterns) {
        QRegularExpression expression(pattern);
        // Compiles the pattern now; otherwise the first match would do it inside the timed loop.
        expression.optimize();
        expressions << expression;
    }
    return expressions;
}

void BM_Highlighter(benchmark::State &state)
{
    // Each newline starts a new text block, so the document has 10,000 blocks. The highlighter is
    // declared after the document and so is destroyed before it.
    QTextDocument document(scriptLines().join(QLatin1Char('\n')));
    PythonHighlighter highlighter(&document);
    highlighter.setKnownNames(knownNames());
    for (auto _ : state)
        highlighter.rehighlight();
    // Counts lines, as the bare loop does, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Highlighter)->Unit(benchmark::kMillisecond);

void BM_BareExpressions(benchmark::State &state)
{
    const QStringList lines = scriptLines();
    const QList<QRegularExpression> expressions = bareExpressions();
    for (auto _ : state) {
        qsizetype touched = 0;
        for (const QString &line : lines)
            for (const QRegularExpression &expression : expressions) {
                QRegularExpressionMatchIterator it = expression.globalMatch(line);
                while (it.hasNext()) {
                    const QRegularExpressionMatch match = it.next();
                    // Uses each match's position: "def" at column 0 adds 0 + 3. The sum reaches
                    // DoNotOptimize, so the work cannot be dropped.
                    touched += match.capturedStart() + match.capturedLength();
                }
            }
        benchmark::DoNotOptimize(touched);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BareExpressions)->Unit(benchmark::kMillisecond);

// One line, "s = \"" and 20,000 escaped quotes, closed or not.
void highlightStringLine(benchmark::State &state, bool closed)
{
    // Five characters and 20,000 pairs of backslash and quote make 40,005. No pair can close the
    // string, so a matcher that starts again at each later quote would walk 20,000 + 19,999 + ...
    // pairs, about 200 million.
    QString line = QStringLiteral("s = \"") + QStringLiteral("\\\"").repeated(20000);
    if (closed)
        line += QLatin1Char('"');
    QTextDocument document(line);
    PythonHighlighter highlighter(&document);
    for (auto _ : state)
        highlighter.rehighlight();
}

void BM_OpenStringLine(benchmark::State &state)
{
    highlightStringLine(state, false);
}
BENCHMARK(BM_OpenStringLine)->Unit(benchmark::kMillisecond);

void BM_ClosedStringLine(benchmark::State &state)
{
    highlightStringLine(state, true);
}
BENCHMARK(BM_ClosedStringLine)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application because Qt chooses its platform plugin while the application
    // object is built.
    const ostrel::bench::OffscreenRun run;
    QGuiApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}

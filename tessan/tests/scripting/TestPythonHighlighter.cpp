/*
 * Checks which colour a Python syntax highlighter gives to chosen characters of short and very
 * long sources. The tests build a QTextDocument, attach a highlighter, force a pass with
 * rehighlight() and read single columns back through colourAt, mostly against fixed Daylight
 * colours. The theme is shared state set through a free function: it is chosen once before the
 * tests, and the one that switches to Night sets Daylight again, because the constants fit
 * Daylight alone.
 */
#include "TessanTestRegistry.h"

#include "scripting/PythonHighlighter.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace pythonhighlighter {

using namespace ostrel::tessan;

namespace {

// The colour drawn at `column` of line `line` (invalid where nothing was set).
QColor colourAt(QTextDocument &document, int line, int column)
{
    // A syntax highlighter puts its colours in the block's layout, not in the document's own
    // character formats, so they have to be read from there.
    const QTextBlock block = document.findBlockByNumber(line);
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (column >= range.start && column < range.start + range.length)
            return range.format.foreground().color();
    return {};
}

QColor highlightColour(const char *daylight)
{
    return QColor(QLatin1StringView(daylight));
}

// Written out as literals instead of being asked from the theme, so a changed palette shows up as
// a failure here.
const QColor kKeyword = highlightColour("#9b1fa0");
const QColor kBuiltin = highlightColour("#00698f");
const QColor kString = highlightColour("#2f7a2e");
const QColor kComment = highlightColour("#656c76");
const QColor kNumber = highlightColour("#a35200");
const QColor kCalled = highlightColour("#2457c5");

} // namespace

class TestPythonHighlighter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { setTheme(OstrelTheme::Daylight); }

    void rulesColourInTheirOrder_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("builtin over call") << "print(x)" << 0 << kBuiltin;
        QTest::newRow("called name") << "foo(x)" << 0 << kCalled;
        QTest::newRow("keyword over call") << "if (a):" << 0 << kKeyword;
        QTest::newRow("def keyword") << "def run():" << 0 << kKeyword;
        QTest::newRow("defined name") << "def run():" << 4 << kCalled;
        // The quote opens at column 4 and the hash stands at 6, so column 7 is the "b" after it:
        // the comment colour wins from the hash on, while the "a" at 5 stays a string.
        QTest::newRow("hash inside a string") << "s = 'a#b'" << 7 << kComment;
        QTest::newRow("string before hash") << "s = 'a#b'" << 5 << kString;
        QTest::newRow("hex") << "x = 0xFF" << 5 << kNumber;
        QTest::newRow("integer") << "x = 42" << 4 << kNumber;
        QTest::newRow("decimal") << "x = 3.14" << 6 << kNumber;
        QTest::newRow("exponent") << "x = 1e10" << 6 << kNumber;
        QTest::newRow("signed exponent") << "x = 6.02e+23" << 10 << kNumber;
        QTest::newRow("module member before a dot") << "ostrel.tags.read()" << 8 << kBuiltin;
        // The line reads s = "a\"b" + c, so column 8 is the "b" behind the escaped quote; a string
        // ended at that quote would leave it uncoloured.
        QTest::newRow("escaped quote stays in string") << "s = \"a\\\"b\" + c" << 8 << kString;
        QTest::newRow("open string stays plain") << "s = 'abc" << 6 << QColor();
        QTest::newRow("open string ending in a backslash") << "s = 'abc\\" << 6 << QColor();
        // The double quote at column 4 is never closed, as the one at 7 is escaped. Column 9 opens
        // 'x', which is still a string of its own.
        QTest::newRow("other quotes inside an open string") << "s = \"a\\\" 'x'" << 9 << kString;
        QTest::newRow("open string before them") << "s = \"a\\\" 'x'" << 5 << QColor();
        QTest::newRow("prefixed strings") << "f'x' + rb\"y\"" << 8 << kString;
        // Long lines: a base64 picture or a JSON template in a string, typed before it is closed.
        const QString letters(100000, QLatin1Char('a'));
        QTest::newRow("long string") << "x = '" + letters + "'" << 50000 << kString;
        // Five characters come before the letters, so these fill 5 to 100004, the closing quote is
        // at 100005 and "len" begins at 100009.
        QTest::newRow("after a long string") << "x = '" + letters + "' + len(y)" << 100009 << kBuiltin;
        const QString escapedQuotes = QStringLiteral("\\\"").repeated(50000);
        QTest::newRow("long open string of escaped quotes") << "s = \"" + escapedQuotes << 50000 << QColor();
        QTest::newRow("closed string after it") << "s = \"" + escapedQuotes + " 'end'" << 100007 << kString;
        QTest::newRow("long closed string of escaped quotes") << "s = \"" + escapedQuotes + "\"" << 50000 << kString;
    }
    void rulesColourInTheirOrder()
    {
        QFETCH(QString, line);
        QFETCH(int, column);
        QFETCH(QColor, colour);
        // Qt queues the first pass of a newly attached highlighter for the event loop; the
        // explicit rehighlight() makes the colours readable at once.
        QTextDocument document(line);
        PythonHighlighter highlighter(&document);
        highlighter.rehighlight();
        QCOMPARE(colourAt(document, 0, column), colour);
    }

    // Members the published API does not have lose their colour from the first unknown part on.
    void unknownApiMembersLoseTheirColour()
    {
        QTextDocument document(QStringLiteral("ostrel.tags.nope.deeper()\n"
                                              "ostrel.tags.read(p)\n"
                                              "ostrel.custom.helpers.run()\n"
                                              "x = 'ostrel.bogus.call'  # ostrel.bogus.other\n"
                                              "ostrel.missing.thing"));
        PythonHighlighter highlighter(&document);
        highlighter.rehighlight();
        QCOMPARE(colourAt(document, 0, 12), QColor()); // nothing judged before the API is known
        // No rehighlight() follows, so setKnownNames has to recolour the document by itself.
        highlighter.setKnownNames({QStringLiteral("ostrel.tags.read")});
        // An unknown member is given the theme's text colour explicitly, which differs from the
        // invalid QColor() of a column without any format.
        const QColor plain = tokenColor(ColorToken::text);
        QCOMPARE(colourAt(document, 0, 0), kBuiltin);
        QCOMPARE(colourAt(document, 0, 7), kBuiltin);  // "tags" is the module of a known name
        QCOMPARE(colourAt(document, 0, 12), plain);    // "nope"
        QCOMPARE(colourAt(document, 0, 17), plain);    // "deeper", after the first unknown part
        QCOMPARE(colourAt(document, 1, 12), kCalled);  // a known function keeps its colour
        QCOMPARE(colourAt(document, 2, 7), kBuiltin);
        QCOMPARE(colourAt(document, 2, 14), QColor()); // project scripts are never marked
        QCOMPARE(colourAt(document, 2, 22), kCalled);
        // Column 12 is "bogus" inside the quotes and column 34 the "bogus" behind the hash; both
        // would turn plain if names were judged there.
        QCOMPARE(colourAt(document, 3, 12), kString);  // not checked inside a string
        QCOMPARE(colourAt(document, 3, 34), kComment); // nor inside a comment
        QCOMPARE(colourAt(document, 4, 7), plain);
    }

    void tripleQuotedStringsSpanLines()
    {
        QTextDocument document(QStringLiteral("a = \"\"\"one\n"
                                              "two\n"
                                              "three\n"
                                              "four\"\"\" + len(x)\n"
                                              "s = '''#''' + '''#'''\n"
                                              "t = \"\"\"close\"\"\" + '''open\n"
                                              "print(z)"));
        PythonHighlighter highlighter(&document);
        highlighter.rehighlight();
        QCOMPARE(colourAt(document, 0, 4), kString);
        QCOMPARE(colourAt(document, 1, 0), kString);
        QCOMPARE(colourAt(document, 2, 2), kString);
        QCOMPARE(colourAt(document, 3, 6), kString);
        QCOMPARE(colourAt(document, 3, 10), kBuiltin); // after the closing delimiter: passes 1 and 2
        // Only the first of two strings on one line is handled by the triple-quote pass.
        QCOMPARE(colourAt(document, 4, 7), kString);
        // The second string opens at column 14, so the hash at 17 falls to the comment rule,
        // unlike the one at 7.
        QCOMPARE(colourAt(document, 4, 17), kComment);
        // A line that closes one string and opens another leaves the next line outside a string.
        QCOMPARE(colourAt(document, 6, 0), kBuiltin);
    }

    void themeSwitchRecolours()
    {
        QTextDocument document(QStringLiteral("if x:"));
        PythonHighlighter highlighter(&document);
        highlighter.rehighlight();
        // The highlighter has to follow the theme by itself: nothing here asks for another pass
        // before the colour is read.
        setTheme(OstrelTheme::Night);
        QCOMPARE(colourAt(document, 0, 0), QColor(QStringLiteral("#c678dd")));
        setTheme(OstrelTheme::Daylight);
        QCOMPARE(colourAt(document, 0, 0), kKeyword);
    }
};

TESSAN_TEST(TestPythonHighlighter)

} // namespace pythonhighlighter
#include "TestPythonHighlighter.moc"

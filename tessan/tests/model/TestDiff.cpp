/*
 * Checks a line diff and a screen diff by flattening their results to strings and comparing those.
 * Fixed line cases pin the exact rows; random texts from fixed seeds are checked for complete
 * rows, against Python's difflib, and against a second run with another table limit. The screen
 * test feeds two JSON trees through the diff and pins the kind, place and changed fields of each
 * component. The difflib comparison starts python3, so that must be installed.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/ScreenDiff.h"

#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace diff {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

QStringList rowsText(const QList<LineDiffRow> &rows)
{
    QStringList out;
    // The four values go into one arg() call, which fills the markers in a single pass, so a "%1"
    // inside a line's text is left alone.
    for (const LineDiffRow &r : rows)
        out << QStringLiteral("%1 %2 %3/%4").arg(QString::number(int(r.kind)), r.text, QString::number(r.oldLine),
                                                QString::number(r.newLine));
    return out;
}

// Lines drawn from a small alphabet, so the texts share many lines in many ways.
QStringList randomLines(QRandomGenerator &random, int count, int alphabet)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("line %1").arg(random.bounded(alphabet));
    return out;
}

// Python's difflib on the same lines: the matched line count of its opcodes.
int difflibMatched(const QStringList &a, const QStringList &b)
{
    // The directory is deleted when this goes out of scope, so the process must be done reading
    // before the function returns.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.json"));
    QFile file(input);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("a"), QJsonArray::fromStringList(a)},
                                         {QStringLiteral("b"), QJsonArray::fromStringList(b)}})
                   .toJson());
    // Closing flushes the buffered text to disk; Python opens the path on its own and could
    // otherwise read a cut JSON text.
    file.close();
    QProcess python;
    // autojunk=False matters: by default difflib ignores very frequent items in sequences of 200
    // or more, and these texts can reach that length with few distinct lines. Its count would then
    // be too low to compare with.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import difflib, json, sys\n"
                                 "d = json.load(open(sys.argv[1]))\n"
                                 "m = difflib.SequenceMatcher(None, d['a'], d['b'], autojunk=False)\n"
                                 "print(sum(i2 - i1 for tag, i1, i2, j1, j2 in m.get_opcodes() if tag == 'equal'))\n"),
                  input});
    // Covers a python3 that can't start, takes over a minute or exits with an error. A count is at
    // least 0, so -1 can't be mistaken for one.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toInt();
}

// Every line of both texts stands in exactly one row, in order.
bool rebuildsBoth(const QList<LineDiffRow> &rows, const QStringList &a, const QStringList &b)
{
    QStringList oldSide, newSide;
    int oldNo = 0, newNo = 0;
    for (const LineDiffRow &r : rows) {
        // A row that is not Added belongs to the old text, and one that is not Removed to the new,
        // so a Same row counts on both sides. The counters demand line numbers from 1 up without a
        // gap.
        if (r.kind != LineDiffKind::Added) {
            oldSide << r.text;
            if (r.oldLine != ++oldNo)
                return false;
        }
        if (r.kind != LineDiffKind::Removed) {
            newSide << r.text;
            if (r.newLine != ++newNo)
                return false;
        }
    }
    // The numbering alone would accept rows that stop early; comparing the whole lists catches
    // missing lines at the end.
    return oldSide == a && newSide == b;
}

} // namespace

class TestDiff : public QObject
{
    Q_OBJECT
private slots:
    void lineRows_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("rows");
        // An empty text counts as one empty line, not as no lines.
        QTest::newRow("two empty texts") << "" << "" << QStringList{"0  1/1"};
        // A closing line break leaves an empty last line, hence the third row.
        QTest::newRow("crlf equals lf") << "a\r\nb\r\n" << "a\nb\n" << QStringList{"0 a 1/1", "0 b 2/2", "0  3/3"};
        QTest::newRow("trailing space") << "a " << "a" << QStringList{"1 a  1/-1", "2 a -1/1"};
        QTest::newRow("removed middle") << "a\nb\nc" << "a\nc" << QStringList{"0 a 1/1", "1 b 2/-1", "0 c 3/2"};
        // One of the two lines can be kept, x or y. The row pins the choice: y stays and x is
        // removed before it and added after it.
        QTest::newRow("swapped") << "x\ny" << "y\nx" << QStringList{"1 x 1/-1", "0 y 2/1", "2 x -1/2"};
        QTest::newRow("replaced block") << "a\nb\nc\nd" << "a\nX\nY\nd"
                                        << QStringList{"0 a 1/1", "1 b 2/-1", "1 c 3/-1", "2 X -1/2", "2 Y -1/3", "0 d 4/4"};
    }
    void lineRows()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, rows);
        QCOMPARE(rowsText(diffLines(before, after)), rows);
    }

    // Checked against difflib, which nobody here wrote: both sides rebuilt, and
    // never fewer matched lines than difflib finds (ours is a longest common subsequence).
    void agreesWithDifflib()
    {
        // The fixed seed gives the same texts on each run, so a failing round can be repeated.
        QRandomGenerator random(29);
        for (int round = 0; round < 12; ++round) {
            // Gives 20 to 219 lines; the alphabet grows from 2 in the first round to 35 in the
            // last.
            const QStringList a = randomLines(random, 20 + random.bounded(200), 2 + round * 3);
            QStringList b = a;
            for (int edits = random.bounded(30); edits > 0; --edits) {
                // The position may equal the size, which is valid for appending but not for
                // removing, so the removal below checks it again.
                const int at = random.bounded(int(b.size()) + 1);
                if (random.bounded(2) && !b.isEmpty() && at < b.size())
                    b.removeAt(at);
                else
                    b.insert(at, QStringLiteral("new %1").arg(random.bounded(5)));
            }
            const QList<LineDiffRow> rows = diffLineLists(a, b);
            QVERIFY(rebuildsBoth(rows, a, b));
            const int same = int(std::count_if(rows.begin(), rows.end(),
                                               [](const LineDiffRow &r) { return r.kind == LineDiffKind::Same; }));
            const int theirs = difflibMatched(a, b);
            // Must come before the next check, which a result of -1 would pass unnoticed.
            QVERIFY2(theirs >= 0, "python3 with difflib is needed");
            // Equality would be too strict: difflib takes the longest unbroken block first and
            // splits around it, which can miss a longer set of matches.
            QVERIFY2(same >= theirs, qPrintable(QStringLiteral("round %1: %2 < %3").arg(round).arg(same).arg(theirs)));
        }
    }

    // Above the table limit the walk runs in linear space and gives the same rows.
    void boundedWalkGivesTheSameRows()
    {
        QRandomGenerator random(7);
        for (int round = 0; round < 20; ++round) {
            const QStringList a = randomLines(random, random.bounded(120), 1 + round % 6);
            const QStringList b = randomLines(random, random.bounded(120), 1 + round % 6);
            // No table can exceed this limit, so this run serves as the reference for the bounded
            // ones.
            const QList<LineDiffRow> full = diffLineLists(a, b, std::numeric_limits<qint64>::max());
            // The limit runs from 1 to 134. Comparing whole rows, not just match counts, demands
            // that both walks settle ties between equally long matches the same way.
            QCOMPARE(rowsText(diffLineLists(a, b, 1 + round * 7)), rowsText(full));
        }
    }

    void screens()
    {
        const QJsonObject before = parseObject(R"({"name":"Main","root":{"id":"r","type":"coordinate","children":[
            {"id":"a","type":"label","props":{"meta":{"name":"Title"},"text":"x","n":1}},
            {"id":"b","type":"box","children":[{"id":"c","type":"gauge","props":{"max":100}}]},
            {"type":"ghost","children":[{"id":"hidden","type":"label"}]}]}})");
        // Against the first screen, a and b swap places, c leaves the box for the root, and d is
        // new. The value n goes from 1 to 1.0, which is no change, while max goes from a number to
        // a string, which is one.
        const QJsonObject after = parseObject(R"({"name":"Main","root":{"id":"r","type":"coordinate","children":[
            {"id":"b","type":"box","children":[]},
            {"id":"a","type":"label","props":{"meta":{"name":"Title"},"text":"y","n":1.0}},
            {"id":"c","type":"gauge","props":{"max":"100"}},
            {"id":"d","type":"button"}]}})");
        const ScreenDiff diff = diffScreens(before, after);
        QCOMPARE(diff.name, QStringLiteral("Main"));
        QStringList got;
        // Each change reads "kind id label fromParent:fromIndex>intoParent:intoIndex [fields]".
        for (const ComponentChange &c : diff.changes) {
            QStringList fields;
            for (const FieldChange &f : c.fields)
                fields << f.path;
            got << QStringLiteral("%1 %2 %3 %4:%5>%6:%7 [%8]")
                       .arg(QString::number(int(c.kind)), c.id, c.label, c.fromParent, QString::number(c.fromIndex),
                            c.intoParent, QString::number(c.intoIndex), fields.join(QLatin1Char(',')));
        }
        // A parent that is the root shows as empty text, and -1 marks a component with no old
        // place. The label is the name, or the id without one. The ghost has no id, so neither it
        // nor the child inside it is reported, and b lists no field for losing c.
        QCOMPARE(got, (QStringList{"2 a Title :0>:1 [props.text]", "2 b b :1>:0 []", "2 c c b:0>:2 [props.max]",
                                   "0 d d :-1>:3 []"}));

        // Against an empty screen the root counts as changed, not added, and its fields have an
        // undefined old value.
        const ScreenDiff fresh = diffScreens(QJsonObject(), before);
        QCOMPARE(fresh.changes.first().kind, ComponentChangeKind::Changed);
        QCOMPARE(fresh.changes.first().label, QStringLiteral("Screen Root"));
        QVERIFY(fresh.changes.first().fields.first().before.isUndefined());
        // Two screens without any root compare as equal.
        QVERIFY(diffScreens(parseObject(R"({"name":"A"})"), parseObject(R"({"name":"A"})")).changes.isEmpty());
    }
};

TESSAN_TEST(TestDiff)

} // namespace diff
#include "TestDiff.moc"

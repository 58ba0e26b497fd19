/*
 * Checks screen import from the version number to the closing summary. A file object first passes
 * a gate that judges its version and shape, its entries are then checked for a usable name, root
 * and nesting depth, and names that clash with the project turn into a plan under the user's
 * choice. Each stage gets its own input here, so the tests can run in any order. Shapes and
 * actions are compared as numbers, which ties the rows to the order of the enum values.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/ScreenImport.h"

#include <QJsonArray>
#include <QTest>

namespace screenimport {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {
// The numbers 6 and 5 are part of the text: when the supported schema version goes up, this
// constant and the rows using version 6 have to move with it.
const QString kNewer6 = QStringLiteral(
    "The file was exported by a NEWER version of Ostrel (schema 6; this build understands up to 5). Importing it here "
    "would silently drop the fields this build does not know about. Upgrade Ostrel, or re-export from a build at or "
    "below schema 5.");
const QString kNotScreens = QStringLiteral("The top-level \"screens\" key is not an array.");
// A fragment without entry number or full stop; the rows build "Entry 1: %1." around it.
const QString kMissingName = QStringLiteral("missing a non-empty top-level \"name\" string — it doesn't look like a screen export");
const QString kMissingRoot = QStringLiteral("missing a top-level \"root\" object — it doesn't look like a screen export");
} // namespace

class TestScreenImport : public QObject
{
    Q_OBJECT
private slots:
    void schemaVersions_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("version");
        QTest::newRow("five") << R"({"schemaVersion":5})" << 5;
        // 0 stands for no usable version. A version given as text is not converted, so "7" reads
        // as 0 and not as something newer.
        QTest::newRow("string") << R"({"schemaVersion":"7"})" << 0;
        // Fractions are not rounded: 6.5 gives 0, neither 6 nor 7.
        QTest::newRow("fraction") << R"({"schemaVersion":6.5})" << 0;
        QTest::newRow("negative") << R"({"schemaVersion":-3})" << 0;
        // Ten thousand million does not fit a 32-bit int, whose largest value is 2147483647, so it
        // counts as no version rather than wrapping round.
        QTest::newRow("too large") << R"({"schemaVersion":10000000000})" << 0;
        QTest::newRow("absent") << R"({})" << 0;
    }
    void schemaVersions()
    {
        QFETCH(QString, json);
        QFETCH(int, version);
        // The byte array is a temporary that lives until the end of the full expression, so its
        // pointer stays valid throughout the call.
        QCOMPARE(schemaVersionOf(parseObject(json.toUtf8().constData())), version);
    }

    void fileGate_data()
    {
        QTest::addColumn<QString>("json");
        // 0 is a single screen object, 1 a file with a screens array, and 2 a refused file.
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("error");
        // The screens array by itself would give shape 1; the result 2 shows that the version is
        // judged first.
        QTest::newRow("newer before shape") << R"({"schemaVersion":6,"screens":[]})" << 2 << kNewer6;
        QTest::newRow("screens array") << R"({"schemaVersion":5,"screens":[]})" << 1 << QString();
        QTest::newRow("screens object") << R"({"screens":{}})" << 2 << kNotScreens;
        // Another kind's key beside a proper screens array is tolerated here, whereas
        // parseResourceImport refuses such a mixture.
        QTest::newRow("screens and tags") << R"({"screens":[],"tags":[]})" << 1 << QString();
        // QJsonObject would list "tagGroups" first, yet the message names "udtInstances", so the
        // key reported does not simply follow the object's own order.
        QTest::newRow("first foreign key") << R"({"tagGroups":[],"udtInstances":[]})" << 2
                                           << QStringLiteral("This file's top-level \"udtInstances\" key is a udtInstances export, not a "
                                                             "screen export. Import Screen from JSON only reads a single screen object "
                                                             "or a {\"screens\": [...]} file.");
        // The gate lets an empty object through as a single screen. Its missing name is caught by
        // the entry checks, see the row "empty object" there.
        QTest::newRow("single screen") << R"({})" << 0 << QString();
    }
    void fileGate()
    {
        QFETCH(QString, json);
        QFETCH(int, shape);
        QFETCH(QString, error);
        const ScreenFileCheck check = checkScreenImportFile(parseObject(json.toUtf8().constData()));
        QCOMPARE(int(check.shape), shape);
        QCOMPARE(check.error, error);
    }

    void entryChecks_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("problem");
        const QString container = QStringLiteral(
            "\"root\" is not a recognized container — it needs a string \"type\" and an array \"children\" (imported "
            "as-is, this screen would trip the Problems panel's \"no recognized container\" check with nothing on it "
            "renderable, editable, or validatable)");
        QTest::newRow("empty object") << R"([{}])" << QStringLiteral("Entry 1: %1.").arg(kMissingName);
        // The name is quoted as soon as it is a text that is not empty, even if it is all blanks
        // and refused. A missing or numeric name leaves just the entry number.
        QTest::newRow("blank name quoted") << R"([{"name":"   "}])" << QStringLiteral("Entry 1 (\"   \"): %1.").arg(kMissingName);
        QTest::newRow("numeric name") << R"([{"name":42}])" << QStringLiteral("Entry 1: %1.").arg(kMissingName);
        QTest::newRow("legacy widgets") << R"([{"name":"A","widgets":[]}])" << QStringLiteral("Entry 1 (\"A\"): %1.").arg(kMissingRoot);
        // A root of the wrong JSON type counts as missing, while an empty object counts as present
        // but not a container, as the next row shows.
        QTest::newRow("root array") << R"([{"name":"A","root":[]}])" << QStringLiteral("Entry 1 (\"A\"): %1.").arg(kMissingRoot);
        QTest::newRow("empty root") << R"([{"name":"A","root":{}}])" << QStringLiteral("Entry 1 (\"A\"): %1.").arg(container);
        QTest::newRow("children object") << R"([{"name":"A","root":{"type":"coordinate","children":{}}}])"
                                         << QStringLiteral("Entry 1 (\"A\"): %1.").arg(container);
        // Entries are numbered from 1, so after two valid ones the plain text "x" is entry 3.
        QTest::newRow("third not object")
            << R"([{"name":"A","root":{"type":"c","children":[]}},{"name":"B","root":{"type":"c","children":[]}},"x"])"
            << QStringLiteral("Entry 3 is not a JSON object.");
        QTest::newRow("root height text") << R"([{"name":"A","root":{"type":"c","height":"800","children":[]}}])"
                                          << QStringLiteral("Entry 1 (\"A\"): in \"root\": \"height\" is present but is not a number.");
        // The message gives the path to the fault, entry, root, then child, and children are
        // numbered from 1 as well.
        QTest::newRow("child events list")
            << R"([{"name":"A","root":{"type":"c","children":[{"type":"button","events":[]}]}}])"
            << QStringLiteral("Entry 1 (\"A\"): in \"root\": Child 1: \"events\" is present but is not an object.");
        QTest::newRow("valid") << R"([{"name":"A","root":{"type":"c","children":[]}}])" << QString();
        // The entry, its root and the root's props are three levels, each array one more: a
        // project holding more than 126 could not be saved.
        const auto nested = [](int levels) {
            // For 126 levels this writes 126 - 3 = 123 opening and closing brackets. The outer
            // array of entries is not counted.
            return QStringLiteral(R"([{"name":"A","root":{"type":"c","children":[],"props":{"deep":%1%2}}}])")
                .arg(QString(levels - 3, u'['), QString(levels - 3, u']'));
        };
        QTest::newRow("nested to the limit") << nested(126) << QString();
        QTest::newRow("nested past the limit")
            << nested(127) << QStringLiteral("Entry 1 (\"A\"): it nests more than 126 levels deep, which a project cannot hold.");
    }
    void entryChecks()
    {
        QFETCH(QString, entries);
        QFETCH(QString, problem);
        QCOMPARE(checkScreenImportEntries(QJsonDocument::fromJson(entries.toUtf8()).array()), problem);
    }

    void collisionsAndPlan()
    {
        const QJsonArray entries = QJsonDocument::fromJson(R"([{"name":"Main"},{"name":"main"},{"name":"Main"},{"name":"New"}])").array();
        const QStringList project{QStringLiteral("Main"), QStringLiteral("Other")};
        // "Main" occurs twice in the file but is reported once. "main" does not clash, since names
        // are compared with case.
        QCOMPARE(collidingScreenNames(entries, project), QStringList{QStringLiteral("Main")});
        const auto actions = [&](CollisionChoice choice) {
            QList<int> out;
            for (const PlannedScreen &p : planScreenImport(entries, project, choice))
                out << int(p.action);
            return out;
        };
        // Action 0 covers a plain add and a rename alike, so all four entries give 0 here. Under
        // the other choices the two "Main" entries change to 1 for overwrite or 2 for skip, while
        // "main" and "New" stay at 0.
        QCOMPARE(actions(CollisionChoice::Rename), (QList<int>{0, 0, 0, 0}));
        QCOMPARE(actions(CollisionChoice::Overwrite), (QList<int>{1, 0, 1, 0}));
        QCOMPARE(actions(CollisionChoice::Skip), (QList<int>{2, 0, 2, 0}));
        // Cancelling gives an empty plan, not four skipped entries.
        QCOMPARE(actions(CollisionChoice::Cancel), QList<int>{});
    }

    void summaries_data()
    {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("text");
        QTest::newRow("two") << QList<int>{2, 0, 0, 0} << "Imported 2 screens.";
        QTest::newRow("one") << QList<int>{1, 0, 0, 0} << "Imported 1 screen.";
        // The counts are added, renamed, overwritten and skipped. Skipped screens are left out of
        // the total, so 0 + 1 + 1 gives 2, and parts that are zero are not mentioned.
        QTest::newRow("mixed") << QList<int>{0, 1, 1, 2} << "Imported 2 screens (1 renamed, 1 overwritten, 2 skipped).";
        QTest::newRow("skipped only") << QList<int>{0, 0, 0, 3} << "Imported 0 screens (3 skipped).";
    }
    void summaries()
    {
        QFETCH(QList<int>, counts);
        QFETCH(QString, text);
        QCOMPARE(screenImportSummary(counts[0], counts[1], counts[2], counts[3]), text);
    }
};

TESSAN_TEST(TestScreenImport)

} // namespace screenimport
#include "TestScreenImport.moc"

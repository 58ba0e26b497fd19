/*
 * Feeds import texts, hand-built entry lists and files of set sizes to the resource import
 * functions and compares their results and messages word for word. In production order a file is
 * read, its text is parsed into named entries, and the entries are checked and then summed up;
 * here each stage is tested alone, so a slot never depends on another having run. Qt Test runs a
 * slot once per row of the function with the same name plus "_data". The kind travels through the
 * parser rows as a plain number and is cast back just before the call.
 */
#include "TessanTestRegistry.h"

#include "model/ResourceImport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace resourceimport {

using namespace ostrel::tessan::resourceportability;

class TestResourceImport : public QObject
{
    Q_OBJECT
private slots:
    void kindTable()
    {
        // Looked up with the number 9, the table has to answer with the key that the parser rows
        // below expect for kind 0.
        QCOMPARE(QLatin1String(resourceKindInfo(static_cast<ResourceKind>(9)).exportKey), QLatin1String("namedQueries"));
        QCOMPARE(QLatin1String(resourceKindInfo(ResourceKind::AlarmPipelines).projectKey), QLatin1String("alarmPipelines"));
        // The project section and the export file use different keys for the same kind: reports
        // sit under "reporting" in a project but under "reports" in a file, as the parser rows
        // show.
        QCOMPARE(QLatin1String(resourceKindInfo(ResourceKind::Reports).projectKey), QLatin1String("reporting"));
        // Style classes are stored as a map of name to definition, which is why the parser rows
        // refuse a bare array for kind 5 but accept one for kind 0.
        QVERIFY(resourceKindInfo(ResourceKind::StyleClasses).entriesFormMap);
    }

    void parser_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("source");
        // An empty error means the parse must succeed. An error that ends in ": " is compared as a
        // prefix, see parser().
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        // Whitespace alone counts as empty, so this must be caught before the JSON parser sees it;
        // otherwise the message of the next row would appear.
        QTest::newRow("blank clipboard") << "  \n " << 0 << "clipboard" << "The clipboard is empty." << QStringList();
        QTest::newRow("bad json") << "{" << 0 << "clipboard" << "The clipboard does not contain valid JSON: "
                                  << QStringList();
        // The schemaVersion inside an entry is ignored, even at 9 while this build stops at 5;
        // what counts is the one at the top level of an object. An entry without a name is still
        // returned, with an empty name, and does not fail the parse.
        QTest::newRow("bare array, no version check") << R"([{"name":"A","schemaVersion":9},{"x":1}])" << 0 << "f.json"
                                                      << QString() << QStringList{"A", ""};
        QTest::newRow("array of style classes") << "[]" << 5 << "f.json"
                                                << "The f.json holds a bare JSON array. Style classes are a map of name to "
                                                   "definition — expected {\"styleClasses\": {\"<name>\": {...}}}."
                                                << QStringList();
        // Apart from its version the file is a valid, empty export, so the refusal can come from
        // nothing but 6 being greater than 5.
        QTest::newRow("newer first") << R"({"schemaVersion":6,"namedQueries":[]})" << 0 << "f.json"
                                     << "The f.json was exported by a NEWER version of Ostrel (schema 6; this build "
                                        "understands up to 5). Importing it here would silently drop the fields this build "
                                        "does not know about. Upgrade Ostrel, or re-export from a build at or below schema 5."
                                     << QStringList();
        // Having the right key is not enough: a key belonging to another kind of export refuses
        // the whole file, and the message names just the foreign one.
        QTest::newRow("carries screens") << R"({"namedQueries":[],"screens":[]})" << 0 << "f.json"
                                         << "The f.json carries \"screens\" — that is not a named query export. Import it "
                                            "from the workspace or panel it belongs to."
                                         << QStringList();
        // The same text as in the row before, read as reports: now both keys are foreign, and both
        // are listed.
        QTest::newRow("two foreign keys") << R"({"namedQueries":[],"screens":[]})" << 2 << "f.json"
                                          << "The f.json carries \"namedQueries\", \"screens\" — that is not a report export. "
                                             "Import it from the workspace or panel it belongs to."
                                          << QStringList();
        // An export with no entries parses well. It is importEntryProblems that objects to an
        // empty list later. The schemaVersion key does not count as unrecognized.
        QTest::newRow("empty reports") << R"({"reports":[],"schemaVersion":5})" << 2 << "f.json" << QString() << QStringList();
        // A key that belongs to no known export gets its own message, different from the one for
        // another kind's key.
        QTest::newRow("extra key") << R"({"reports":[],"extra":1})" << 2 << "f.json"
                                   << "The f.json's \"reports\" export also carries unrecognized key(s) \"extra\"."
                                   << QStringList();
        QTest::newRow("not an array") << R"({"reports":{}})" << 2 << "f.json" << "The f.json's \"reports\" key is not an array."
                                      << QStringList();
        // A name made of blanks is treated as missing, although "name" still shows up among the
        // found keys.
        QTest::newRow("blank single name") << R"({"name":"  ","sql":"x"})" << 0 << "f.json"
                                           << "The f.json's JSON object has no \"name\" field and no \"namedQueries\" array — "
                                              "found key(s): \"name\", \"sql\""
                                           << QStringList();
        // The blank test must not trim the stored name: " Q " comes back with both spaces.
        QTest::newRow("spaced single name") << R"({"name":" Q "})" << 0 << "f.json" << QString() << QStringList{" Q "};
        QTest::newRow("empty object") << R"({})" << 0 << "f.json"
                                      << "The f.json's JSON object has no \"name\" field and no \"namedQueries\" array — "
                                         "found key(s): (none)"
                                      << QStringList();
        // QJsonObject keeps its keys sorted, so the entries arrive as a, b although the text has b
        // first.
        QTest::newRow("style map sorted") << R"({"styleClasses":{"b":{},"a":{}}})" << 5 << "f.json" << QString()
                                          << QStringList{"a", "b"};
        QTest::newRow("style map missing") << R"({"x":1})" << 5 << "f.json"
                                           << "The f.json's JSON has no \"styleClasses\" map — found key(s): \"x\""
                                           << QStringList();
        QTest::newRow("bare value") << "42" << 0 << "f.json" << "The f.json's JSON is a bare value, not an object or array."
                                    << QStringList();
    }
    void parser()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, source);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        const ImportParseResult result = parseResourceImport(text, static_cast<ResourceKind>(kind), source);
        // The end of the bad JSON message is left open. Requiring it to be longer than the prefix
        // proves that some detail follows the colon.
        if (error.endsWith(QLatin1String(": ")))
            QVERIFY2(result.error.startsWith(error) && result.error.size() > error.size(), qPrintable(result.error));
        else
            QCOMPARE(result.error, error);
        // The ok flag and the error text must agree: success carries no error, and failure always
        // has one.
        QCOMPARE(result.ok, error.isEmpty());
        QStringList got;
        for (const ImportEntry &e : result.entries)
            got << e.name;
        // Failing rows expect an empty list, so a refused file may not hand back entries it had
        // already read.
        QCOMPARE(got, names);
    }

    void entryProblemsAndSummaries()
    {
        QCOMPARE(importEntryProblems(ResourceKind::Reports, {}), QStringLiteral("There are no reports in it."));
        const QList<ImportEntry> twice{{QStringLiteral("Alarm1"), QJsonObject()}, {QStringLiteral("Alarm1"), QJsonObject()}};
        QCOMPARE(importEntryProblems(ResourceKind::AlarmPipelines, twice),
                 QStringLiteral("\"Alarm1\" appears more than once — each alarm pipeline may be imported once per file."));
        // Names are compared with case, so "Query" and "query" are two entries. An empty result
        // means no problem was found.
        QCOMPARE(importEntryProblems(ResourceKind::NamedQueries, {{QStringLiteral("Query"), {}}, {QStringLiteral("query"), {}}}),
                 QString());
        // A check returns just the fragment "is bad"; the caller puts the entry's number and name
        // in front and a full stop behind.
        const EntryCheck failSecond = [](ResourceKind, const ImportEntry &e) {
            return e.value.toObject().contains(QStringLiteral("bad")) ? QStringLiteral("is bad") : QString();
        };
        // The second entry is both a repeat of "A" and refused by the check. The expected text is
        // the check's, so an entry's own problem is reported ahead of the duplicate.
        const QList<ImportEntry> badRepeat{{QStringLiteral("A"), QJsonObject()},
                                           {QStringLiteral("A"), QJsonObject{{QStringLiteral("bad"), 1}}}};
        QCOMPARE(importEntryProblems(ResourceKind::NamedQueries, badRepeat, failSecond),
                 QStringLiteral("Entry 2 (\"A\"): is bad."));
        // No check is passed in here, so the style class rules are applied by importEntryProblems
        // itself. The value has a space before the bracket and must still count as url(.
        QCOMPARE(importEntryProblems(ResourceKind::StyleClasses, {{QStringLiteral("ok"), QJsonObject{{QStringLiteral("c"), QStringLiteral("url (x)")}}}}),
                 QStringLiteral("Entry 1 (\"ok\"): property \"c\" contains '{', '}', ';', @import or url( — the runtime refuses those values."));

        // The counts are added, overwritten, skipped and given a new id. The total is added plus
        // overwritten, so {2, 1, 3, 1} gives 2 + 1 = 3; skipped entries and new ids are just
        // mentioned. Parts that are zero are left out, as is the whole bracket when nothing is
        // left for it.
        QCOMPARE(importSummaryText(ResourceKind::NamedQueries, {1, 0, 0, 0}), QStringLiteral("Imported 1 named query."));
        QCOMPARE(importSummaryText(ResourceKind::NamedQueries, {2, 1, 3, 1}),
                 QStringLiteral("Imported 3 named queries (1 overwritten, 3 skipped, 1 given a new internal id)."));
        QCOMPARE(importSummaryText(ResourceKind::NamedQueries, {0, 0, 2, 0}), QStringLiteral("Imported 0 named queries (2 skipped)."));
        // Stamping replaces a version already present: 3 becomes 5.
        QJsonObject stamped{{QStringLiteral("schemaVersion"), 3}};
        stampSchemaVersion(stamped);
        QCOMPARE(stamped.value(QStringLiteral("schemaVersion")).toInt(), 5);
    }

    void fileSizeLimit()
    {
        QTemporaryDir dir;
        // Resizing gives the file its length without writing megabytes from memory. The QFile
        // closes when the lambda returns, before the path is used for reading.
        const auto make = [&](const QString &name, qint64 size) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.resize(size);
            return f.fileName();
        };
        // The limit is inclusive: a file of exactly that many bytes is read, and one byte more is
        // refused.
        QVERIFY(readImportFile(make(QStringLiteral("exact.json"), kImportByteLimit)).ok);
        // One byte over still shows as 32 MB, since the size is given in whole megabytes of
        // 1048576 bytes.
        QCOMPARE(readImportFile(make(QStringLiteral("over.json"), kImportByteLimit + 1)).error,
                 QStringLiteral("over.json is 32 MB, over the 32 MB import limit — this is almost certainly not a Ostrel JSON export."));
        QCOMPARE(readImportFile(make(QStringLiteral("big.json"), 40 * 1048576)).error,
                 QStringLiteral("big.json is 40 MB, over the 32 MB import limit — this is almost certainly not a Ostrel JSON export."));
        const QString missing = dir.filePath(QStringLiteral("none.json"));
        QCOMPARE(readImportFile(missing).error, QStringLiteral("No such file: %1").arg(missing));
        // A directory does exist, so it gets past the "No such file" answer and fails as
        // unreadable instead.
        QVERIFY(readImportFile(dir.path()).error.startsWith(QStringLiteral("Cannot read ")));
    }

    void styleClasses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<bool>("ok");
        // Text, numbers and booleans are all accepted as property values; the null row below is
        // not.
        QTest::newRow("word") << "alarm" << R"({"color":"red","size":3,"bold":true})" << true;
        QTest::newRow("nested") << "panel/title" << "{}" << true;
        // A name may start with an underscore, but not with a digit or a dash.
        QTest::newRow("underscore") << "_x" << "{}" << true;
        QTest::newRow("digit first") << "1x" << "{}" << false;
        QTest::newRow("dash first") << "-x" << "{}" << false;
        // A slash separates segments, and an empty segment is refused in the middle as well as at
        // the end.
        QTest::newRow("empty segment") << "a//b" << "{}" << false;
        QTest::newRow("trailing slash") << "a/" << "{}" << false;
        QTest::newRow("leading space") << " a" << "{}" << false;
        // A regular expression ending in a plain $ would accept this name, because $ also matches
        // before a final newline.
        QTest::newRow("trailing newline") << "a\n" << "{}" << false;
        QTest::newRow("semicolon") << "a" << R"({"c":"red;x"})" << false;
        // The raw string needs its own delimiter j, because the text contains a bracket followed
        // by a quote, which would end a plain one. The match ignores case and the space before the
        // bracket.
        QTest::newRow("url any case") << "a" << R"j({"c":"URL (x)"})j" << false;
        QTest::newRow("import") << "a" << R"({"c":"@import x"})" << false;
        QTest::newRow("null value") << "a" << R"({"c":null})" << false;
        QTest::newRow("not an object") << "a" << "[]" << false;
    }
    void styleClasses()
    {
        QFETCH(QString, name);
        QFETCH(QString, definition);
        QFETCH(bool, ok);
        const QJsonDocument doc = QJsonDocument::fromJson(definition.toUtf8());
        // object() on an array document gives an empty object, which would pass as a valid
        // definition. Picking the array explicitly lets "[]" reach the check as what it is.
        const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        QCOMPARE(styleClassProblem(name, value).isEmpty(), ok);
    }
};

TESSAN_TEST(TestResourceImport)

} // namespace resourceimport
#include "TestResourceImport.moc"

/*
 * Checks how a project's resources are validated, exported, merged from an import file and
 * compared by name, along with the trigger rules of event scripts. Fixtures are written as JSON
 * text that json() and entry() turn into values, which go straight to the free functions of the
 * model; the expected messages are compared word for word. Most checks come as pairs, a _data slot
 * that fills a table and a test slot that Qt Test runs once per row. The merge tests instead build
 * a small project, call mergeImportedResources and read the ids, counts and notes out of the
 * MergeOutcome. Fixtures are built inside each test, so the tests depend on neither each other nor
 * an order.
 */
#include "TessanTestRegistry.h"

#include "model/ComponentTree.h"
#include "model/ResourceExchange.h"
#include "model/ResourceImport.h"
#include "model/StoredNameFold.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <tuple>

namespace resourceexchange {

using namespace ostrel::tessan;
using namespace ostrel::tessan::resourceportability;

namespace {

// Turns a literal into whichever JSON value it spells. Text that doesn't parse even inside the
// brackets raises no error: the array comes out empty and at(0) gives an undefined value, so a
// typo in a fixture shows up as an odd test result rather than a parse failure.
QJsonValue json(const char *text)
{
    const QByteArray bytes(text);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // An empty array or object still takes these branches, because the document is asked for its
    // type, not whether it holds anything. The rows "[]" and "{}" depend on that.
    if (document.isArray())
        return document.array();
    if (document.isObject())
        return document.object();
    // A bare value, wrapped so the parser takes it.
    return QJsonDocument::fromJson("[" + bytes + "]").array().at(0);
}

// Pairs a value with the name found inside it, as an entry read from a file would have. For text
// that isn't an object, such as "[1]", toObject() is empty, so the name is empty too while the
// value stays the array.
ResourceEntry entry(const char *text)
{
    const QJsonValue value = json(text);
    return {value.toObject().value(QStringLiteral("name")).toString(), value};
}

QJsonObject pipeline(const QString &name, const QString &id)
{
    return QJsonObject{{"name", name}, {"id", id}, {"nodes", QJsonArray{}}};
}

// An element without an id, or with one that isn't a string, adds an empty string, so the result
// has one item per element and its positions match those of the list.
QStringList idsOf(const QJsonArray &list)
{
    QStringList ids;
    for (const QJsonValue &element : list)
        ids << element.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

} // namespace

// Qt Test finds the private slots by name and fills a test's table from the slot of the same name
// ending in _data. Both names have to change together: a test that has lost its table finds
// nothing for QFETCH to read.
class TestResourceExchange : public QObject
{
    Q_OBJECT
private slots:
    // Rows are text and the expected problem, where an empty string means the component is
    // accepted.
    void componentJsonRules_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");
        const QString noType = QStringLiteral("The JSON object has no string \"type\" field — it doesn't look like a component.");
        QTest::newRow("component with children") << QByteArray(R"({"type":"flex-row","children":[{"type":"label"}]})") << QString();
        // An array is refused with its own message even when empty, so the array check can't be
        // folded into the general "not an object" one that answers 42 and "label".
        QTest::newRow("empty array") << QByteArray("[]")
                                     << "The clipboard holds a JSON array (multiple components) — Paste JSON accepts one "
                                        "component object at a time.";
        QTest::newRow("number") << QByteArray("42") << "The clipboard does not hold a JSON object — nothing to paste.";
        QTest::newRow("string") << QByteArray("\"label\"") << "The clipboard does not hold a JSON object — nothing to paste.";
        QTest::newRow("empty object") << QByteArray("{}") << "The clipboard holds an empty JSON object.";
        // A type made of spaces counts as missing, and so does a number: both get the same message
        // as a component with no type field.
        QTest::newRow("blank type") << QByteArray(R"({"type":"   "})") << noType;
        QTest::newRow("numeric type") << QByteArray(R"({"type":3})") << noType;
        QTest::newRow("children not a list") << QByteArray(R"({"type":"tab","children":{}})")
                                             << "\"children\" is present but is not an array.";
        // Child numbers in messages count from 1: the object without a type sits at index 2 and is
        // reported as child 3.
        QTest::newRow("third child without type")
            << QByteArray(R"({"type":"flex-row","children":[{"type":"a"},{"type":"b"},{"id":"c"}]})")
            << QStringLiteral("Child 3: ") + noType;
        // Each level puts its own number in front of what the level below reports. The bad item is
        // the second child of the first child, hence "Child 1: Child 2:", and the innermost text
        // is the message a top-level array would get.
        QTest::newRow("nested child, outer number first")
            << QByteArray(R"({"type":"tab","children":[{"type":"x","children":[{"type":"y"},[]]}]})")
            << "Child 1: Child 2: The clipboard holds a JSON array (multiple components) — Paste JSON accepts one "
               "component object at a time.";
        // The fields the canvas and the browser page draw from: each named when it has the wrong type.
        QTest::newRow("whole component") << QByteArray(R"({"type":"button","x":10,"y":2.5,"width":120,"height":40,)"
                                                       R"("props":{"meta":{"name":"Go"}},"bindings":{},"events":{"onClick":[]},)"
                                                       R"("messageHandlers":[],"style":"ignored","rotation":5,"children":[]})")
                                         << QString();
        QTest::newRow("nulls read as absent") << QByteArray(R"({"type":"label","x":null,"props":null,"messageHandlers":null})")
                                              << QString();
        // Two fields are wrong here, and x is the one reported. One problem is returned per call,
        // and the position is looked at before props.
        QTest::newRow("props a number") << QByteArray(R"({"type":"label","props":5,"x":"abc"})")
                                        << "\"x\" is present but is not a number.";
        QTest::newRow("props a number only") << QByteArray(R"({"type":"coordinate","props":5})")
                                             << "\"props\" is present but is not an object.";
        QTest::newRow("width a text") << QByteArray(R"({"type":"label","width":"120"})")
                                      << "\"width\" is present but is not a number.";
        // A JSON bool is not taken for a number, so true doesn't pass as a height of 1.
        QTest::newRow("height a bool") << QByteArray(R"({"type":"label","height":true})")
                                       << "\"height\" is present but is not a number.";
        QTest::newRow("y an object") << QByteArray(R"({"type":"label","y":{}})") << "\"y\" is present but is not a number.";
        QTest::newRow("props a list") << QByteArray(R"({"type":"label","props":[]})")
                                      << "\"props\" is present but is not an object.";
        QTest::newRow("bindings a text") << QByteArray(R"({"type":"label","bindings":"[default]Tank"})")
                                         << "\"bindings\" is present but is not an object.";
        QTest::newRow("events a list") << QByteArray(R"({"type":"button","events":[{"type":"writeTag"}]})")
                                       << "\"events\" is present but is not an object.";
        QTest::newRow("message handlers an object") << QByteArray(R"({"type":"button","messageHandlers":{}})")
                                                    << "\"messageHandlers\" is present but is not an array.";
        // The field rules hold for children as well. The first child's x of 0 is a valid number,
        // so the count moves on to the second.
        QTest::newRow("child with a text x")
            << QByteArray(R"({"type":"coordinate","children":[{"type":"label","x":0},{"type":"label","x":"12"}]})")
            << "Child 2: \"x\" is present but is not a number.";
    }
    void componentJsonRules()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        // constData() ends in a null byte, which json() needs because it takes a plain C string.
        QCOMPARE(componentJsonProblem(json(text.constData())), problem);
    }

    // Clipboard text is measured in the UTF-8 bytes the gateway receives, not in characters.
    void clipboardSizeAgainstTheGatewaysLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        const qsizetype limit = kGatewaySaveByteLimit;
        // The limit itself is allowed: one byte per letter makes exactly the limit, and it takes
        // one letter more to be refused.
        QTest::newRow("ascii at the limit") << QString(limit, u'a') << false;
        QTest::newRow("ascii past the limit") << QString(limit + 1, u'a') << true;
        // Each letter is two bytes in UTF-8, so half as many characters fill the same space.
        QTest::newRow("two-byte letters at the limit") << QString(limit / 2, u'\u00e9') << false;
        // The euro sign takes three bytes. With a limit of 10 this would be 10 / 3 + 1 = 4 signs,
        // or 12 bytes: past the limit although 4 characters are far fewer than 10. Comparing the
        // string's length with the limit would let it through.
        QTest::newRow("three-byte signs past it in fewer characters") << QString(limit / 3 + 1, u'\u20ac') << true;
        // One emoji is two UTF-16 units in the QString but four bytes in UTF-8. Counting each half
        // of the pair as a three-byte character would make six and refuse text that fits.
        QTest::newRow("surrogate pairs at the limit") << QString(QStringLiteral("\U0001F600")).repeated(limit / 4) << false;
        // What is added is a single letter, one byte. The row expects a refusal, which needs the
        // pairs before it to fill the limit exactly, so it holds for a limit that is a multiple of
        // four.
        QTest::newRow("one more pair") << QString(QStringLiteral("\U0001F600")).repeated(limit / 4) + u'a' << true;
    }
    void clipboardSizeAgainstTheGatewaysLimit()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        // The 20 MB is plain text here, while the rows follow kGatewaySaveByteLimit: a change of
        // the constant doesn't carry over to this wording.
        QCOMPARE(clipboardImportSizeProblem(text),
                 refused ? QStringLiteral("The clipboard holds more than 20 MB of text — more than the gateway saves in one "
                                          "project. Nothing was pasted.")
                         : QString());
    }

    void entryChecksPerKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");
        // The kinds go through the table as int, since Qt Test insists that a value has the exact
        // type its column was declared with. The test casts them back.
        const int nq = int(ResourceKind::NamedQueries), pl = int(ResourceKind::AlarmPipelines),
                  rp = int(ResourceKind::Reports), es = int(ResourceKind::EventScripts),
                  ps = int(ResourceKind::ProjectScripts), sc = int(ResourceKind::StyleClasses);
        // The shared name rules.
        QTest::newRow("not an object") << nq << QByteArray("[1]") << "is not a JSON object";
        QTest::newRow("no name") << nq << QByteArray(R"({"sql":"x"})") << "missing a non-empty \"name\"";
        QTest::newRow("blank name") << ps << QByteArray(R"({"name":"  ","body":"x"})") << "missing a non-empty \"name\"";
        // A name with outer spaces is refused, not trimmed, whereas one made of nothing but spaces
        // is reported as missing.
        QTest::newRow("leading space") << ps << QByteArray(R"({"name":" tools","body":"x"})")
                                       << "\"name\" has leading or trailing spaces";
        // Named queries.
        QTest::newRow("query fine") << nq << QByteArray(R"({"name":"q","sql":"select 1","queryType":"update"})") << QString();
        QTest::newRow("query without sql") << nq << QByteArray(R"({"name":"q"})") << "missing \"sql\"";
        // The value is compared case for case, so "Select" is not read as "select". Leaving
        // queryType out is no problem, as the next row shows by getting as far as its parameters.
        QTest::newRow("query type in capitals") << nq << QByteArray(R"({"name":"q","sql":"s","queryType":"Select"})")
                                                << "\"queryType\" is \"Select\" — expected one of: select, update";
        QTest::newRow("second parameter without name")
            << nq << QByteArray(R"({"name":"q","sql":"s","parameters":[{"name":"a"},{"type":"int"}]})")
            << "\"parameters\" item 2: missing \"name\"";
        QTest::newRow("parameters not a list") << nq << QByteArray(R"({"name":"q","sql":"s","parameters":{}})")
                                               << "\"parameters\" must be an array";
        // Alarm pipelines.
        QTest::newRow("pipeline fine") << pl << QByteArray(R"({"name":"p","nodes":[{"id":"n","type":"start","x":1}]})")
                                       << QString();
        // The nodes field must be there, but it may be empty: the next row has an empty list and
        // gets as far as its edges.
        QTest::newRow("pipeline without nodes") << pl << QByteArray(R"({"name":"p"})") << "missing \"nodes\"";
        QTest::newRow("edge that is a number") << pl << QByteArray(R"({"name":"p","nodes":[],"edges":[5]})")
                                               << "\"edges\" item 1 is not an object";
        QTest::newRow("node x as text") << pl << QByteArray(R"({"name":"p","nodes":[{"id":"n","type":"end","x":"1"}]})")
                                        << "\"nodes\" item 1: \"x\" must be a number";
        // Reports.
        QTest::newRow("report fine") << rp << QByteArray(R"({"name":"r","layout":{},"dataSources":[{"name":"d"}]})") << QString();
        QTest::newRow("report layout as list") << rp << QByteArray(R"({"name":"r","layout":[]})") << "\"layout\" must be an object";
        QTest::newRow("data source without name") << rp << QByteArray(R"({"name":"r","dataSources":[{}]})")
                                                  << "\"dataSources\" item 1: missing \"name\"";
        // Event scripts.
        QTest::newRow("script fine") << es << QByteArray(R"({"name":"s","type":"timer","body":"x","intervalSeconds":3.0})")
                                     << QString();
        // No "kind" is given, and the script is held to the rule for text scripts. With
        // "kind":"node" the next row is asked for a graph instead of a body.
        QTest::newRow("tag script without body") << es << QByteArray(R"({"name":"s","type":"tagChange"})")
                                                 << "a text script needs a \"body\"";
        QTest::newRow("node script without graph") << es << QByteArray(R"({"name":"s","type":"tagChange","kind":"node"})")
                                                   << "a node script needs a \"graph\" object";
        QTest::newRow("interval two and a half") << es << QByteArray(R"({"name":"s","type":"timer","body":"","intervalSeconds":2.5})")
                                                 << "\"intervalSeconds\" must be a whole number";
        // 1e19 has no fraction, but the largest signed 64-bit integer is about 9.22e18, so it
        // can't be held as one. It gets the same message as 2.5; converting first and checking
        // afterwards would miss it.
        QTest::newRow("interval beyond 64 bits")
            << es << QByteArray(R"({"name":"s","type":"timer","body":"","intervalSeconds":1e19})")
            << "\"intervalSeconds\" must be a whole number";
        QTest::newRow("unknown trigger type") << es << QByteArray(R"({"name":"s","type":"hourly","body":""})")
                                              << "\"type\" is \"hourly\" — expected one of: startup, shutdown, tagChange, "
                                                 "scheduled, timer, message, update";
        // This script has no body either, yet "enabled" is what gets reported, so field types are
        // checked before the body is asked for.
        QTest::newRow("script enabled as text") << es << QByteArray(R"({"name":"s","type":"startup","enabled":"yes"})")
                                                << "\"enabled\" must be true or false";
        // Project scripts.
        QTest::newRow("project script fine") << ps << QByteArray(R"({"name":"tools","body":"def f(): pass"})") << QString();
        // The \n and \t are JSON escapes inside the raw string and become real whitespace when
        // parsed. A body of whitespace alone counts as empty, which is a different message from a
        // body that isn't there.
        QTest::newRow("project script blank body") << ps << QByteArray(R"({"name":"tools","body":" \n\t"})")
                                                   << "\"body\" is empty — the gateway skips an empty project script";
        QTest::newRow("project script without body") << ps << QByteArray(R"({"name":"tools"})") << "missing \"body\"";
        // Style classes go to the style class rules, which take the map key as the name.
        QTest::newRow("style class fine") << sc << QByteArray(R"({"name":"primary","color":"red"})") << QString();
        // The raw string needs the extra delimiter j: the text contains a closing parenthesis
        // followed by a quote, which would end a plain R"(...)" literal in the middle of the
        // value.
        QTest::newRow("style class with url(") << sc << QByteArray(R"j({"name":"primary","background":"url(x)"})j")
                                               << "property \"background\" contains '{', '}', ';', @import or url( — the "
                                                  "runtime refuses those values";
    }
    void entryChecksPerKind()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        QCOMPARE(resourceEntryProblem(static_cast<ResourceKind>(kind), entry(text.constData())), problem);
    }

    void exportDocumentsByKind()
    {
        // The three sections differ in shape: a plain list, a list one level down beside a
        // setting, and a map from name to properties. existingResources has to bring all of them
        // to the same list of entries.
        const QJsonObject project = json(R"({
            "namedQueries": [{"name": "a", "sql": "1"}, {"name": "b", "sql": "2"}],
            "alarmPipelines": {"enabled": true, "pipelines": [{"name": "p", "id": "p1"}]},
            "styleClasses": {"primary": {"color": "red"}, "large": {"fontSize": 20}}})")
                                        .toObject();
        QCOMPARE(entryNames(existingResources(ResourceKind::NamedQueries, project)), (QStringList{"a", "b"}));
        QCOMPARE(entryNames(existingResources(ResourceKind::AlarmPipelines, project)), QStringList{"p"});
        // A project without the section gives an empty list, not an error.
        QVERIFY(existingResources(ResourceKind::Reports, project).isEmpty());

        const QJsonObject styles = exportDocument(ResourceKind::StyleClasses, existingResources(ResourceKind::StyleClasses, project));
        QCOMPARE(styles.value("schemaVersion").toInt(), 5);
        // Style classes go back out as a map keyed by name, the shape the project has them in, and
        // not as a list of entries.
        QVERIFY(styles.value("styleClasses").isObject());
        QCOMPARE(styles.value("styleClasses").toObject().value("large").toObject().value("fontSize").toInt(), 20);
        const QJsonObject pipelines = exportDocument(ResourceKind::AlarmPipelines, existingResources(ResourceKind::AlarmPipelines, project));
        // The pipelines are written directly under "pipelines". The section's "enabled" switch
        // belongs to the project and must not travel with the export. QJsonObject gives its keys
        // sorted, which is why schemaVersion comes second.
        QCOMPARE(pipelines.keys(), (QStringList{"pipelines", "schemaVersion"}));
        QCOMPARE(pipelines.value("pipelines").toArray().at(0).toObject().value("id").toString(), QStringLiteral("p1"));

        // Names that match nothing are skipped; the rest come in document order.
        QCOMPARE(entryNames(selectResources(ResourceKind::NamedQueries, project, {"b", "zz", "a"})), (QStringList{"a", "b"}));
    }

    void importedIdsAreRenumbered()
    {
        // "keep" stands for any field of the section the merge knows nothing about. It and the
        // switch have to survive, as merged.value replaces the section as a whole.
        const QJsonObject project{{"alarmPipelines", QJsonObject{{"enabled", false}, {"keep", 1},
                                                                 {"pipelines", QJsonArray{pipeline("Day", "alarms"),
                                                                                          pipeline("Night", "alarms-2")}}}}};
        // "-2" is taken too, so "-3"; an entry replacing its namesake with the same id keeps it.
        const MergeOutcome merged = mergeImportedResources(
            ResourceKind::AlarmPipelines, project, {{"Weekend", pipeline("Weekend", "alarms")}, {"Day", pipeline("Day", "alarms")}},
            false);
        QCOMPARE(merged.projectKey, QStringLiteral("alarmPipelines"));
        // The two entries split into one of each: Day has a namesake in the project, Weekend has
        // none.
        QCOMPARE(merged.added, 1);
        QCOMPARE(merged.replaced, 1);
        QCOMPARE(merged.replacedNames, QStringList{"Day"});
        const QJsonObject section = merged.value.toObject();
        QCOMPARE(section.value("keep").toInt(), 1);
        QCOMPARE(section.value("enabled").toBool(), false);
        // Day keeps the first place although it came second in the import: a replacement goes
        // where its namesake stood, and new entries are added at the end.
        QCOMPARE(idsOf(section.value("pipelines").toArray()), (QStringList{"alarms", "alarms-2", "alarms-3"}));
        QCOMPARE(merged.idNotes, QStringList{"Weekend: alarms → alarms-3"});

        // An id given earlier in the same import counts as taken.
        const QJsonObject one{{"alarmPipelines", QJsonObject{{"pipelines", QJsonArray{pipeline("Day", "alarms")}}}}};
        // Neither A nor B is in the project. A finds "alarms" taken and becomes "alarms-2"; B
        // finds both of those taken and becomes "alarms-3". Checking against the project's ids
        // alone would give both the same one.
        const MergeOutcome two = mergeImportedResources(
            ResourceKind::AlarmPipelines, one, {{"A", pipeline("A", "alarms")}, {"B", pipeline("B", "alarms")}}, false);
        QCOMPARE(idsOf(two.value.toObject().value("pipelines").toArray()), (QStringList{"alarms", "alarms-2", "alarms-3"}));

        // Skipping leaves the namesake as it was and counts it.
        const MergeOutcome skipping = mergeImportedResources(
            ResourceKind::AlarmPipelines, project, {{"Day", pipeline("Day", "other")}, {"Weekend", pipeline("Weekend", "x")}}, true);
        QCOMPARE(skipping.skipped, 1);
        QCOMPARE(skipping.added, 1);
        // The skipped Day leaves no trace of its id "other". "x" is free, so Weekend keeps it
        // unchanged.
        QCOMPARE(idsOf(skipping.value.toObject().value("pipelines").toArray()), (QStringList{"alarms", "alarms-2", "x"}));

        // Pipelines are stored by their id: one taken in another case is renumbered, and one
        // without an id gets a fresh one. Reports keep their ids as the file gives them.
        const MergeOutcome cased = mergeImportedResources(ResourceKind::AlarmPipelines, one,
                                                          {{"Loud", pipeline("Loud", "ALARMS")}, {"Bare", json(R"({"name":"Bare","nodes":[]})")},
                                                           {"Blank", pipeline("Blank", "")}},
                                                          false);
        const QStringList casedIds = idsOf(cased.value.toObject().value("pipelines").toArray());
        // The comparison ignores case, but the new id is built from the imported spelling:
        // "ALARMS" gets the number and isn't turned into lower case.
        QCOMPARE(casedIds.mid(0, 2), (QStringList{"alarms", "ALARMS-2"}));
        QCOMPARE(casedIds.size(), 4);
        // Fresh ids are random, so their form is checked instead of their value. A UUID is 36
        // characters without braces and 38 with them, and fromString() would accept both, hence
        // the test on the size.
        for (const QString &fresh : casedIds.mid(2))
            QVERIFY2(QUuid::fromString(fresh).isNull() == false && fresh.size() == 36, qPrintable(fresh));
        QVERIFY(casedIds.at(2) != casedIds.at(3));
        // A note is made for ids that were made up as well as for renumbered ones, with "(none)"
        // in the place of the old id.
        QCOMPARE(cased.idNotes.size(), 3);
        QCOMPARE(cased.idNotes.at(0), QStringLiteral("Loud: ALARMS → ALARMS-2"));
        QCOMPARE(cased.idNotes.at(1), QStringLiteral("Bare: (none) → ") + casedIds.at(2));
        // The number goes beside an id as it stands, a "%1" in it too.
        const QJsonObject marked{{"alarmPipelines", QJsonObject{{"pipelines", QJsonArray{pipeline("Day", "p%1")}}}}};
        const MergeOutcome odd =
            mergeImportedResources(ResourceKind::AlarmPipelines, marked, {{"Night", pipeline("Night", "p%1")}}, false);
        QCOMPARE(idsOf(odd.value.toObject().value("pipelines").toArray()), (QStringList{"p%1", "p%1-2"}));
        // Replacing a pipeline with one that has no id keeps the replaced one's id, so what points
        // at it still does.
        for (const char *bare : {R"({"name":"Day","nodes":[1]})", R"({"name":"Day","id":"","nodes":[1]})"}) {
            const MergeOutcome kept = mergeImportedResources(ResourceKind::AlarmPipelines, one, {{"Day", json(bare)}}, false);
            const QJsonArray pipelines = kept.value.toObject().value("pipelines").toArray();
            QCOMPARE(idsOf(pipelines), QStringList{"alarms"});
            // The one node shows that the content did come from the import, with nothing but the
            // id carried over from the replaced pipeline.
            QCOMPARE(pipelines.at(0).toObject().value("nodes").toArray().size(), 1);
            QCOMPARE(kept.replaced, 1);
            // The id in the project is the same before and after, so there is nothing to tell the
            // user about.
            QVERIFY2(kept.idNotes.isEmpty(), qPrintable(kept.idNotes.join('|')));
        }
        // A replacement with the replaced pipeline's id (given, left out, or in another case)
        // holds it whatever the file order; a new pipeline with that id yields, and a jump in the
        // file to the id it gave follows it.
        const QJsonObject dayD{{"alarmPipelines", QJsonObject{{"pipelines", QJsonArray{pipeline("Day", "d")}}}}};
        // This pipeline's own id is free. It is there for its jump to "d", an id that in the file
        // may belong to New, to Day or to both.
        const QJsonObject toNew{{"name", "Go"}, {"id", "go"}, {"nodes", QJsonArray{json(R"({"type":"jump","props":{"pipeline":"d"}})")}}};
        // Each tuple holds Day's text, the id Day must end with and the target the jump must end
        // with. In the first, both Day and New gave "d", so the jump is unclear and stays. In the
        // others New alone gave exactly "d", so the jump follows New to "d-2"; "D" is not the same
        // spelling.
        for (const auto &[day, dayId, jump] : {std::tuple{R"({"name":"Day","id":"d"})", "d", "d"},
                                               std::tuple{R"({"name":"Day"})", "d", "d-2"},
                                               std::tuple{R"({"name":"Day","id":"D"})", "D", "d-2"}})
            for (const bool dayFirst : {true, false}) {
                QList<ResourceEntry> file{{"New", pipeline("New", "d")}, {"Go", toNew}};
                // Day goes in before or after New, giving Day, New, Go or New, Day, Go. If ids
                // were handed out strictly in file order, New would take "d" first in the second
                // case, before Day could claim it.
                file.insert(dayFirst ? 0 : 1, ResourceEntry{"Day", json(day)});
                const MergeOutcome held = mergeImportedResources(ResourceKind::AlarmPipelines, dayD, file, false);
                const QJsonArray pipelines = held.value.toObject().value("pipelines").toArray();
                // Names the combination in a failure message, since these loops have no table rows
                // for Qt Test to report.
                const QString row = QStringLiteral("%1, Day %2").arg(QLatin1String(day), dayFirst ? "first" : "second");
                QCOMPARE(pipelines.size(), 3);
                QVERIFY2(pipelines.at(0).toObject().value("id").toString() == QLatin1String(dayId), qPrintable(row));
                QVERIFY2(pipelines.at(1).toObject().value("id").toString() == "d-2", qPrintable(row));
                // There is one note, for New. Day taking over the id of the pipeline it replaces
                // gets none, even when "D" changes its case.
                QVERIFY2(held.idNotes == QStringList{"New: d → d-2"}, qPrintable(row + ": " + held.idNotes.join('|')));
                const QJsonObject go = pipelines.at(2).toObject();
                QVERIFY2(go.value("nodes")[0]["props"]["pipeline"].toString() == QLatin1String(jump), qPrintable(row));
            }
        const QJsonObject reportProject{{"reporting", QJsonObject{{"reports", QJsonArray{json(R"({"name":"Day","id":"r"})")}}}}};
        // Skipping makes no difference in this call, since neither name is in the project. What
        // matters is that "R" stays beside "r" and that Week stays without an id, which the list
        // shows as an empty string.
        const MergeOutcome reports = mergeImportedResources(
            ResourceKind::Reports, reportProject, {{"Night", json(R"({"name":"Night","id":"R"})")}, {"Week", json(R"({"name":"Week"})")}}, true);
        QCOMPARE(idsOf(reports.value.toObject().value("reports").toArray()), (QStringList{"r", "R", ""}));
        QVERIFY(reports.idNotes.isEmpty());

        // Kinds without ids keep what they are given.
        const MergeOutcome queries = mergeImportedResources(ResourceKind::NamedQueries, QJsonObject{},
                                                            {{"q", json(R"({"name":"q","sql":"1","id":"x"})")}}, true);
        QCOMPARE(queries.value.toArray().size(), 1);
        QVERIFY(queries.idNotes.isEmpty());
        // "a" is twice in the file but is listed once. "b" is not in the project and "c" is not in
        // the file, so neither collides.
        QCOMPARE(collidingNames({{"a", {}}, {"b", {}}, {"a", {}}}, {"a", "c"}), QStringList{"a"});
    }

    // A Jump node between pipelines of the same file follows its target to the renumbered id;
    // one to the project's own pipeline, and a target that is not a jump's, stay as they were.
    void jumpsFollowRenumberedPipelines()
    {
        // Derives an id from the name, "B" to "B-id", that clashes with nothing here, so B itself
        // is not renumbered and its place in the results is easy to find.
        const auto jumper = [](const char *name, const QJsonArray &nodes) {
            return QJsonObject{{"name", name}, {"id", QString::fromLatin1(name) + "-id"}, {"nodes", nodes}};
        };
        const auto node = [](const char *type, const char *props) { return QJsonObject{{"type", type}, {"props", json(props)}}; };
        // Gives the props of each node as compact JSON, so a comparison also catches a change to a
        // key that should have been left alone. The keys come out sorted, whatever order the
        // fixture had them in.
        const auto targetsOf = [](const QJsonArray &pipelines, qsizetype at) {
            QStringList out;
            for (const QJsonValue &n : pipelines.at(at).toObject().value("nodes").toArray())
                out << QString::fromUtf8(QJsonDocument(n.toObject().value("props").toObject()).toJson(QJsonDocument::Compact));
            return out;
        };
        const QJsonObject project{{"alarmPipelines", QJsonObject{{"pipelines", QJsonArray{pipeline("Flood", "flood"),
                                                                                          pipeline("Main", "alarms")}}}}};
        // Four cases in one pipeline: a jump to a file pipeline that gets renumbered, one spelled
        // like the project's own "flood", one with several candidate keys, and a node that isn't a
        // jump. Jump targets are matched by exact case, which is what tells "FLOOD" from "flood".
        const QJsonObject b = jumper("B", {node("jump", R"({"pipeline":"FLOOD"})"), node("jump", R"({"target":"flood"})"),
                                           node("jump", R"({"pipeline":5,"target":"alarms","pipelineId":"FLOOD"})"),
                                           node("notification", R"({"target":"FLOOD"})")});
        const MergeOutcome merged = mergeImportedResources(
            ResourceKind::AlarmPipelines, project, {{"A", pipeline("A", "FLOOD")}, {"B", b}, {"C", pipeline("C", "alarms")}}, false);
        const QJsonArray after = merged.value.toObject().value("pipelines").toArray();
        // A gave "FLOOD", which is taken by "flood" when case is ignored, so it becomes "FLOOD-2".
        // C gave "alarms" and becomes "alarms-2".
        QCOMPARE(idsOf(after), (QStringList{"flood", "alarms", "FLOOD-2", "B-id", "alarms-2"}));
        // In the third node "pipeline" is a number and is passed over, so "target" is the one that
        // counts. It follows C to "alarms-2", although the project has an "alarms" of its own: the
        // file's pipeline comes first. "pipelineId" stays "FLOOD" even though that id was
        // renumbered too, because one key per node is followed.
        QCOMPARE(targetsOf(after, 3), (QStringList{R"({"pipeline":"FLOOD-2"})", R"({"target":"flood"})",
                                                   R"({"pipeline":5,"pipelineId":"FLOOD","target":"alarms-2"})",
                                                   R"({"target":"FLOOD"})"}));

        // Two of the file's own pipelines had one id: the jump could mean either, and is kept.
        const QJsonObject twice = jumper("B", {node("jump", R"({"pipeline":"alarms"})")});
        const MergeOutcome unclear = mergeImportedResources(
            ResourceKind::AlarmPipelines, project, {{"A", pipeline("A", "alarms")}, {"B", twice}, {"C", pipeline("C", "alarms")}}, false);
        const QJsonArray kept = unclear.value.toObject().value("pipelines").toArray();
        // A and C both gave "alarms" and ended as "alarms-2" and "alarms-3", so no single new id
        // belongs to the old one.
        QCOMPARE(idsOf(kept), (QStringList{"flood", "alarms", "alarms-2", "B-id", "alarms-3"}));
        QCOMPARE(targetsOf(kept, 3), QStringList{R"({"pipeline":"alarms"})"});
    }

    // The gateway stores these kinds by name, on folders that may not tell case apart: an import
    // that would leave two names differing only in case is refused, whichever side they come from.
    void namesDifferingOnlyInCaseClash_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QJsonObject>("project");
        QTest::addColumn<QStringList>("imported");
        QTest::addColumn<bool>("skipExisting");
        QTest::addColumn<QString>("clash");
        const QJsonObject queries{{"namedQueries", QJsonArray{json(R"({"name":"Depth","sql":"1"})")}}};
        // The order of the two names matters: the imported one comes first and the project's
        // second. When both are from the file, they stand in file order.
        const auto text = [](const char *a, const char *b, const char *noun) {
            return QStringLiteral("\"%1\" and \"%2\" differ only in case — the gateway stores each %3 as a file named after "
                                  "it and cannot keep both. Rename one and import again.")
                .arg(QString::fromUtf8(a), QString::fromUtf8(b), QLatin1String(noun));
        };
        QTest::newRow("named query beside the project's") << int(ResourceKind::NamedQueries) << queries << QStringList{"depth"}
                                                          << false << text("depth", "Depth", "named query");
        // Skipping existing entries doesn't settle a clash. It goes by the exact name, and "FLOW"
        // is no exact namesake of "Flow", so both would be stored.
        QTest::newRow("two of the file") << int(ResourceKind::NamedQueries) << QJsonObject{} << QStringList{"Flow", "FLOW"}
                                         << true << text("Flow", "FLOW", "named query");
        // The same name in the same case replaces the old entry, which leaves one name and
        // therefore no clash.
        QTest::newRow("exact namesake replaced") << int(ResourceKind::NamedQueries) << queries << QStringList{"Depth"} << false
                                                 << QString();
        QTest::newRow("report") << int(ResourceKind::Reports)
                                << QJsonObject{{"reporting", QJsonObject{{"reports", QJsonArray{json(R"({"name":"Daily"})")}}}}}
                                << QStringList{"DAILY"} << true << text("DAILY", "Daily", "report");
        QTest::newRow("event script") << int(ResourceKind::EventScripts)
                                      << QJsonObject{{"scripts", QJsonArray{json(R"({"name":"Boot","type":"startup"})")}}}
                                      << QStringList{"boot"} << true << text("boot", "Boot", "event script");
        QTest::newRow("project script") << int(ResourceKind::ProjectScripts)
                                        << QJsonObject{{"projectScripts", QJsonArray{json(R"({"name":"helpers","body":"x"})")}}}
                                        << QStringList{"Helpers"} << true << text("Helpers", "helpers", "project script");
        // The gateway's own fold: it stores "Ґ" beside "ґ", and refuses "İ" beside "i".
        QTest::newRow("letter the gateway does not fold")
            << int(ResourceKind::NamedQueries) << QJsonObject{{"namedQueries", QJsonArray{json(R"({"name":"Ґрунт","sql":"1"})")}}}
            << QStringList{"ґрунт"} << false << QString();
        QTest::newRow("dotted capital I") << int(ResourceKind::NamedQueries)
                                          << QJsonObject{{"namedQueries", QJsonArray{json(R"({"name":"info","sql":"1"})")}}}
                                          << QStringList{"İnfo"} << false << text("İnfo", "info", "named query");
        // Pipelines are stored by their id, style classes inside the project's own file.
        QTest::newRow("pipelines by id") << int(ResourceKind::AlarmPipelines)
                                         << QJsonObject{{"alarmPipelines", QJsonObject{{"pipelines", QJsonArray{pipeline("Day", "d")}}}}}
                                         << QStringList{"day"} << true << QString();
        // Style classes are keys in a map and get no file of their own, so "big" and "BIG" can
        // stand side by side.
        QTest::newRow("style classes") << int(ResourceKind::StyleClasses)
                                       << QJsonObject{{"styleClasses", QJsonObject{{"big", QJsonObject{}}}}} << QStringList{"BIG"}
                                       << true << QString();
    }
    void namesDifferingOnlyInCaseClash()
    {
        QFETCH(int, kind);
        QFETCH(QJsonObject, project);
        QFETCH(QStringList, imported);
        QFETCH(bool, skipExisting);
        const ResourceKind resourceKind = ResourceKind(kind);
        QList<ResourceEntry> entries;
        // The merge doesn't run the per-kind entry checks, so an object with just a name is enough
        // here. Pipelines get an id made from the name, such as "day-id", to keep id renumbering
        // out of the picture.
        for (const QString &name : imported)
            entries << ResourceEntry{name, resourceKind == ResourceKind::AlarmPipelines ? QJsonValue(pipeline(name, name + "-id"))
                                                                                          : QJsonValue(QJsonObject{{"name", name}})};
        // QTEST compares with the value in the named column, so that column needs no QFETCH.
        QTEST(mergeImportedResources(resourceKind, project, entries, skipExisting).caseClash, "clash");
    }

    // Two names fold alike exactly when the gateway would store them as one file.
    void storedNameFoldMatchesTheGateway_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        const auto row = [](const char *name, const QString &a, const QString &b, bool same) {
            QTest::newRow(name) << a << b << same;
        };
        row("ascii", QStringLiteral("Depth"), QStringLiteral("dEPTH"), true);
        row("latin-1", QStringLiteral("ÀÉÞ"), QStringLiteral("àéþ"), true);
        // The capital is U+0178 and the small letter U+00FF. The step of 0x20 that joins the other
        // Latin-1 pairs doesn't reach it, so it needs a case of its own.
        row("y diaeresis", QStringLiteral("Ÿ"), QStringLiteral("ÿ"), true);
        // In this part of the block the capital has the even code and the small letter the next
        // odd one: U+0100 and U+0101. Each side mixes cases, so both letters must be folded.
        row("extended-a even pair", QStringLiteral("Āč"), QStringLiteral("āČ"), true);
        // Here it is the other way round: the capitals are odd, U+0141 and U+017D, with the small
        // letter one above. A single even-odd rule for the whole block would get these wrong.
        row("extended-a odd pairs", QStringLiteral("ŁŽ"), QStringLiteral("łž"), true);
        row("greek", QStringLiteral("ΩΣ"), QStringLiteral("ωσ"), true);
        // The two letters are different distances from their small forms: U+0401 to U+0451 is
        // 0x50, U+042F to U+044F is 0x20.
        row("cyrillic", QStringLiteral("ЁЯ"), QStringLiteral("ёя"), true);
        row("dotted capital I", QStringLiteral("İ"), QStringLiteral("i"), true);
        // These signs are U+00D7 and U+00F7, exactly 0x20 apart in the middle of the Latin-1
        // letters. A fold that adds 0x20 over the whole range would wrongly join them.
        row("times and divide", QStringLiteral("×"), QStringLiteral("÷"), false);
        // The capital of dotless i is a plain I, and that of the long s in the next row a plain S.
        // Folding by way of upper case would join both with the ordinary letters.
        row("dotless i", QStringLiteral("ı"), QStringLiteral("i"), false);
        row("long s", QStringLiteral("ſ"), QStringLiteral("s"), false);
        // From here on, many of the pairs are the same letter under Unicode's case rules and still
        // have to stay apart. That is why toLower() or toCaseFolded() can't take the place of
        // storedNameFold.
        row("cyrillic ghe with upturn", QStringLiteral("Ґ"), QStringLiteral("ґ"), false);
        row("vietnamese", QStringLiteral("Ạ"), QStringLiteral("ạ"), false);
        row("accented greek", QStringLiteral("Ά"), QStringLiteral("ά"), false);
        // Both forms of sigma have the same capital, and Unicode case folding joins them. Here the
        // capital folds to the ordinary small sigma and the final one stays by itself.
        row("final sigma", QStringLiteral("ς"), QStringLiteral("σ"), false);
        row("micro sign", QStringLiteral("µ"), QStringLiteral("μ"), false);
        row("full width", QStringLiteral("Ａ"), QStringLiteral("ａ"), false);
        row("title case digraph", QStringLiteral("ǅ"), QStringLiteral("ǆ"), false);
        // Written as an escape because the sign looks just like the letter K. Its Unicode lower
        // case is an ordinary k, which must not be applied here.
        row("kelvin sign", QStringLiteral("\u212A"), QStringLiteral("k"), false);
        // Each letter is a surrogate pair in a QString, so neither half is a letter with a case of
        // its own.
        row("outside the basic plane", QStringLiteral("𐐀"), QStringLiteral("𐐨"), false);
    }
    void storedNameFoldMatchesTheGateway()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // What counts is whether the results are equal. The folded text itself isn't fixed by this
        // test.
        QCOMPARE(storedNameFold(a) == storedNameFold(b), same);
    }

    // Two names clash exactly when the gateway refuses a project that holds both: one file, or
    // one folder it would be given in two cases.
    void storedNamesClashAsTheGatewayRefuses_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("clash");
        QTest::newRow("one file") << "Area/Pump" << "area/PUMP" << true;
        // The files differ, but "Area" and "area" would have to be one folder under two spellings.
        // Comparing the full names alone would miss this.
        QTest::newRow("a folder in another case") << "Area/Pump" << "area/Tank" << true;
        QTest::newRow("a deeper folder in another case") << "Site/Area/Pump" << "Site/area/Tank" << true;
        // The folder is spelled the same in both names, so it is simply shared.
        QTest::newRow("the same folder") << "Area/Pump" << "Area/Tank" << false;
        // The folders named alike have different parents, so they are never the same folder. The
        // comparison goes from the left and has to stop at the first part that differs.
        QTest::newRow("alike inside folders apart") << "North/Area/Pump" << "South/area/Tank" << false;
        // The last part of a name is a file and the ones before it are folders. "Area" as a file
        // is not held against "area" as a folder.
        QTest::newRow("a file beside a folder") << "Area" << "area/Tank" << false;
        // Parts are compared by the same fold as whole names. It keeps these two letters apart, so
        // these are two folders and not one in two cases.
        QTest::newRow("folders the gateway keeps apart") << QStringLiteral("ǅ/Pump") << QStringLiteral("ǆ/Tank") << false;
    }
    void storedNamesClashAsTheGatewayRefuses()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(storedNamesClash(a, b), "clash");
        // Swapped, the names must give the same answer, so that it doesn't matter which one comes
        // from the project and which from the file.
        QTEST(storedNamesClash(b, a), "clash");
    }

    void scriptTriggers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QVariantMap>("after");
        // The fields the script starts with, with both a tag and an interval. A refused change
        // must leave them exactly so, which is why the rows with a problem expect it unchanged.
        const QVariantMap start{{"triggerTag", "[default]Old"}, {"intervalSeconds", 9}};
        QTest::newRow("timer at 0") << "timer" << "" << 0 << "The interval must be at least 1 second." << start;
        // A timer has no use for a tag: the one passed in is ignored and the old one is removed.
        // The tag change row below drops the interval in the same way.
        QTest::newRow("timer at 5") << "timer" << "[x]y" << 5 << QString() << QVariantMap{{"intervalSeconds", 5}};
        QTest::newRow("tag change, trimmed") << "tagChange" << "  [default]Tanks/Level " << 0 << QString()
                                             << QVariantMap{{"triggerTag", "[default]Tanks/Level"}};
        // A single space is empty after trimming, so the complaint is about a missing tag and not
        // about a malformed path.
        QTest::newRow("tag change, no tag") << "tagChange" << " " << 0
                                            << "Pick the tag that triggers this script. Without one it never fires." << start;
        QTest::newRow("tag change, not a path") << "tagChange" << "Tanks/Level" << 0
                                                << "The trigger tag must be a full path like [DEFAULT]Tanks/Level." << start;
        // A type that uses neither field is left alone: the old tag and interval stay, and the
        // interval of 0 isn't complained about.
        QTest::newRow("message keeps its fields") << "message" << "" << 0 << QString() << start;
    }
    void scriptTriggers()
    {
        QFETCH(QString, type);
        QFETCH(QString, tag);
        QFETCH(int, interval);
        QFETCH(QString, problem);
        QFETCH(QVariantMap, after);
        // The function changes the map it is given, so each row needs a fresh one. The values
        // repeat those of "start" in the table and have to be changed along with them.
        QVariantMap script{{"type", type}, {"triggerTag", "[default]Old"}, {"intervalSeconds", 9}};
        QCOMPARE(applyScriptTrigger(script, tag, interval), problem);
        // The rows leave the type out of the expected map because the function must not change it.
        // It is put in here to compare the whole map, so that an extra or lost key is noticed too.
        after.insert("type", type);
        QCOMPARE(script, after);
    }

    void triggerByName()
    {
        // Two scripts share a name and differ in their interval, which shows which of them is
        // picked: the first.
        const QVariantList scripts{QVariantMap{{"name", "tick"}, {"type", "timer"}, {"intervalSeconds", 5}},
                                   QVariantMap{{"name", "tick"}, {"type", "timer"}, {"intervalSeconds", 1}}};
        QVariantMap committed;
        const auto commit = [&committed](const QVariantMap &script) { committed = script; };
        QCOMPARE(setScriptTriggerByName(scripts, "gone", {}, 3, commit), TriggerUpdate::NoSuchScript);
        QCOMPARE(setScriptTriggerByName(scripts, "tick", {}, 0, commit), TriggerUpdate::Refused);
        // The first "tick" already has 5, so nothing changes. Had the second one been picked, 1
        // would become 5 and the result would be Changed.
        QCOMPARE(setScriptTriggerByName(scripts, "tick", {}, 5, commit), TriggerUpdate::Unchanged);
        // None of the three outcomes so far may call commit, as a call would have filled the map.
        QVERIFY(committed.isEmpty());
        QCOMPARE(setScriptTriggerByName(scripts, "tick", {}, 7, commit), TriggerUpdate::Changed);
        QCOMPARE(committed.value("intervalSeconds").toInt(), 7);
        QCOMPARE(eventScriptTemplate("startup"), QStringLiteral("import ostrel\n\n# Runs once at gateway startup\n"));
        // A type without a template of its own gets just the import line, not an empty text.
        QCOMPARE(eventScriptTemplate("hourly"), QStringLiteral("import ostrel\n"));
    }
};

TESSAN_TEST(TestResourceExchange)

} // namespace resourceexchange
#include "TestResourceExchange.moc"

/*
 * Reads sample project sections into the designer's structures, writes them back and checks that
 * nothing was lost, added or changed in type. The first test runs many document kinds through one
 * read-and-write function per row; later ones compare the page model in its held form with the
 * fully converted one, pass pipelines through an export text, and edit single fields before
 * writing. Each test takes its own sampleProject() and shares no state with the others. The edit
 * tests rely on the structures remembering the JSON they were read from, so that unknown members
 * survive and missing ones are not filled in.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/AlarmPipeline.h"
#include "model/ModuleProblems.h"
#include "model/NamedQuery.h"
#include "model/PageModelEntries.h"
#include "model/ReportDefinition.h"
#include "model/ResourceImport.h"
#include "model/ScreenImport.h"
#include "model/ScriptGraph.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

namespace roundtrip {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

using Reader = std::function<QJsonObject(const QJsonObject &)>;

// Returns the graph of the first script whose kind is "node", or an empty object when the project
// has none.
QJsonObject graphOf(const QJsonObject &project)
{
    for (const QJsonValue &script : project.value(QStringLiteral("scripts")).toArray())
        if (script.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("node"))
            return script.toObject().value(QStringLiteral("graph")).toObject();
    return {};
}

} // namespace

} // namespace roundtrip

// This macro has to stand at global scope and before the first use of Reader as a test column, so
// the namespace is closed above and opened again below.
Q_DECLARE_METATYPE(roundtrip::Reader)

namespace roundtrip {

class TestRoundTrip : public QObject
{
    Q_OBJECT
private slots:
    // Every document kind goes back exactly as it came, unknown members and kinds included.
    void loadThenSaveChangesNothing_data()
    {
        QTest::addColumn<QJsonObject>("document");
        // A row brings its own function that reads the document and writes it again, so one test
        // body serves kinds whose structures have nothing in common.
        QTest::addColumn<Reader>("roundTrip");
        const QJsonObject project = sampleProject();
        QTest::newRow("alarm pipelines") << project.value(QStringLiteral("alarmPipelines")).toObject()
                                         << Reader([](const QJsonObject &o) {
                                                return alarmPipelineConfigToJson(alarmPipelineConfigFromJson(o));
                                            });
        QTest::newRow("script graph") << graphOf(project) << Reader([](const QJsonObject &o) {
            return scriptGraphToJson(scriptGraphFromJson(o));
        });
        QTest::newRow("reporting") << project.value(QStringLiteral("reporting")).toObject()
                                   << Reader([](const QJsonObject &o) { return reportingConfigToJson(reportingConfigFromJson(o)); });
        // An empty object goes through the alarm reader and writer and then through the report
        // ones. Both must return it empty: defaults assumed while reading, such as "enabled" being
        // on, may not turn up in the output.
        QTest::newRow("empty sections") << QJsonObject() << Reader([](const QJsonObject &o) {
            return reportingConfigToJson(reportingConfigFromJson(alarmPipelineConfigToJson(alarmPipelineConfigFromJson(o))));
        });
        // Written whole by the designer, so stored with every member it writes; its own and each
        // parameter's other members, nested ones too, go back as they were.
        QTest::newRow("named queries") << parseObject(R"({"namedQueries":[
            {"name":"Shift","description":"","database":"default","queryType":"select","sql":"SELECT :since",
             "cacheSeconds":30,"owner":{"team":"ops","tags":[]},
             "parameters":[{"name":"since","type":"date","defaultValue":"","required":true,"ui":{"widget":"calendar","hints":{}}},
                           {"name":"line","type":"string","defaultValue":"L1","label":"Line"},
                           {"name":"line","type":"integer","defaultValue":"2","step":1}]}]})")
                                       << Reader([](const QJsonObject &o) {
                                              // Just the array is converted, then wrapped under
                                              // its key again to match the document. Two
                                              // parameters are both called "line", one with
                                              // "label" and one with "step", so extra members
                                              // cannot be matched back by name alone without
                                              // mixing them up.
                                              return QJsonObject{{QStringLiteral("namedQueries"),
                                                                  namedQueriesToJson(namedQueriesFromJson(
                                                                      o.value(QStringLiteral("namedQueries")).toArray()))}};
                                          });
        QTest::newRow("page model") << project << Reader([](const QJsonObject &o) {
            return QJsonObject::fromVariantMap(o.toVariantMap());
        });
        // The same project in the form the designer holds: pageModelMembers reads it and
        // pageModelJson turns it back, without the full conversion of the row before.
        QTest::newRow("page model held as read") << project << Reader([](const QJsonObject &o) {
            return pageModelJson(pageModelMembers(o));
        });
                // The version is stamped on the document as well, because the round trip stamps
                // its output and both sides must carry the same member.
                QJsonObject exportFile{{QStringLiteral("screens"), project.value(QStringLiteral("screens"))}};
        resourceportability::stampSchemaVersion(exportFile);
        QTest::newRow("screen export file") << exportFile << Reader([](const QJsonObject &o) {
            // The shape found by the check decides how the screens are taken out, so the check has
            // to run first.
            const ScreenFileCheck check = checkScreenImportFile(o);
            QJsonObject out{{QStringLiteral("screens"), screensInImport(o, check.shape)}};
            resourceportability::stampSchemaVersion(out);
            return out;
        });
    }

    void loadThenSaveChangesNothing()
    {
        QFETCH(QJsonObject, document);
        QFETCH(Reader, roundTrip);
        // Both sides go through canonical, so whatever that helper evens out does not count as a
        // change.
        QCOMPARE(canonical(roundTrip(document)), canonical(document));
    }

    // Readers of the model as the designer holds it see what the whole conversion gives.
    void heldPageModelReadsAsConverted()
    {
        const QJsonObject project = sampleProject();
        const QVariantMap converted = project.toVariantMap();
        const QVariantMap held = pageModelMembers(project);
        // QVariantMap returns its keys sorted, so equal lists mean the same sections whatever
        // their order in the file.
        QCOMPARE(held.keys(), converted.keys());
        for (auto it = converted.begin(); it != converted.end(); ++it) {
            const QVariant value = held.value(it.key());
            QCOMPARE(pageModelJson(value), QJsonValue::fromVariant(it.value()));
            // Sections that are not lists must be held as the very same variants, so they are
            // compared directly. Lists may hold their entries in another form and are compared
            // entry by entry below.
            if (it.value().metaType() != QMetaType::fromType<QVariantList>()) {
                QCOMPARE(value, it.value());
                continue;
            }
            const QVariantList entries = value.toList();
            QCOMPARE(entries.size(), it.value().toList().size());
            for (qsizetype i = 0; i < entries.size(); ++i) {
                const QVariant entry = it.value().toList().at(i);
                // Three ways of reading an entry have to agree with the converted one: as a whole
                // map, as a JSON object, and a single member by name.
                QCOMPARE(entries.at(i).toMap(), entry.toMap());
                QCOMPARE(pageModelObject(entries.at(i)), QJsonObject::fromVariantMap(entry.toMap()));
                QCOMPARE(pageModelMember(entries.at(i), QStringLiteral("name")), entry.toMap().value(QStringLiteral("name")));
            }
        }
        // The module checks take either form of the model, so the way it is held may not change
        // the problems or tag references found.
        QCOMPARE(collectModuleProblems(held, QStringList()), collectModuleProblems(converted, QStringList()));
        QCOMPARE(collectModuleTagReferences(held), collectModuleTagReferences(converted));
        // A problems run reads the modules once for both.
        const ModuleChecks both = checkModules(held, QStringList());
        // Without this the two comparisons after it could pass by matching empty results with each
        // other.
        QVERIFY(!both.problems.isEmpty() && !both.refs.isEmpty());
        QCOMPARE(both.problems, collectModuleProblems(converted, QStringList()));
        QCOMPARE(both.refs, collectModuleTagReferences(converted));
        // A number, a text, a null, a nested array and an object in one list: entries that are not
        // objects must come back unchanged too.
        const QJsonArray mixed{1, QStringLiteral("a"), QJsonValue(), QJsonArray{2}, QJsonObject{{QStringLiteral("k"), 3}}};
        QCOMPARE(pageModelJson(QVariant(pageModelList(mixed))), QJsonValue(mixed));
        // Written back unconverted: byte for byte what was read.
        QCOMPARE(QJsonDocument(pageModelJson(held)).toJson(), QJsonDocument(project).toJson());
    }

    void pipelineExportImportKeepsEverything()
    {
        const QJsonArray pipelines =
            sampleProject().value(QStringLiteral("alarmPipelines")).toObject().value(QStringLiteral("pipelines")).toArray();
        // The pipelines are exported to real JSON text and parsed again, so writing the file and
        // parseResourceImport are covered along with the pipeline structures.
        QJsonObject file{{QStringLiteral("pipelines"), pipelines}};
        resourceportability::stampSchemaVersion(file);
        const auto parsed = resourceportability::parseResourceImport(
            QString::fromUtf8(QJsonDocument(file).toJson()), resourceportability::ResourceKind::AlarmPipelines,
            QStringLiteral("pipelines.json"));
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QJsonArray back;
        for (const auto &entry : parsed.entries)
            back.append(pipelineToJson(pipelineFromJson(entry.value.toObject())));
        // Compared without canonical, so order and value types have to match exactly.
        QCOMPARE(back, pipelines);
    }

    // An edit writes only what changed; what the designer does not know stays.
    void editsOverlayOnlyWhatChanged()
    {
        const QJsonObject section = sampleProject().value(QStringLiteral("alarmPipelines")).toObject();
        AlarmPipelineConfig config = alarmPipelineConfigFromJson(section);
        QCOMPARE(config.enabled, true); // missing "enabled": on, as the designer shows it
        // A reference, so the edits below change config itself, which is what gets written.
        AlarmPipeline &main = config.pipelines[0];
        main.nodes[1].x = 150;           // delay node, carries "color"
        // The node's kind is unknown to the designer, but its props can be edited all the same.
        // The write has to add "level" and leave the stored type text alone.
        main.nodes[3].props.insert(QStringLiteral("level"), 3); // unknown kind "escalate"
        main.nodes[4].type = PipelineNodeType::Delay;            // was "log"
        main.name = QStringLiteral("Main line");
        const QJsonObject written = alarmPipelineConfigToJson(config);
        // The key was missing and the value was not edited, so it stays missing, although
        // config.enabled is true.
        QVERIFY(!written.contains(QStringLiteral("enabled")));
        QCOMPARE(written.value(QStringLiteral("retentionDays")).toInt(), 30);
        const QJsonObject pipeline = written.value(QStringLiteral("pipelines")).toArray().at(0).toObject();
        QCOMPARE(pipeline.value(QStringLiteral("name")).toString(), QStringLiteral("Main line"));
        // The version and owner are unknown to the designer and must survive a rename of the
        // pipeline that carries them.
        QCOMPARE(pipeline.value(QStringLiteral("version")).toInt(), 3);
        QCOMPARE(pipeline.value(QStringLiteral("owner")).toObject().value(QStringLiteral("team")).toString(),
                 QStringLiteral("ops"));
        const QJsonArray nodes = pipeline.value(QStringLiteral("nodes")).toArray();
        QCOMPARE(nodes.at(1).toObject().value(QStringLiteral("x")).toDouble(), 150.0);
        QCOMPARE(nodes.at(1).toObject().value(QStringLiteral("color")).toString(), QStringLiteral("#abc"));
        // The type text is replaced only where the type was changed: node 3 keeps "escalate",
        // while node 4 goes from "log" to "delay".
        QCOMPARE(nodes.at(3).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("escalate"));
        QCOMPARE(nodes.at(3).toObject().value(QStringLiteral("props")).toObject().value(QStringLiteral("level")).toInt(), 3);
        QCOMPARE(nodes.at(4).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("delay"));
        const QJsonArray edges = pipeline.value(QStringLiteral("edges")).toArray();
        // No edge was touched, so the array must equal the stored one exactly, with no canonical
        // form in between.
        QCOMPARE(edges, section.value(QStringLiteral("pipelines")).toArray().at(0).toObject().value(QStringLiteral("edges")).toArray());

        // A section made in the designer is written whole.
        AlarmPipelineConfig fresh;
        // Nothing was read here, so there is no stored JSON to compare against. Now the defaults
        // are written out: "enabled" as true, and "nodes" and "edges" as empty arrays.
        fresh.pipelines << AlarmPipeline{QStringLiteral("p"), QStringLiteral("P"), {}, {}, {}};
        QCOMPARE(canonical(alarmPipelineConfigToJson(fresh)),
                 canonical(parseObject(R"({"enabled":true,"pipelines":[{"id":"p","name":"P","nodes":[],"edges":[]}]})")));
    }

    void reportEditsKeepUnknownMembersAndStoredParameters()
    {
        const QJsonObject section = sampleProject().value(QStringLiteral("reporting")).toObject();
        ReportConfig config = reportingConfigFromJson(section);
        ReportData &daily = config.reports[0];
        // Sets one parameter among several; the others must not be rewritten along with it.
        daily.schedules[0].parameters[QStringLiteral("day")] = QStringLiteral("today");
        daily.dataSources[0].name = QStringLiteral("speed2");
        daily.layout.bands[0].height = 64;
        const QJsonObject written = reportingConfigToJson(config);
        QCOMPARE(written.value(QStringLiteral("archiveDays")).toInt(), 90);
        const QJsonObject report = written.value(QStringLiteral("reports")).toArray().at(0).toObject();
        QCOMPARE(report.value(QStringLiteral("owner")).toString(), QStringLiteral("ops"));
        const QJsonObject schedule = report.value(QStringLiteral("schedules")).toArray().at(0).toObject();
        // "day" carries the edit, while "shift" stays the number 2 and "strict" the boolean true.
        // Writing the whole map again as text would turn them into "2" and "true".
        QCOMPARE(canonical(schedule.value(QStringLiteral("parameters")).toObject()),
                 canonical(parseObject(R"({"day":"today","shift":2,"strict":true})")));
        QCOMPARE(schedule.value(QStringLiteral("label")).toString(), QStringLiteral("morning"));
        const QJsonObject source = report.value(QStringLiteral("dataSources")).toArray().at(0).toObject();
        QCOMPARE(source.value(QStringLiteral("name")).toString(), QStringLiteral("speed2"));
        QCOMPARE(source.value(QStringLiteral("connectionName")).toString(), QStringLiteral("historian"));
        const QJsonArray bands = report.value(QStringLiteral("layout")).toObject().value(QStringLiteral("bands")).toArray();
        QCOMPARE(bands.at(0).toObject().value(QStringLiteral("height")).toDouble(), 64.0);
        // The first band was edited, yet a member outside the edit keeps its stored value.
        QCOMPARE(bands.at(0).toObject().value(QStringLiteral("repeatOnEveryPage")).toBool(), true);
        // Renaming the data source to "speed2" does not follow references: the second band still
        // repeats over "speed", as stored.
        QCOMPARE(bands.at(1).toObject().value(QStringLiteral("repeatDataSource")).toString(), QStringLiteral("speed"));
        // The untouched second band keeps its stored height text.
        QCOMPARE(bands.at(1).toObject().value(QStringLiteral("height")).toString(), QStringLiteral("72"));
        // A report stored without layout stays so while its layout is not edited.
        QVERIFY(!written.value(QStringLiteral("reports")).toArray().at(1).toObject().contains(QStringLiteral("layout")));
    }
};

TESSAN_TEST(TestRoundTrip)

} // namespace roundtrip
#include "TestRoundTrip.moc"

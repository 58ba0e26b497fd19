/*
 * Checks the plain-data functions of the model layer: JSON records for queries and user tools, the
 * component catalogue, edits and look-ups on the component tree, template filling, and writing
 * JSON files. Trees are nested QVariantMaps made by one helper and flattened to a list of names by
 * another, so a whole tree can be compared in one line. Each test builds its own input, so the
 * tests share no state and need no order. The one process-wide change, a lowered file size limit,
 * is held by a scope guard and undone before its results are checked.
 */
#include "TessanTestRegistry.h"

#include "model/ComponentCatalogue.h"
#include "model/ComponentQueries.h"
#include "model/ComponentTree.h"
#include "model/JsonFiles.h"
#include "model/NamedQuery.h"
#include "model/TemplateDocuments.h"
#include "model/UserToolDef.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace commandrecords {

using namespace ostrel::tessan;

namespace {

// Builds the smallest component the tree functions work on. The name sits at props.meta.name, not
// at the top level, so a test that replaces props must supply meta again or the name is lost.
QVariantMap part(const QString &id, const QString &name, const QVariantList &children = {})
{
    QVariantMap c{{"id", id}, {"type", "label"}, {"props", QVariantMap{{"meta", QVariantMap{{"name", name}}}}}};
    // A leaf gets no children key at all, rather than an empty list, so whole-map comparisons see
    // leaves in one shape.
    if (!children.isEmpty())
        c.insert("children", children);
    return c;
}

// Lists the names in the order collectScreenComponents yields them: the root first, then each
// component followed by its own children. Roots built here have no name, which is why the expected
// lists start with an empty string.
QStringList namesIn(const QVariantMap &root)
{
    QStringList out;
    for (const QVariant &c : collectScreenComponents(root))
        out << componentName(c.toMap());
    return out;
}

// Limits how large a file this process may write while it lives.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit drops. By default SIGXFSZ ends the process when a
    // write passes the limit; once ignored, the write fails with an error that the code under test
    // can report.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit changes. The hard limit stays as it was, because an unprivileged
        // process cannot raise that again and the destructor could then not restore the saved
        // value.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes back first, so there is no moment when the low
    // limit is active with the old signal handling.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    // The limit and the signal handler belong to the whole process, so both earlier values are
    // kept here for the destructor.
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// Qt Test runs each private slot as one test, and a slot whose name ends in _data supplies the
// rows for the slot it is named after. A failing QVERIFY or QCOMPARE returns from the slot at
// once, so later checks in it do not run.
class TestCommandRecords : public QObject
{
    Q_OBJECT
private slots:
    void namedQueriesKeepTheirDefaultsAndUnknownMembers()
    {
        // Leaves out database, queryType and description to exercise the defaults, adds
        // cacheSeconds as a member the record has no field for, and puts a bare 3 among the
        // parameters.
        const QJsonObject stored{{"name", "Recent"},
                                 {"sql", "select 1"},
                                 {"parameters", QJsonArray{QJsonObject{{"name", "since"}}, 3}},
                                 {"cacheSeconds", 30}};
        const NamedQuery query = namedQueryFromJson(stored);
        QCOMPARE(query.database, QStringLiteral("default"));
        QCOMPARE(query.queryType, QStringLiteral("select"));
        // The bare 3 is not dropped: it becomes a parameter with an empty name and the default
        // type, so the positions of the others do not shift.
        QCOMPARE(query.parameters.size(), 2);
        QCOMPARE(query.parameters.at(0).type, QStringLiteral("string"));
        QCOMPARE(query.parameters.at(1).name, QString());
        const QJsonObject written = namedQueryToJson(query);
        QCOMPARE(written.value("database").toString(), QStringLiteral("default"));
        QCOMPARE(written.value("queryType").toString(), QStringLiteral("select"));
        QCOMPARE(written.value("description").toString(), QString());
        QCOMPARE(written.value("cacheSeconds").toInt(), 30);
        // Stored members of the wrong type are written as the strings they read as.
        QCOMPARE(written.value("parameters").toArray().at(1).toObject().value("type").toString(), QStringLiteral("string"));
        // A value of the wrong type counts as absent. The number 5 gives the default database, and
        // true gives empty SQL, not the text "true".
        const QJsonObject odd = namedQueryToJson(namedQueryFromJson({{"name", "Odd"}, {"database", 5}, {"sql", true}}));
        QCOMPARE(odd.value("database"), QJsonValue(QStringLiteral("default")));
        QCOMPARE(odd.value("sql"), QJsonValue(QString()));
        // The query carries its stored members along for writing, so this makes sure an edited
        // field wins over the stored value of the same name.
        NamedQuery edited = query;
        edited.sql = QStringLiteral("select 2");
        QCOMPARE(namedQueryToJson(edited).value("sql").toString(), QStringLiteral("select 2"));
        QCOMPARE(NamedQueryParameter{}.type, QStringLiteral("string"));
    }

    void userToolsStartAsReadTools()
    {
        using ostrel::tessan::ondira::usertools::UserToolDef;
        const UserToolDef fresh;
        QCOMPARE(fresh.toolClass, QStringLiteral("read"));
        QVERIFY(fresh.enabled && fresh.valid);
        QCOMPARE(fresh.timeoutMs, 5000);
        QCOMPARE(fresh.maxResultBytes, 65536);
        QCOMPARE(fresh.inputSchema, QStringLiteral("{\n  \"type\": \"object\",\n  \"properties\": {}\n}"));
        // The string "no" is not a boolean, so enabled falls back to its default of true below,
        // while the real boolean false for valid is taken over.
        const UserToolDef read = UserToolDef::fromJson(QJsonObject{{"name", "t"}, {"class", "propose"}, {"enabled", "no"},
                                                                  {"timeoutMs", 900}, {"valid", false}, {"problem", "p"}});
        // A record read without a schema gets an empty object, which differs from the starter
        // schema that a freshly made definition carries.
        QCOMPARE(read.inputSchema, QStringLiteral("{}"));
        QCOMPARE(read.toolClass, QStringLiteral("propose"));
        QVERIFY(read.enabled);
        QCOMPARE(read.timeoutMs, 900);
        QVERIFY(!read.valid);
        // The schema is text in the struct but an object in JSON, so a round trip must give back
        // an object and not a quoted string. The valid flag is read from JSON yet is never part of
        // the body written.
        const QJsonObject body = UserToolDef::fromJson(QJsonObject{{"inputSchema", QJsonObject{{"type", "object"}}}}).toJson();
        QCOMPARE(body.value("inputSchema").toObject().value("type").toString(), QStringLiteral("object"));
        QVERIFY(!body.contains("valid"));
    }

    void catalogueHoldsFiftyFourTypes()
    {
        QCOMPARE(componentCatalogue().size(), 54);
        QCOMPARE(componentTypeIds().size(), 54);
        // With exactly 54 entries, finding every value from 0 to 53 also proves that no two
        // entries share a value and none lies outside that range.
        QSet<int> values;
        for (const CatalogueEntry &entry : componentCatalogue())
            values.insert(entry.type);
        for (int value = 0; value < 54; ++value)
            QVERIFY2(values.contains(value), qPrintable(QString::number(value)));
        // These look-ups go by position in the list, so they pin the catalogue's order as well as
        // its content.
        QCOMPARE(componentCatalogue().at(3).label, QStringLiteral("Text Input"));
        QCOMPARE(componentCatalogue().last().typeId, QStringLiteral("breakpoint-container"));
        // A number outside the enumeration gives "label" rather than an empty id.
        QCOMPARE(componentTypeId(99), QStringLiteral("label"));
        QCOMPARE(componentCatalogue().at(43).group, QStringLiteral("Process"));
        // The catalogue file's values are the enumeration's, type by type.
        using C = ComponentItem;
        // Pairs each enumerator with its id by name, independent of catalogue order. Renumbering
        // the enumeration without the catalogue, or the reverse, makes a pair disagree.
        const QList<std::pair<int, const char *>> ids{
            {C::Label, "label"}, {C::Button, "button"}, {C::ValueDisplay, "value-display"}, {C::ProgressBar, "progress-bar"},
            {C::TrendChart, "trend-chart"}, {C::Gauge, "gauge"}, {C::StatusIndicator, "status-indicator"},
            {C::Toggle, "toggle"}, {C::Slider, "slider"}, {C::AlarmTable, "alarm-table"}, {C::Icon, "icon"},
            {C::Image, "image"}, {C::Svg, "svg"}, {C::EmbeddedView, "embedded-view"}, {C::FlexRepeater, "flex-repeater"},
            {C::ReportViewer, "report-viewer"}, {C::OndiraSummary, "ondira-summary"}, {C::OndiraChat, "ondira-chat"},
            {C::Tank, "tank"}, {C::Motor, "motor"}, {C::Pump, "pump"}, {C::Valve, "valve"},
            {C::MultiportValve, "multiport-valve"}, {C::Equipment, "equipment"}, {C::Coordinate, "coordinate"},
            {C::FlexRow, "flex-row"}, {C::FlexColumn, "flex-column"}, {C::Tab, "tab"}, {C::Dropdown, "dropdown"},
            {C::ChoiceGroup, "choice-group"}, {C::NumericStepper, "numeric-stepper"}, {C::Sparkline, "sparkline"},
            {C::DataTable, "data-table"}, {C::MultistateButton, "multistate-button"}, {C::DateRange, "date-range"},
            {C::BarChart, "bar-chart"}, {C::Map, "map"}, {C::Tree, "tree"}, {C::VideoPlayer, "video-player"},
            {C::LoopIndicator, "loop-indicator"}, {C::AlarmBanner, "alarm-banner"},
            {C::SequenceIndicator, "sequence-indicator"}, {C::TagTable, "tag-table"}, {C::EditableGrid, "editable-grid"},
            {C::EventLog, "event-log"}, {C::TreeTable, "tree-table"}, {C::StateTimeline, "state-timeline"},
            {C::ScheduleEditor, "schedule-editor"}, {C::DocumentViewer, "document-viewer"}, {C::TextInput, "text-input"},
            {C::MultistateLabel, "multistate-label"}, {C::MovingAnalogIndicator, "moving-analog-indicator"},
            {C::HeatTraceLine, "heat-trace-line"}, {C::BreakpointContainer, "breakpoint-container"}};
        QCOMPARE(ids.size(), 54);
        for (const auto &[value, id] : ids)
            QCOMPARE(componentTypeId(value), QString::fromLatin1(id));
    }

    void inspectorWriteBackGivesFreeNames()
    {
        // Each case below starts again from a copy of this tree. The maps have value semantics, so
        // writing to the copy leaves the original intact for the next case.
        const QVariantMap root = part("root", {}, {part("a", "Pump"), part("b", "Pump_1"), part("c", "Valve")});
        // Renamed to a name another component has: the first free number.
        QVariantMap edited = root;
        QVERIFY(writeBackComponent(edited, part("c", "Pump")));
        QCOMPARE(namesIn(edited), (QStringList{"", "Pump", "Pump_1", "Pump_2"}));
        // Several components given one name: distinct names in list order.
        edited = root;
        // Pump_1 and Valve both become Motor. The first in the list takes the plain name and the
        // second gets Motor_1; the name Pump_1 is simply given up.
        QVERIFY(writeBackComponents(edited, {part("b", "Motor"), part("c", "Motor")}));
        QCOMPARE(namesIn(edited), (QStringList{"", "Pump", "Motor", "Motor_1"}));
        // The keys the window adds to copies never reach the tree.
        edited = root;
        QVariantMap withKeys = part("a", "Pump");
        withKeys.insert("screenName", "Main");
        withKeys.insert("isRoot", false);
        QVERIFY(writeBackComponent(edited, withKeys));
        QVERIFY(!findComponentById(edited, "a").contains("screenName"));
        QVERIFY(!findComponentById(edited, "a").contains("isRoot"));
        // No id in the view: nothing written.
        edited = root;
        QVERIFY(!writeBackComponents(edited, {part("x", "Pump"), part("y", "Pump")}));
        QCOMPARE(edited, root);
        // An edited container keeps its children's names: they are not taken by themselves.
        const QVariantMap nested = part("root", {}, {part("g", "Group", {part("g1", "Inlet"), part("g2", "Outlet")})});
        QVariantMap renamed = nested;
        // The children arrive inside the edited container with the names they already have in the
        // tree. If the stored copies counted as taken, Inlet would come back as Inlet_1.
        QVERIFY(writeBackComponent(renamed, part("g", "Skid", {part("g1", "Inlet"), part("g2", "Outlet")})));
        QCOMPARE(namesIn(renamed), (QStringList{"", "Skid", "Inlet", "Outlet"}));
    }

    // A shared edit of a container and a component inside it, as the window sends it: the
    // container carries its stored children, so the child's edit must win over that old copy.
    void sharedEditOfAContainerAndItsChild_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::newRow("child listed first") << QStringList{"c", "p"};
        QTest::newRow("container listed first") << QStringList{"p", "c"};
        // Here the same component comes twice with one name, which must not count as a clash with
        // itself and turn Lamp into Lamp_1.
        QTest::newRow("child listed twice") << QStringList{"c", "c"};
        QTest::newRow("child twice with its container") << QStringList{"c", "p", "c"};
    }
    void sharedEditOfAContainerAndItsChild()
    {
        QFETCH(QStringList, order);
        const QVariantMap root = part("r", {}, {part("p", "Grp", {part("c", "Lamp")}), part("s", "Side")});
        QVariantMap child = part("c", "Lamp");
        // value() returns a copy, so the changed props must be inserted back into the component.
        // The container below needs the same step.
        QVariantMap props = child.value("props").toMap();
        props.insert("color", "red");
        child.insert("props", props);
        // Taken from the unedited tree, so its nested Lamp has no colour. Writing this container
        // after the child would wipe out the child's red unless the write-back guards against it.
        QVariantMap container = findComponentById(root, "p");
        props = container.value("props").toMap();
        props.insert("color", "red");
        container.insert("props", props);
        QVariantList list;
        for (const QString &id : order)
            list << (id == QLatin1String("c") ? child : container);
        QVariantMap edited = root;
        QVERIFY(writeBackComponents(edited, list));
        const QVariantMap written = findComponentById(edited, "c");
        QCOMPARE(componentName(written), QStringLiteral("Lamp"));
        QCOMPARE(written.value("props").toMap().value("color").toString(), QStringLiteral("red"));
        // The row with only the child twice never sends the container, so its colour is checked
        // only when it was in the list.
        if (order.contains("p"))
            QCOMPARE(findComponentById(edited, "p").value("props").toMap().value("color").toString(), QStringLiteral("red"));
        QCOMPARE(namesIn(edited), (QStringList{"", "Grp", "Lamp", "Side"}));
        // A name taken outside the written subtrees is still given up.
        QVariantMap clash = child;
        // Lamp is renamed to Side, which its neighbour outside the container already holds. The
        // edited component yields and becomes Side_1, while the neighbour keeps its name.
        clash.insert("props", QVariantMap{{"meta", QVariantMap{{"name", "Side"}}}});
        edited = root;
        QVERIFY(writeBackComponents(edited, {container, clash}));
        QCOMPARE(namesIn(edited), (QStringList{"", "Grp", "Side_1", "Side"}));
    }

    void queriesOnTheTree()
    {
        const QVariantMap root = part("root", {}, {part("a", "A", {part("a1", "A1")}), part("b", "B")});
        QCOMPARE(findParentComponent(root, "a1").value("id").toString(), QStringLiteral("a"));
        QCOMPARE(findParentComponent(root, "b").value("id").toString(), QStringLiteral("root"));
        // The root has no parent, and the answer is an empty map.
        QVERIFY(findParentComponent(root, "root").isEmpty());
        // Two screens share the name Main. The first one wins, so z, which exists only in the
        // second, is not found below.
        const QVariantMap model{{"screens", QVariantList{QVariantMap{{"name", "Main"}, {"root", root}},
                                                         QVariantMap{{"name", "Main"}, {"root", part("r2", {}, {part("z", "Z")})}}}}};
        QCOMPARE(componentInView(model, "a1", "Main").value("screenName").toString(), QStringLiteral("Main"));
        QVERIFY(componentInView(model, "z", "Main").isEmpty());
        // Several at once: the same copies as one look-up each, in the order asked, from each one's view.
        const QVariantMap withPumps{{"screens", model.value("screens").toList()
                                                    << QVariantMap{{"name", "Pumps"}, {"root", part("r3", {}, {part("a", "P")})}}}};
        // Covers a plain hit, a component hidden behind the duplicate screen name, an id present
        // in two views, a nested component, and a view that does not exist.
        const QVariantList asked{QVariantMap{{"id", "b"}, {"screenName", "Main"}}, QVariantMap{{"id", "z"}, {"screenName", "Main"}},
                                 QVariantMap{{"id", "a"}, {"screenName", "Pumps"}}, QVariantMap{{"id", "a1"}, {"screenName", "Main"}},
                                 QVariantMap{{"id", "a"}, {"screenName", "Gone"}}};
        const QList<QVariantMap> copies = componentsInViews(withPumps, asked);
        // A miss keeps its place as an empty map, so the result at index i belongs to request i.
        QCOMPARE(copies.size(), asked.size());
        for (qsizetype i = 0; i < asked.size(); ++i) {
            const QVariantMap one = asked.at(i).toMap();
            QCOMPARE(copies.at(i), componentInView(withPumps, one.value("id").toString(), one.value("screenName").toString()));
        }
        // The id "a" is named A in Main and P in Pumps, so getting P shows that the requested view
        // decided.
        QCOMPARE(copies.at(2).value("props").toMap().value("meta").toMap().value("name").toString(), QStringLiteral("P"));
        QVERIFY(copies.at(1).isEmpty() && copies.at(4).isEmpty());
        // A width of 0 is not taken as a size: it and the absent height both come out as 800.
        const QVariantMap defaults = defaultRootProperties(QVariantMap{{"width", 0}});
        QCOMPARE(defaults.value("defaultSize").toMap(), (QVariantMap{{"width", 800}, {"height", 800}}));
        QCOMPARE(defaults.value("inputBehavior").toString(), QStringLiteral("replace"));
    }

    void placeholdersAndTemplateDocuments()
    {
        const QJsonValue view = QJsonDocument::fromJson(R"({"name":"Tank","root":{"children":[
            {"props":{"tag":"{{Level}}","label":"at {{Level}}","alt":"{{Level}}"}},{"props":{"tag":"{{Pump}}","x":"{{1x}}"}}]}})")
                                    .object();
        QStringList missing;
        // The value for Level has spaces around it, which are trimmed on filling. Pump is given an
        // empty value, which counts as missing.
        const QJsonObject filled =
            substitutePlaceholders(view, {{"Level", "  [default]T/L "}, {"Pump", ""}}, missing).toObject();
        QCOMPARE(missing, QStringList{"Pump"});
        const QJsonArray children = filled.value("root").toObject().value("children").toArray();
        QCOMPARE(children.at(0).toObject().value("props").toObject().value("tag").toString(), QStringLiteral("[default]T/L"));
        // The reference is filled only where the text begins with it, so the one after "at "
        // stays.
        QCOMPARE(children.at(0).toObject().value("props").toObject().value("label").toString(), QStringLiteral("at {{Level}}"));
        // A name starting with a digit is not a reference: it stays as text and is not reported as
        // missing either.
        QCOMPARE(children.at(1).toObject().value("props").toObject().value("x").toString(), QStringLiteral("{{1x}}"));
        // A reference with a path below it keeps that path; one with a brace after the name stays.
        QStringList none;
        // Only "a" is filled: a path must follow with a slash, which "c" lacks. In a regular
        // expression, $ also matches before a final line break, and "d" catches a pattern that
        // relies on it.
        const QJsonObject below = substitutePlaceholders(
            QJsonObject{{"a", "{{line}}/Motor1/Speed"}, {"b", "{{line}}/a{b}"}, {"c", "{{line}}Speed"}, {"d", "{{line}}\n"},
                        {"e", "{{line}}/Level\nSecond line"}},
            {{"line", "[default]Line1"}}, none).toObject();
        // Strings left unfilled for their shape are not reported; the list is for references that
        // have no value.
        QVERIFY(none.isEmpty());
        QCOMPARE(below.value("a").toString(), QStringLiteral("[default]Line1/Motor1/Speed"));
        QCOMPARE(below.value("b").toString(), QStringLiteral("{{line}}/a{b}"));
        QCOMPARE(below.value("c").toString(), QStringLiteral("{{line}}Speed"));
        // Text that goes on past the reference with a line break is kept as it stands.
        QCOMPARE(below.value("d").toString(), QStringLiteral("{{line}}\n"));
        QCOMPARE(below.value("e").toString(), QStringLiteral("{{line}}/Level\nSecond line"));

        const QVariantMap model{{"screens", QVariantList{QVariantMap{{"name", "Main"}}}},
                                {"pages", QVariantList{}},
                                {"styleClasses", QVariantMap{{"a", QVariantMap{}}}}};
        // The name is trimmed, and the empty description, the empty page list and the absent
        // thumbnail leave no member behind.
        const QJsonObject document = projectTemplateDocument(model, " Line ", "", {"phone", "tv", "phone"}, {});
        QCOMPARE(document.value("name").toString(), QStringLiteral("Line"));
        QVERIFY(!document.contains("description") && !document.contains("pageConfigs") && !document.contains("thumbnailPng"));
        QVERIFY(document.contains("styleClasses"));
        // From phone, tv, phone only one phone remains: the repeat and the unknown layout are
        // dropped. An empty list, as in the next check, gives desktop.
        QCOMPARE(document.value("template").toObject().value("layouts").toArray(), QJsonArray{"phone"});
        QCOMPARE(projectTemplateDocument(model, "x", "", {}, "png").value("template").toObject().value("layouts").toArray(),
                 QJsonArray{"desktop"});
    }

    void jsonFilesAreWrittenWholeOrNotAtAll()
    {
        // An existing suffix is recognised in any case and kept as typed, so the result is not
        // b.JSON.json.
        QCOMPARE(withJsonSuffix("a/b.JSON"), QStringLiteral("a/b.JSON"));
        QCOMPARE(withJsonSuffix("a/b"), QStringLiteral("a/b.json"));
        QTemporaryDir dir;
        const QString path = dir.filePath("out.json");
        QVERIFY(writeJsonFile(path, QJsonObject{{"schemaVersion", 5}}).ok);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The exact bytes are kept, so the failed write further down can be shown to have changed
        // nothing.
        const QByteArray before = written.readAll();
        QVERIFY(before.endsWith("}\n"));
        written.close();

        // A disk that fills up (here: a file size limit) is a failure, and the old file stays.
        QJsonArray big;
        // 2000 strings of 100 characters make over 200,000 bytes, far beyond the 4096 allowed.
        for (int i = 0; i < 2000; ++i)
            big.append(QString(100, u'x'));
        JsonFileWrite result;
        {
            // The limit hits every file the process writes, possibly the test log too, so its
            // scope holds just the one write and the result is declared outside.
            FileSizeLimit limit(4096);
            result = writeJsonFile(path, QJsonObject{{"screens", big}});
        }
        QVERIFY(!result.ok);
        QVERIFY2(result.error.startsWith(QStringLiteral("Short write to %1: ").arg(path)), qPrintable(result.error));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), before);
        // The aborted write must not leave a partial or temporary file next to the old one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.json"});

        // The parent folder does not exist and is not created, so the write is refused with a
        // different message from a write cut short.
        const JsonFileWrite refused = writeJsonFile(dir.filePath("missing/out.json"), {});
        QVERIFY(refused.error.startsWith(QStringLiteral("Cannot write %1: ").arg(dir.filePath("missing/out.json"))));
        QCOMPARE(alreadyExistsMessage("view named", "Pump"),
                 QStringLiteral("A view named \"Pump\" already exists. Nothing was created. Pick a different one, or open "
                                "the existing item to edit it."));
        // The name looked for is trimmed before comparing, but letter case counts: "tools "
        // matches and "Tools" does not.
        QVERIFY(listHasNamedEntry({QVariantMap{{"name", "tools"}}}, "name", "tools "));
        QVERIFY(!listHasNamedEntry({QVariantMap{{"name", "tools"}}}, "name", "Tools"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc must be included after it;
// without that its meta-object is undefined and the program does not link.
TESSAN_TEST(TestCommandRecords)

} // namespace commandrecords
#include "TestCommandRecords.moc"

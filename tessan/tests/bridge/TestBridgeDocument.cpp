// The project document's pure parts: the active project, the page model,
// inheritance, the builders, the gateway answers turned into a document, and
// the reference rewriting.
#include "TessanTestRegistry.h"

#include "bridge/GatewayProjects.h"
#include "bridge/ProjectDocument.h"
#include "bridge/ReferenceRewriting.h"
#include "bridge/ScreenBuilders.h"
#include "bridge/ScreenRebase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <optional>

namespace bridgedocument {

using namespace ostrel::tessan;

namespace {

// A parse error ends the run through qFatal, so a slip in a literal cannot pass as an empty
// document. The text has to hold an object at the top: object() gives an empty one for an array.
QJsonObject docOf(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return doc.object();
}

// Edits the component with the id wherever it sits under `component`.
bool editInTree(QJsonObject &component, const QString &id, const std::function<void(QJsonObject &)> &edit)
{
    // The component itself is tested before its children and the walk is depth first, so with a
    // repeated id the first one met is edited and the rest stay as they are.
    if (component.value("id").toString() == id) {
        edit(component);
        return true;
    }
    QJsonArray children = component.value("children").toArray();
    for (qsizetype i = 0; i < children.size(); ++i) {
        QJsonObject child = children.at(i).toObject();
        if (editInTree(child, id, edit)) {
            // Qt's JSON values are copies, so `child` and `children` are detached from the tree.
            // Each level on the way back up has to put its copy into its parent, or the edit would
            // be lost.
            children.replace(i, child);
            component.insert("children", children);
            return true;
        }
    }
    return false;
}

// Only the children are compared with the id, so the component passed in is never removed itself.
// Returns true once the first match is gone.
bool removeInTree(QJsonObject &component, const QString &id)
{
    QJsonArray children = component.value("children").toArray();
    for (qsizetype i = 0; i < children.size(); ++i) {
        QJsonObject child = children.at(i).toObject();
        if (child.value("id").toString() == id)
            children.removeAt(i);
        else if (removeInTree(child, id))
            children.replace(i, child);
        else
            continue;
        // Reached both when a direct child was taken out and when a deeper one was; a child
        // without the id goes on through `continue`. Returning right here also means the index
        // shift after removeAt never matters.
        component.insert("children", children);
        return true;
    }
    return false;
}

// The id has to be in the view: the result of editInTree is not looked at, so a misspelt one
// leaves the view as it was without a word.
void editComponent(QJsonObject &view, const char *id, const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject root = view.value("root").toObject();
    editInTree(root, QString::fromLatin1(id), edit);
    view.insert("root", root);
}

// Works on a copy of the root and puts it back. The root's own id is not a valid argument, since
// removeInTree looks only below the component it gets.
void removeComponent(QJsonObject &view, const char *id)
{
    QJsonObject root = view.value("root").toObject();
    removeInTree(root, QString::fromLatin1(id));
    view.insert("root", root);
}

// An entry without a name gives an empty string rather than being skipped, so the result keeps the
// list's length and order. The inheritance test counts on this for a screen that has only a route.
QStringList namesOf(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &v : list)
        out << v.toMap().value(QStringLiteral("name")).toString();
    return out;
}

} // namespace

class TestBridgeDocument : public QObject
{
    Q_OBJECT
private slots:
    // An expected index of -1 means that no entry of a "projects" array was chosen, either because
    // the array is empty or because the document is a single project by itself.
    void activeProject_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("screens");
        // Three projects told apart by their screen counts: A has one, B has none, the nameless
        // one has two. projectName is B, so a row that falls back to it expects index 1 and no
        // screens.
        const QByteArray multi = R"({"projectName":"B","projects":[{"name":"A","screens":[{"name":"x"}]},
            {"name":"B","screens":[]},{"screens":[{"name":"y"},{"name":"z"}]}]})";
        QTest::newRow("by active name") << multi << "A" << 0 << "A" << 1;
        QTest::newRow("unknown active: document's projectName") << multi << "Q" << 1 << "B" << 0;
        QTest::newRow("blank active never matches") << multi << "  " << 1 << "B" << 0;
        // The active name is not trimmed before the comparison: " A" does not match "A", and the
        // choice falls to projectName.
        QTest::newRow("untrimmed names compare exactly") << multi << " A" << 1 << "B" << 0;
        QTest::newRow("nothing matches: the first")
            << QByteArray(R"({"projects":[{"name":"A"},{"name":"B"}]})") << "Q" << 0 << "A" << 0;
        QTest::newRow("nameless project: Default")
            << QByteArray(R"({"projects":[{"screens":[{"name":"y"}]}]})") << "" << 0 << "Default" << 1;
        // With no entry to choose, the name still comes through; index and name are therefore to
        // be checked separately by callers.
        QTest::newRow("empty projects array") << QByteArray(R"({"projects":[],"projectName":"P"})") << "P" << -1 << "P" << 0;
        QTest::newRow("single project") << QByteArray(R"({"screens":[{"name":"a"}]})") << "" << -1 << "Default" << 1;
        // A document with neither "projects" nor "screens" is no project at all and gets an empty
        // name, whereas the row before it, with screens but no name, gets "Default".
        QTest::newRow("single without screens") << QByteArray(R"({"pages":[]})") << "" << -1 << "" << 0;
    }
    void activeProject()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, active);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(int, screens);
        const ActiveProjectRef ref = findActiveProject(docOf(document.constData()), active);
        QCOMPARE(ref.index, index);
        QCOMPARE(ref.projectName, name);
        QCOMPARE(int(ref.screens.size()), screens);
    }

    void emptyAndSingleModels()
    {
        // The model of an empty document still carries the given project name, trimmed from "
        // Plant " to "Plant", though it counts no projects.
        const QVariantMap empty = buildScreensModel({}, QStringLiteral(" Plant "), QStringLiteral("http://gw"));
        QCOMPARE(empty.value("projectName").toString(), QStringLiteral("Plant"));
        QCOMPARE(empty.value("usesProjects").toBool(), false);
        QCOMPARE(empty.value("hasProjects").toBool(), false);
        QCOMPARE(empty.value("projectCount").toInt(), 0);
        QCOMPARE(empty.value("screenCount").toLongLong(), 0);
        for (const char *key : {"projectNames", "folderViews", "screens", "pages", "scripts", "projectScripts",
                                "componentLibrary", "namedQueries"})
            QVERIFY2(empty.value(key).toList().isEmpty(), key);
        // An absent key would also read as an empty map, so contains() is needed to show that
        // these keys are present and empty.
        for (const char *key : {"styleClasses", "alarmPipelines", "reporting", "sessionCustom"})
            QVERIFY2(empty.value(key).toMap().isEmpty() && empty.contains(key), key);
        for (const char *key : {"inheritedScreens", "sharedDockConfig", "brandKit", "sharedPageSettings"})
            QVERIFY2(!empty.contains(key), key);
        QCOMPARE(empty.value("kestorUrl").toString(), QStringLiteral("http://gw"));
        // The value comes from the clock, so only its shape is checked: UTC to the second, with a
        // closing Z and no fraction.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(empty.value("fetchedAtUtc").toString())
                    .hasMatch());
        const QVariantMap session = empty.value("sessionProps").toMap();
        QCOMPARE(session.value("theme").toString(), QStringLiteral("light"));
        QCOMPARE(session.value("device").toMap().value("type").toString(), QStringLiteral("designer"));
        QCOMPARE(session.value("auth").toMap().value("authenticated").toBool(), true);

        // A single project that sets one session property and leaves the others out, to show that
        // defaults fill the gaps member by member: theme becomes "dark", while locale and
        // timeZoneId keep their default values.
        const QVariantMap single = buildScreensModel(docOf(R"({"screens":[{"name":"A"}],"sessionProps":{"theme":"dark"},
            "designLanguage":"night","onScreenKeyboard":7})"), {}, {});
        QCOMPARE(single.value("projectName").toString(), QStringLiteral("Default"));
        QCOMPARE(single.value("projectCount").toInt(), 1);
        QCOMPARE(single.value("projectNames").toStringList(), QStringList{QStringLiteral("Default")});
        QCOMPARE(single.value("folderViews").toStringList(), (QStringList{"View Config", "Scripts Config"}));
        QCOMPARE(single.value("designLanguage").toString(), QStringLiteral("night"));
        // The document's value for this key is the number 7, and it is left out of the model
        // rather than passed on or converted.
        QVERIFY(!single.contains("onScreenKeyboard"));
        const QVariantMap session2 = single.value("sessionProps").toMap();
        QCOMPARE(session2.value("theme").toString(), QStringLiteral("dark"));
        QCOMPARE(session2.value("locale").toString(), QStringLiteral("en-US"));
        QCOMPARE(session2.value("timeZoneId").toString(), QStringLiteral("UTC"));

        // A blank project name is replaced by one made from its place counted from 1: the second
        // entry becomes "Project_2".
        const QVariantMap unnamed = buildScreensModel(docOf(R"({"projects":[{"name":"A"},{"name":"  "}]})"), {}, {});
        QCOMPARE(unnamed.value("projectNames").toStringList(), (QStringList{"A", "Project_2"}));
    }

    void inheritance()
    {
        // Plant is the parent and Child overrides part of it. Self names itself as parent and
        // Orphan names one that is not in the list; both have to come out as projects that inherit
        // nothing.
        const QJsonObject document = docOf(R"({"projects":[
            {"name":"Plant","screens":[{"name":"A"},{"name":"B","v":1},{"route":"/r"}],
             "styleClasses":{"big":1,"small":2},"brandKit":{"logo":"p.svg"},"oculan":{"x":1},
             "sharedPageSettings":{"updateMode":"notify"}},
            {"name":"Child","inheritsFrom":"Plant","screens":[{"name":"B","v":2}],"styleClasses":{"small":3},
             "brandKit":{"logo":"c.svg"}},
            {"name":"Self","inheritsFrom":"Self","screens":[]},
            {"name":"Orphan","inheritsFrom":"Gone","screens":[]}]})");
        const QVariantMap child = buildScreensModel(document, QStringLiteral("Child"), {});
        // Plant has A, B and a screen with only a route. Child has its own B, so A and the
        // nameless screen are left, the latter showing as an empty string.
        QCOMPARE(namesOf(child.value("inheritedScreens").toList()), (QStringList{"A", ""}));
        const QVariantMap a = child.value("inheritedScreens").toList().first().toMap();
        QCOMPARE(a.value("inherited").toBool(), true);
        QCOMPARE(a.value("inheritedFrom").toString(), QStringLiteral("Plant"));
        // An overridden screen is reported by name and parent only; the parent's content, here
        // "v":1, is not part of the entry.
        QCOMPARE(child.value("overriddenScreens").toList(),
                 (QVariantList{QVariantMap{{"name", "B"}, {"inheritedFrom", "Plant"}}}));
        // Style classes are inherited one by one: Child defines "small" itself, so just "big"
        // comes from Plant.
        QCOMPARE(child.value("inheritedStyleClasses").toMap(), (QVariantMap{{"big", 1}}));
        // The brand kit is taken whole or not at all. Child has its own, so nothing of Plant's is
        // inherited and the name of the source stays empty.
        QVERIFY(child.value("inheritedBrandKit").toMap().isEmpty());
        QCOMPARE(child.value("brandKitInheritedFrom").toString(), QString());
        QCOMPARE(child.value("inheritedOculan").toMap(), (QVariantMap{{"x", 1}}));
        QCOMPARE(child.value("oculanInheritedFrom").toString(), QStringLiteral("Plant"));
        QCOMPARE(child.value("inheritedSharedPageSettings").toMap(), (QVariantMap{{"updateMode", "notify"}}));
        // Self also guards against following a parent link that leads back to the same project.
        for (const char *name : {"Self", "Orphan"}) {
            const QVariantMap model = buildScreensModel(document, QString::fromLatin1(name), {});
            QVERIFY(model.value("inheritedScreens").toList().isEmpty());
            QVERIFY(model.value("inheritedStyleClasses").toMap().isEmpty());
        }

        const QJsonArray projects = document.value("projects").toArray();
        const QJsonObject childProject = projects.at(1).toObject();
        // The copy is the parent's screen without the marks `inherited` and `inheritedFrom`, so it
        // can be stored as the child's own. An empty object is the answer for a screen the child
        // already has, such as B, and for an empty name.
        const QJsonObject copy = copyInheritedScreen(childProject, projects, QStringLiteral("A"));
        QCOMPARE(copy, (QJsonObject{{"name", "A"}}));
        QVERIFY(copyInheritedScreen(childProject, projects, QStringLiteral("B")).isEmpty());
        QVERIFY(copyInheritedScreen(childProject, projects, QString()).isEmpty());
    }

    void folderViews()
    {
        // "  Pumps " is trimmed and then makes the second "Pumps" a duplicate; the empty string
        // and the number 4 are dropped. "Scripts Config" keeps its place, and the missing default
        // "View Config" is added at the end.
        QCOMPARE(normalizeFolderViews(QJsonArray{"  Pumps ", "Pumps", "", "Scripts Config", 4}),
                 (QJsonArray{"Pumps", "Scripts Config", "View Config"}));
        QCOMPARE(normalizeFolderViews(QJsonValue()), defaultFolderViews());
    }

    void viewReferences()
    {
        // The four uses of "Pump" are the embedded view inside the group, the page's primary view,
        // its left dock and the shared top dock. The embedded "pump" is not counted, as view names
        // compare by exact case here.
        const QVariantMap model = buildScreensModel(docOf(R"({"screens":[
            {"name":"Main","root":{"type":"coordinate","children":[
                {"type":"group","children":[{"type":"embedded-view","props":{"viewName":"Pump"}}]},
                {"type":"embedded-view","props":{"viewName":"pump"}}]}}],
            "pages":[{"route":"/","primaryView":"Pump","dockLeft":{"view":"Pump"}}],
            "sharedPageSettings":{"dockTop":{"view":"Pump"}}})"), {}, {});
        // The name searched for is trimmed first, and one that is blank after that counts nothing.
        QCOMPARE(countViewReferences(model, QStringLiteral(" Pump ")), 4);
        QCOMPARE(countViewReferences(model, QStringLiteral("  ")), 0);
    }

    void writeScreens()
    {
        // With no project to write to, one is created. The blank name turns into "Default", which
        // is given back in `name` and also set as the document's projectName, so the next lookup
        // finds the new project.
        QJsonObject document = docOf(R"({"projects":[]})");
        QString name;
        QVERIFY(writeActiveProjectScreens(document, QStringLiteral(" "), QJsonArray{QJsonObject{{"name", "A"}}}, name));
        QCOMPARE(name, QStringLiteral("Default"));
        QCOMPARE(document.value("projectName").toString(), QStringLiteral("Default"));
        QCOMPARE(document.value("projects").toArray().at(0).toObject().value("folderViews").toArray(), defaultFolderViews());

        document = docOf(R"({"projects":[{"name":"P","folderViews":["Mine"],"keep":1}]})");
        QVERIFY(writeActiveProjectScreens(document, QStringLiteral("P"), QJsonArray(), name));
        const QJsonObject project = document.value("projects").toArray().at(0).toObject();
        // The project's own folder comes first and the missing defaults are added behind it.
        // Members that the write has nothing to do with, such as "keep", have to survive it.
        QCOMPARE(project.value("folderViews").toArray(), (QJsonArray{"Mine", "View Config", "Scripts Config"}));
        QCOMPARE(project.value("keep").toInt(), 1);

        // Names are compared ignoring case, and the entry with the given id is passed over. "pump"
        // therefore clashes with "PUMP" at index 0, but not when the item with id 1 is the one
        // being named.
        QCOMPARE(indexOfOtherByName(QJsonArray{QJsonObject{{"id", "1"}, {"name", "PUMP"}}}, QStringLiteral("pump"), {}), 0);
        QCOMPARE(indexOfOtherByName(QJsonArray{QJsonObject{{"id", "1"}, {"name", "PUMP"}}}, QStringLiteral("pump"), "1"), -1);
    }

    void gatewayAnswers()
    {
        // The gateway's answer for a child: its own content with the parent's merged in and marked.
        const QJsonObject effective = docOf(R"({"name":"Child","inheritsFrom":"Plant","custom":{"k":[1,2]},
            "screens":[{"name":"Own"},{"name":"A","inherited":true,"inheritedFrom":"Plant"}],
            "styleClasses":{"big":1,"mine":2},"styleClassesInherited":["big"],
            "brandKit":{"logo":"p"},"brandKitInherited":true,"oculan":{"own":1},
            "inheritedFrom":"Plant","hasStylesheet":false})");
        // What came from the parent goes: screens marked inherited, the classes listed in
        // styleClassesInherited and the flagged brand kit, together with the marks and
        // hasStylesheet. inheritsFrom stays, because the link to the parent is the child's own
        // content.
        QCOMPARE(ownProjectContent(effective), docOf(R"({"name":"Child","inheritsFrom":"Plant","custom":{"k":[1,2]},
            "screens":[{"name":"Own"}],"styleClasses":{"mine":2},"oculan":{"own":1}})"));
        // When every class was inherited, the styleClasses member is dropped too, instead of
        // staying behind as an empty object.
        QCOMPARE(ownProjectContent(docOf(R"({"styleClasses":{"big":1},"styleClassesInherited":["big"]})")), QJsonObject());

        // Entries that are not objects, like the 3, are skipped and do not stop the list from
        // being read.
        QCOMPARE(projectNamesFromList(QJsonArray{QJsonObject{{"name", "A"}}, 3, QJsonObject{{"name", "B"}}}),
                 (QStringList{"A", "B"}));
        // The list of names sets the order of the projects. Only the active project and its parent
        // have their content filled in; A is left as an entry with nothing but its name.
        const QJsonObject assembled = assembleProjectDocument({"A", "Plant", "Child"}, "Child", {{"name", "Child"}, {"x", 1}},
                                                              "Plant", {{"name", "Plant"}, {"y", 2}});
        QCOMPARE(assembled, docOf(R"({"projectName":"Child","projects":[{"name":"A"},{"name":"Plant","y":2},
            {"name":"Child","x":1}]})"));
    }

    void builders()
    {
        const QJsonObject root = defaultRootContainer(QStringLiteral("coordinate"), 800, 600);
        // The id is new on each call, so the test can only check its form, lower-case hex in the
        // UUID layout.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(root.value("id").toString())
                    .hasMatch());
        QCOMPARE(root.value("props").toObject(), (QJsonObject{{"backgroundColor", "#D8D8D8"}}));
        QVERIFY(!root.contains("gap"));

        // A screen in the flat form, with its widgets and root settings beside the name, is turned
        // into one with a root component. A width of 0 is not usable and becomes 800, and the
        // widgets become the root's children.
        const QJsonObject flex = normalizeScreen(docOf(R"({"name":"S","rootComponent":"flex-column","rootWidth":0,
            "rootHeight":600,"widgets":[{"id":"w"}]})"));
        const QJsonObject flexRoot = flex.value("root").toObject();
        QCOMPARE(flexRoot.value("type").toString(), QStringLiteral("flex-column"));
        QCOMPARE(flexRoot.value("width").toInt(), 800);
        QCOMPARE(flexRoot.value("height").toInt(), 600);
        QCOMPARE(flexRoot.value("props").toObject().value("direction").toString(), QStringLiteral("column"));
        QCOMPARE(flexRoot.value("gap").toInt(), 8);
        QCOMPARE(flexRoot.value("children").toArray(), (QJsonArray{QJsonObject{{"id", "w"}}}));
        // The flat members have to go once the root is built, or the screen would describe its
        // content twice.
        for (const char *key : {"widgets", "rootComponent", "rootWidth", "rootHeight"})
            QVERIFY(!flex.contains(key));
        // A root type that is not known, here "canvas", falls back to "coordinate".
        const QJsonObject other = normalizeScreen(docOf(R"({"rootComponent":"canvas"})")).value("root").toObject();
        QCOMPARE(other.value("type").toString(), QStringLiteral("coordinate"));
        // A screen that already has a root is returned exactly as it came, even with a leftover
        // "widgets" member.
        const QJsonObject kept = docOf(R"({"root":{"type":"x"},"widgets":[]})");
        QCOMPARE(normalizeScreen(kept), kept);
    }

    void uniqueNames()
    {
        const QJsonArray screens{QJsonObject{{"name", "Screen"}}, QJsonObject{{"name", "Screen_2"}},
                                 QJsonObject{{"name", "Main"}}};
        // An empty wish starts from "Screen". That and "Screen_2" are taken, so the first free
        // number is 3.
        QCOMPARE(uniqueScreenName(screens, QString()), QStringLiteral("Screen_3"));
        QCOMPARE(uniqueScreenName(screens, QStringLiteral(" Pump ")), QStringLiteral("Pump"));
        // The gateway stores "main" and "Main" as one file.
        QCOMPARE(uniqueScreenName(screens, QStringLiteral("main")), QStringLiteral("main_2"));
        // Takes X and all names from X_2 to X_9999, so the numbering runs out and a time in
        // seconds is used instead.
        QJsonArray crowded{QJsonObject{{"name", "X"}}};
        for (int n = 2; n <= 9999; ++n)
            crowded.append(QJsonObject{{"name", QStringLiteral("X_%1").arg(n)}});
        // Read before the call, so the stamp can only be equal or later. mid(2) cuts off "X_"; a
        // plain "X_10000" would be far below the current time and fail.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString stamped = uniqueScreenName(crowded, QStringLiteral("X"));
        QVERIFY2(stamped.mid(2).toLongLong() >= before, qPrintable(stamped));

        const QJsonArray items{QJsonObject{{"id", "1"}, {"name", "pump"}}};
        // The id names the item being renamed, which does not clash with itself: item 1 may go
        // from "pump" to "Pump", while item 2 gets "Pump_2".
        QCOMPARE(uniqueLibraryItemName(items, QStringLiteral("Pump"), QStringLiteral("2")), QStringLiteral("Pump_2"));
        QCOMPARE(uniqueLibraryItemName(items, QStringLiteral("Pump"), QStringLiteral("1")), QStringLiteral("Pump"));

        // The gateway compares project names ignoring ASCII case: "plant" beside "Plant" would be refused on save.
        const QJsonArray projects{QJsonObject{{"name", "Plant"}}, QJsonObject{{"name", ""}}};
        QCOMPARE(uniqueProjectName(projects, QStringLiteral("plant")), QStringLiteral("plant_2"));
        QCOMPARE(uniqueProjectName(projects, QStringLiteral(" ")), QStringLiteral("Default"));
        // A blank name finds nothing, although the list holds a project whose name is empty.
        QCOMPARE(findProjectIndexByName(projects, QStringLiteral(" ")), -1);
        QCOMPARE(findProjectIndexByName(projects, QStringLiteral("Plant")), 0);
    }

    // Each row is one text in which tagPathsInText replaces [default]Tank/Level by
    // [default]Vessel/Level. `prefix` also lets through paths that lie below the old one, and
    // `count` is the number of replacements.
    void tagPathsInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<QString>("rewritten");
        QTest::addColumn<int>("count");
        const QString tank = QStringLiteral("[default]Tank/Level");
        QTest::newRow("whole") << tank << false << "[default]Vessel/Level" << 1;
        QTest::newRow("braces in an expression") << "{" + tank + "} * 2" << false << "{[default]Vessel/Level} * 2" << 1;
        QTest::newRow("in a call") << "max(" + tank + ",1)" << false << "max([default]Vessel/Level,1)" << 1;
        // The occurrence must end where the tag's name ends: "Level2" is a different tag, so it is
        // left alone.
        QTest::newRow("longer name") << tank + "2" << false << tank + "2" << 0;
        QTest::newRow("underscore") << tank + "_hi" << false << tank + "_hi" << 0;
        // A letter past the first plane goes on the name as any other letter does.
        QTest::newRow("letter past the first plane after") << tank + QStringLiteral("\U00020BB7") << false
                                                           << tank + QStringLiteral("\U00020BB7") << 0;
        QTest::newRow("letter past the first plane before") << QStringLiteral("\U00020BB7") + tank << false
                                                            << QStringLiteral("\U00020BB7") + tank << 0;
        // An emoji is no letter and so ends the name. It takes two UTF-16 units, as the letters in
        // the rows above do, so telling them apart needs the whole code point and not one QChar.
        QTest::newRow("emoji after") << tank + QStringLiteral("\U0001F600") << false
                                     << QStringLiteral("[default]Vessel/Level\U0001F600") << 1;
        // A slash behind the path means a tag below it. That is no match in exact mode; the same
        // text with `prefix` set is rewritten and keeps its "/raw".
        QTest::newRow("below it, exact") << tank + "/raw" << false << tank + "/raw" << 0;
        QTest::newRow("property") << tank + ".Value" << false << tank + ".Value" << 0;
        // Tag names may hold blanks, so " + 1" reads as more of the name. In an expression the
        // path is set off by something like the braces in the rows above.
        QTest::newRow("blank is a name character") << tank + " + 1" << false << tank + " + 1" << 0;
        QTest::newRow("twice") << tank + "," + tank << false << "[default]Vessel/Level,[default]Vessel/Level" << 2;
        QTest::newRow("below it, prefix") << tank + "/raw" << true << "[default]Vessel/Level/raw" << 1;
        // The gateway reads the provider in any letter case, the path inside it exactly.
        QTest::newRow("provider upper-cased") << "{[DEFAULT]Tank/Level}" << false << "{[default]Vessel/Level}" << 1;
        QTest::newRow("provider mixed, whole") << "[Default]Tank/Level" << false << "[default]Vessel/Level" << 1;
        QTest::newRow("provider mixed, prefix") << "[DeFault]Tank/Level/raw" << true << "[default]Vessel/Level/raw" << 1;
        QTest::newRow("path in other case") << "[default]tank/Level" << false << "[default]tank/Level" << 0;
        QTest::newRow("path in other case, whole") << "[DEFAULT]Tank/LEVEL" << false << "[DEFAULT]Tank/LEVEL" << 0;
        QTest::newRow("twice, two cases") << "[DEFAULT]Tank/Level,[default]Tank/Level" << false
                                          << "[default]Vessel/Level,[default]Vessel/Level" << 2;
        QTest::newRow("between others") << "a=" + tank + "; b {" + tank + "/raw} c" << true
                                        << "a=[default]Vessel/Level; b {[default]Vessel/Level/raw} c" << 2;
    }

    // What stands right before an occurrence is read in the text as rewritten so far: behind a
    // replaced one, the new path's last character.
    void tagPathsBackToBack()
    {
        QString text = QStringLiteral("[a][a]");
        // After the first replacement the text is "[b]x[a]". The x before the second "[a]" is a
        // name character, so that one does not count as the start of a path.
        QCOMPARE(replaceTagPathInText(text, "[a]", "[b]x", false), 1);
        QCOMPARE(text, QStringLiteral("[b]x[a]"));
        text = QStringLiteral("[a][A]");
        // Here the new path ends in "]", which does not carry a name on, so the second occurrence
        // is replaced too; "[A]" matches because the provider's case is ignored.
        QCOMPARE(replaceTagPathInText(text, "[a]", "[b]", false), 2);
        QCOMPARE(text, QStringLiteral("[b][b]"));
    }

    // A text holding the path very many times is rewritten whole, each occurrence once (how long a
    // million take: bench_tessan_tag_path_rewrite).
    void aPathHeldManyTimesIsRewritten()
    {
        constexpr int kTimes = 100000;
        const QString text = QStringLiteral("{[D]a/b}").repeated(kTimes);
        QString copy = text;
        // Old and new path are the same, yet each occurrence is counted; the count tells of
        // matches, not of differences in the text.
        QCOMPARE(replaceTagPathInText(copy, "[D]a/b", "[D]a/b", true), kTimes);
        QCOMPARE(copy, text);
        // The new path is two characters longer than the old one, so the text grows with each
        // replacement and later positions shift.
        QCOMPARE(replaceTagPathInText(copy, "[D]a/b", "[D]cc/dd", true), kTimes);
        QCOMPARE(copy, QStringLiteral("{[D]cc/dd}").repeated(kTimes));
    }
    void tagPathsInText()
    {
        QFETCH(QString, text);
        QFETCH(bool, prefix);
        QFETCH(QString, rewritten);
        QFETCH(int, count);
        // The text is changed in place and the count returned, so the call has to come before
        // `text` is compared.
        QCOMPARE(replaceTagPathInText(text, QStringLiteral("[default]Tank/Level"), QStringLiteral("[default]Vessel/Level"),
                                      prefix),
                 count);
        QCOMPARE(text, rewritten);
    }

    void tagPrefixesAndBindings()
    {
        QString text = QStringLiteral("[default]Tank/Level");
        QCOMPARE(replaceTagPathInText(text, "[default]Tank", "[default]Vessel", true), 1);
        QCOMPARE(text, QStringLiteral("[default]Vessel/Level"));
        // Prefix mode goes by path steps, not by characters: "Tanker" starts with "Tank" but is
        // neither that folder nor below it.
        text = QStringLiteral("[default]Tanker");
        QCOMPARE(replaceTagPathInText(text, "[default]Tank", "[default]Vessel", true), 0);
        // The search goes on behind the inserted text: a new path holding the old one is not replaced again.
        text = QStringLiteral("[a]x");
        QCOMPARE(replaceTagPathInText(text, "[a]x", "[a]x/[a]x", true), 1);

        const QJsonObject screen = docOf(R"({"name":"S","root":{"id":"r","type":"coordinate","children":[
            {"id":"b1","type":"label","props":{"text":"Level: {[default]Tank/Level}"}}]}})");
        QVariantList found;
        collectTagBindings(screen, "[default]Tank/Level", false, {}, {}, {}, found);
        // The property is the way from the root with the child's index, and currentPath holds the
        // whole text with the tag in it, not just the path that was found.
        QCOMPARE(found, (QVariantList{QVariantMap{{"componentId", "b1"},
                                                  {"componentType", "label"},
                                                  {"property", "root.children[0].props.text"},
                                                  {"currentPath", "Level: {[default]Tank/Level}"}}}));
        // When nothing matches, the counter stays at 0 and the value comes back equal to the one
        // passed in.
        int counter = 0;
        const QJsonValue same = rewriteTagPathsInValue(screen, "[x]none", "[x]other", false, counter);
        QCOMPARE(counter, 0);
        QCOMPARE(same.toObject(), screen);
    }

    // The page's copy brought onto a view another change reached meanwhile: each side's change of
    // a member or a component holds; both changing or moving the same one differently is refused.
    void rebaseScreen()
    {
        // "in" sits inside "box" so that the cases can move a component between two child lists.
        // The time stamp is there to show that it plays no part in whether two changes clash.
        const QJsonObject base = docOf(R"({"name":"V","root":{"id":"r","type":"coordinate","children":[
            {"id":"a","x":1,"props":{"text":"A"}},{"id":"b","x":2},
            {"id":"box","type":"coordinate","children":[{"id":"in","x":3}]}]},"lastModifiedAt":"2020-01-01T00:00:00Z"})");
        using Edit = std::function<void(QJsonObject &)>;
        // The outer lambda runs long after this call has returned, so it captures by copy. The
        // inner one is used at once and may refer to its surroundings.
        const auto set = [](const char *id, const char *key, QJsonValue value) -> Edit {
            return [=](QJsonObject &view) { editComponent(view, id, [&](QJsonObject &c) { c.insert(key, value); }); };
        };
        const auto drop = [](const char *id) -> Edit { return [=](QJsonObject &view) { removeComponent(view, id); }; };
        // Appends a bare component with x 0 at the end of the parent's list. A move made of drop
        // and add therefore brings "in" back with x 0 and not its former 3.
        const auto add = [](const char *parent, const char *id) -> Edit {
            return [=](QJsonObject &view) {
                editComponent(view, parent, [&](QJsonObject &c) {
                    QJsonArray children = c.value("children").toArray();
                    children.append(QJsonObject{{"id", id}, {"x", 0}});
                    c.insert("children", children);
                });
            };
        };
        // For a move the drop has to come first. With add("a", "in") before it, removeInTree would
        // meet the new copy under "a" before the old one in "box" and take out the wrong one.
        const auto both = [](Edit first, Edit second) -> Edit {
            return [=](QJsonObject &view) { first(view); second(view); };
        };
        // `page` is the change made in the page's copy, `meanwhile` the one that reached the
        // stored view, and `merges` says whether both can hold together.
        struct Case {
            const char *name;
            Edit page;
            Edit meanwhile;
            bool merges;
        };
        // Clashes are judged by member: x set to 5 and props replaced on the same component merge,
        // x set to 5 and to 6 do not, and x set to 5 by both does. Two components added at the end
        // of one list are refused, since nothing says which comes first.
        const QList<Case> cases{
            {"a moved, its text changed", set("a", "x", 5), set("a", "props", QJsonObject{{"text", "Z"}}), true},
            {"a moved, b moved", set("a", "x", 5), set("b", "x", 9), true},
            {"a moved the same way by both", set("a", "x", 5), set("a", "x", 5), true},
            {"a moved differently by both", set("a", "x", 5), set("a", "x", 6), false},
            {"one added, a changed", add("r", "n"), set("a", "x", 6), true},
            {"a deleted, b changed", drop("a"), set("b", "x", 9), true},
            {"a deleted, a changed", drop("a"), set("a", "props", QJsonObject{{"text", "Z"}}), false},
            {"a changed, a deleted", set("a", "x", 5), drop("a"), false},
            {"in taken out of its box, b changed", both(drop("in"), add("r", "in")), set("b", "x", 9), true},
            {"in taken out of its box, in changed", both(drop("in"), add("r", "in")), set("in", "x", 7), false},
            // A move reads as a delete in one list and an add in another: a delete or another move
            // of the same component on the other side is no merge.
            {"in taken out of its box, in deleted", both(drop("in"), add("r", "in")), drop("in"), false},
            {"in deleted, in taken out of its box", drop("in"), both(drop("in"), add("r", "in")), false},
            {"in taken out of its box into two places", both(drop("in"), add("r", "in")), both(drop("in"), add("a", "in")), false},
            {"in taken out of its box the same way by both", both(drop("in"), add("r", "in")), both(drop("in"), add("r", "in")), true},
            {"one added on each side", add("r", "n"), add("r", "m"), false},
        };
        for (const Case &c : cases) {
            // Both sides start from the same base, because rebaseScreen tells what each of them
            // changed by comparing with it.
            QJsonObject edited = base;
            c.page(edited);
            QJsonObject current = base;
            c.meanwhile(current);
            // Only the current view gets a newer stamp, as a stored change would; this difference
            // alone must not make a merge fail.
            current.insert("lastModifiedAt", "2021-01-01T00:00:00Z");
            const std::optional<QJsonObject> merged = ostrel::tessan::rebaseScreen(base, edited, current);
            QVERIFY2(merged.has_value() == c.merges, c.name);
            if (!merged)
                continue;
            // Either order of the two changes gives the same view.
            QJsonObject expected = base;
            // The expected view is built by applying both changes to one copy of the base. For a
            // move made by both, the second drop finds "in" at its new place and adds it again,
            // which ends in the same view.
            c.meanwhile(expected);
            c.page(expected);
            // The merged view carries no lastModifiedAt, neither the base's nor the current one's,
            // so it has to be taken out here before comparing.
            expected.remove("lastModifiedAt");
            QVERIFY2(*merged == expected, qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name),
                                                     QString::fromUtf8(QJsonDocument(*merged).toJson(QJsonDocument::Compact)))));
        }
    }
};

TESSAN_TEST(TestBridgeDocument)

} // namespace bridgedocument
#include "TestBridgeDocument.moc"

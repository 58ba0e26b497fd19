// Template content as values: tag paths turned into named placeholders and
// back, linked views, and the template documents built from a selection.
#include "TessanTestRegistry.h"

#include "model/TemplateDocuments.h"
#include "templates/PaletteTemplateLibrary.h"
#include "templates/TemplatePlaceholders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace templateplaceholders {

using namespace ostrel::tessan::palettetemplate;
using ostrel::tessan::parsePlaceholder;
using ostrel::tessan::PlaceholderRef;

namespace {

// Qt hands back an empty object when the text is malformed or its top level is an array, so a typo
// in a literal shows up as failed comparisons further down, not as a parse error.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

// Qt Test runs each private slot by itself and feeds names() from names_data() because of the
// shared name. The class has no fields, so no slot depends on another having run. A Q_OBJECT class
// defined in a .cpp file needs the .moc include at the end of that file.
class TestTemplatePlaceholders : public QObject
{
    Q_OBJECT
private slots:
    // One table serves three functions: the first column picks the call that names() makes. In the
    // "parse" rows the expected text is name, bar, rest, so a lone "|" means the text was not
    // accepted as a reference.
    void names_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leaf of provider path") << "leaf" << "[default]Speed" << "Speed";
        QTest::newRow("leaf of bare name") << "leaf" << "Speed" << "Speed";
        QTest::newRow("leaf of provider only") << "leaf" << "[default]" << "";
        QTest::newRow("leaf of folder") << "leaf" << "Area/" << "";
        QTest::newRow("slot of nothing") << "slot" << "" << "Tag";
        // The words join up as "2ndPump", and as a name may not start with a digit, "Tag" goes in
        // front. The row "{{1Motor}}" below shows the parser refusing such a name.
        QTest::newRow("slot starting with a digit") << "slot" << "2nd pump" << "Tag2ndPump";
        QTest::newRow("slot with underscore") << "slot" << "pump_speed" << "PumpSpeed";
        QTest::newRow("slot with dash and blank") << "slot" << "motor-1 run" << "Motor1Run";
        QTest::newRow("slot drops non-ASCII") << "slot" << QString::fromUtf8("pumpé x") << "PumpX";
        // 50 letters are cut to 40, the capital included: "A" and 39 times "a".
        QTest::newRow("slot cut at 40") << "slot" << QString(50, QLatin1Char('a')) << "A" + QString(39, QLatin1Char('a'));
        QTest::newRow("reference with rest") << "parse" << "{{Motor}}/Speed" << "Motor|/Speed";
        QTest::newRow("reference with slash only") << "parse" << "{{Motor}}/" << "Motor|/";
        QTest::newRow("reference alone") << "parse" << "{{Motor}}" << "Motor|";
        QTest::newRow("name starting with a digit") << "parse" << "{{1Motor}}" << "|";
        QTest::newRow("name with blank") << "parse" << "{{Motor Speed}}" << "|";
        QTest::newRow("text before") << "parse" << "x{{Motor}}" << "|";
        QTest::newRow("text after the name") << "parse" << "{{Motor}}Speed" << "|";
        // A rest has to start with a slash and may hold no braces, so one text never carries two
        // references.
        QTest::newRow("brace in the rest") << "parse" << "{{Motor}}/a{b}" << "|";
        // A text that goes on past the reference or its rest with a line break is text, not a reference.
        QTest::newRow("line break after") << "parse" << "{{Motor}}\n" << "|";
        QTest::newRow("line break after the rest") << "parse" << "{{Motor}}/Speed\n" << "|";
        QTest::newRow("second line after the rest") << "parse" << "{{Tank}}/Level\nSecond line" << "|";
    }

    void names()
    {
        QFETCH(QString, function);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        if (function == "leaf") {
            QCOMPARE(tagLeafName(input), expected);
        } else if (function == "slot") {
            // With no names taken, the result is the plain slot name and never gets a number.
            QCOMPARE(slotName(input, {}), expected);
        } else {
            // Any function name other than "leaf" and "slot" ends up here, so a misspelt one in
            // the table is run as "parse".
            const PlaceholderRef ref = parsePlaceholder(input);
            QCOMPARE(ref.name + "|" + ref.rest, expected);
        }
    }

    void takenNamesGetANumber()
    {
        // Numbering starts at 2 and goes on to the first free number.
        QCOMPARE(slotName("speed", {"Speed"}), QStringLiteral("Speed2"));
        QCOMPARE(slotName("speed", {"Speed", "Speed2"}), QStringLiteral("Speed3"));
        const QString long40 = "A" + QString(39, QLatin1Char('a'));
        // The number comes after the cut to 40 and is not counted in it, so this name is 41
        // characters long.
        QCOMPARE(slotName(QString(50, QLatin1Char('a')), {long40}), long40 + "2");
    }

    // Line1's path counts twice, once in a "value" binding and once as the plain string under
    // "tagPath". Component "d" adds nothing: its bindings are a property, a path that starts with
    // a view parameter, and a blank path.
    void slotsFromASelection()
    {
        const QJsonValue selection = QJsonDocument::fromJson(R"([
            {"id":"a","props":{"value":{"type":"tag","path":"[default]Line1/Pump/Speed"}}},
            {"id":"b","props":{"value":{"type":"tag","path":"[default]Line2/Pump/Speed"}}},
            {"id":"c","props":{"value":{"type":"tag","path":"[default]Line3/Pump/Speed"},
                               "tagPath":"[default]Line1/Pump/Speed"}},
            {"id":"d","props":{"value":{"type":"property","path":"[default]Line1/Pump/Run"},
                               "x":{"type":"tag","path":"{view.params.Motor}/Speed"},
                               "y":{"type":"tag","path":"  "}}}])").array();
        const QList<TagSlot> found = tagSlots(selection);
        // The first path takes its leaf, "Speed". For the second that is taken, so the parent
        // folder is put in front: "PumpSpeed". For the third both are taken, and the longer name
        // gets the number.
        QCOMPARE(found, (QList<TagSlot>{{"[default]Line1/Pump/Speed", 2, "Speed"},
                                         {"[default]Line2/Pump/Speed", 1, "PumpSpeed"},
                                         {"[default]Line3/Pump/Speed", 1, "PumpSpeed2"}}));
        // Each of the three paths lies in a different folder, and a folder with a single slot
        // makes no group.
        QVERIFY(folderGroups(found).isEmpty());

        const QList<TagSlot> area{{"[default]Area/Speed", 1, "Speed"},
                                  {"[default]Area/Run", 3, "Run"},
                                  {"[default]Area/Line/Speed", 1, "LineSpeed"},
                                  {"/Top", 1, "Top"},
                                  {"[default]B/X", 1, "X"},
                                  {"[default]B/Y", 1, "Y"}};
        // Only slots directly in a folder count towards it: "Area/Line/Speed" belongs to
        // "Area/Line", where it is alone, and "/Top" is alone too. How often a slot is used plays
        // no part.
        QCOMPARE(folderGroups(area), (QList<FolderGroup>{{"[default]Area", {"[default]Area/Speed", "[default]Area/Run"}, "Area"},
                                                        {"[default]B", {"[default]B/X", "[default]B/Y"}, "B"}}));
    }

    void parameterizeAndFillBack()
    {
        const QJsonObject screen = json(R"({"root":{"children":[
            {"props":{"a":{"type":"tag","path":"[default]Area/Line/Speed"},"b":{"type":"property","path":"[default]Area/Line"},
                      "c":{"type":"tag","path":"[default]Area2/X"},"tagPath":"[default]Pump/Run","label":"[default]Pump/Run"}}]}})");
        // "Area" is listed before "Area/Line", yet the longer folder wins for "Area/Line/Speed",
        // whatever the order of the list.
        const QJsonObject both = parameterize(screen, {{"[default]Pump/Run", "Run"}},
                                              {{"[default]Area", "Area"}, {"[default]Area/Line", "Line"}})
                                     .toObject();
        const QJsonObject props = both["root"]["children"][0]["props"].toObject();
        QCOMPARE(props["a"]["path"].toString(), QStringLiteral("{{Line}}/Speed"));
        // A path equal to the folder itself is replaced as well, and nothing follows the
        // reference.
        QCOMPARE(props["b"]["path"].toString(), QStringLiteral("{{Line}}"));
        // A folder matches only up to a whole path segment, so "Area" leaves "Area2/X" alone.
        QCOMPARE(props["c"]["path"].toString(), QStringLiteral("[default]Area2/X"));
        QCOMPARE(props["tagPath"].toString(), QStringLiteral("{{Run}}"));
        // The label holds the same text as "tagPath", but it is no tag member and stays as it is.
        QCOMPARE(props["label"].toString(), QStringLiteral("[default]Pump/Run"));
        const QJsonObject areaOnly = parameterize(screen, {}, {{"[default]Area", "Area"}}).toObject();
        QCOMPARE(areaOnly["root"]["children"][0]["props"]["a"]["path"].toString(), QStringLiteral("{{Area}}/Line/Speed"));
        // "Line" is used by two bindings and listed once; "Area" was offered but replaced nothing,
        // so it is absent.
        QCOMPARE(placeholderNames(both), (QStringList{"Line", "Run"}));

        QStringList missing;
        // Values are trimmed before they go in. A blank one counts as not given: its reference
        // stays in place and its name is reported in `missing`.
        const QJsonObject filled =
            fillPlaceholders(both, {{"Line", " [default]North/L1 "}, {"Run", "  "}}, &missing).toObject();
        const QJsonObject back = filled["root"]["children"][0]["props"].toObject();
        QCOMPARE(back["a"]["path"].toString(), QStringLiteral("[default]North/L1/Speed"));
        QCOMPARE(back["b"]["path"].toString(), QStringLiteral("[default]North/L1"));
        QCOMPARE(back["tagPath"].toString(), QStringLiteral("{{Run}}"));
        QCOMPARE(missing, QStringList{"Run"});
        // Without a list for the missing names the call still works, and numbers and booleans pass
        // through unchanged.
        QCOMPARE(fillPlaceholders(QJsonArray{"{{Run}}", "{{Run}}/x", 3, true}, {}, nullptr),
                 QJsonValue(QJsonArray{"{{Run}}", "{{Run}}/x", 3, true}));
    }

    void linkedViews()
    {
        const QJsonObject screen = json(R"({"name":"Pump","custom":{"keep":1},
            "root":{"children":[{"props":{"tagPath":"{{Motor}}/Speed","n":2,"t":"plain"}}]}})");
        const QJsonObject reference{{"id", "t1"}, {"name", "Pump"}, {"source", "company"}};
        const QJsonObject view = makeLinkedView(linkedViewName("  Pump "), reference, screen);
        QCOMPARE(view["name"].toString(), QStringLiteral("Pump (template view)"));
        // Each placeholder becomes a view parameter with an empty value, and the paths then read
        // that parameter.
        QCOMPARE(view["params"].toObject(), (QJsonObject{{"Motor", ""}}));
        // The reference to the template joins the members already under "custom" and does not
        // replace them.
        QCOMPARE(view["custom"].toObject(), (QJsonObject{{"keep", 1}, {"fromTemplate", reference}}));
        const QJsonObject props = view["root"]["children"][0]["props"].toObject();
        QCOMPARE(props["tagPath"].toString(), QStringLiteral("{view.params.Motor}/Speed"));
        QCOMPARE(props["n"].toInt(), 2);
        QCOMPARE(props["t"].toString(), QStringLiteral("plain"));
        // A screen without placeholders gets no "params" member at all, not an empty one.
        QVERIFY(!makeLinkedView("V", reference, json(R"({"root":{}})")).contains("params"));
    }

    void selectionAndDocuments()
    {
        const QJsonObject root = json(R"({"children":[
            {"id":"a","x":100,"y":50,"width":20,"height":10,"props":{"meta":{"groupId":"g"}}},
            {"id":"b","x":130.4,"y":40,"width":10,"height":10,"props":{"meta":{"groupId":"g"}}},
            {"id":"box","children":[{"id":"a2","x":0,"y":0,"width":5,"height":5},{"id":"c","props":{}}]},
            {"id":"d","props":{"meta":{"groupId":"h"}}}]})");
        const auto ids = [](const QJsonArray &components) {
            QStringList out;
            for (const QJsonValue &c : components)
                out << c["id"].toString();
            return out;
        };
        // Picking one member of a group brings in the whole group, here "b" through the shared
        // groupId.
        QCOMPARE(ids(selectedComponents(root, {"a"})), (QStringList{"a", "b"}));
        // "c" lies inside "box", so the box alone stands for both; otherwise "c" would be copied
        // twice.
        QCOMPARE(ids(selectedComponents(root, {"c", "box"})), QStringList{"box"});
        QCOMPARE(ids(selectedComponents(root, {"c", "d"})), (QStringList{"c", "d"}));
        QVERIFY(selectedComponents(root, {"nowhere"}).isEmpty());
        QCOMPARE(groupIdOf(root["children"][0].toObject()), QStringLiteral("g"));

        const QJsonObject screen = screenFromComponents("Pair", selectedComponents(root, {"a"}));
        const QJsonObject templateRoot = screen["root"].toObject();
        QCOMPARE(templateRoot["id"].toString(), QStringLiteral("template-root"));
        // The two span x 100 to 140.4 and y 40 to 60. toInt() gives 0 for a number with a
        // fraction, so 40 here also shows that whole numbers are stored.
        QCOMPARE(templateRoot["width"].toInt(), 40);
        QCOMPARE(templateRoot["height"].toInt(), 20);
        QCOMPARE(templateRoot["children"][0]["x"].toInt(), 0);
        // Positions are shifted so the selection's top left corner is 0,0: "a" gets y 50 - 40 =
        // 10, and "b" gets x 130.4 - 100, rounded to 30.
        QCOMPARE(templateRoot["children"][0]["y"].toInt(), 10);
        QCOMPARE(templateRoot["children"][1]["x"].toInt(), 30);
        // An empty selection still gives a root one unit wide, not zero.
        QCOMPARE(screenFromComponents("E", {}).value("root")["width"].toInt(), 1);

        const QJsonObject item = libraryItemJson("u1", " Pair ", "  ", " Pumps ", selectedComponents(root, {"a"}), {}, {});
        // The blank third argument and the two empty last ones leave no member behind. QJsonObject
        // returns its keys sorted, hence the alphabetical list.
        QCOMPARE(item.keys(), (QStringList{"category", "components", "id", "kind", "name"}));
        // The name is stored as typed, while the category is trimmed.
        QCOMPARE(item["name"].toString(), QStringLiteral(" Pair "));
        QCOMPARE(item["category"].toString(), QStringLiteral("Pumps"));
        // The library item holds the same shifted components as the template screen, so both start
        // at 0,0.
        QCOMPARE(item["components"], templateRoot["children"]);
        const QJsonObject document = templateDocumentJson("component", "Pair", "d", "", {}, screen, "png");
        QCOMPARE(document["template"].toObject(), (QJsonObject{{"kind", "component"}, {"layouts", QJsonArray{"desktop"}}}));
        QCOMPARE(document["screens"].toArray(), QJsonArray{screen});
        // The picture's bytes are stored as Base64 text, since JSON has no binary type.
        QCOMPARE(QByteArray::fromBase64(document["thumbnailPng"].toString().toLatin1()), QByteArray("png"));
        QCOMPARE(templateComponents(document), templateRoot["children"].toArray());
    }
};

TESSAN_TEST(TestTemplatePlaceholders)

} // namespace templateplaceholders
#include "TestTemplatePlaceholders.moc"

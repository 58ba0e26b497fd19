// The inspector's fixed rules as tables: the style classes a text names that
// the project lacks and the warning about them, the names and values the
// runtime refuses, the flow keys of pipes, and the action catalogue with the
// choices of its fields.
#include "TessanTestRegistry.h"

#include "inspector/ActionCatalogue.h"
#include "inspector/PipeFlow.h"
#include "inspector/StyleRules.h"

#include <QTest>

namespace inspectorrules {

using namespace ostrel::tessan::inspector;

// Every slot feeds literals to free functions and compares what comes back, with no gateway,
// widget or member state, so the slots don't depend on each other's order. Qt Test runs a slot
// once per row of the function that shares its name plus _data.
class TestInspectorRules : public QObject
{
    Q_OBJECT
private slots:
    // QFETCH looks columns up by name and type, so a column renamed or retyped here must change in
    // the test below too.
    void undefinedClassesAndTheirWarning_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("project");
        QTest::addColumn<QStringList>("undefined");
        QTest::addColumn<QString>("warning");
        // The double and trailing blanks yield no empty names. Both "card" entries are defined and
        // drop out, leaving just "primary".
        QTest::newRow("blanks and repeats") << "card  card primary " << QStringList{"card"} << QStringList{"primary"}
                                            << "Warning: no style class named 'primary' in this project";
        // From two names on, the warning switches to a count and a list, in the order the text
        // names them.
        QTest::newRow("two undefined") << "a b" << QStringList{} << QStringList{"a", "b"}
                                       << "Warning: 2 style classes are not defined in this project: a, b";
        QTest::newRow("case matters") << "Card" << QStringList{"card"} << QStringList{"Card"}
                                      << "Warning: no style class named 'Card' in this project";
        // Blank text names no class, and an empty list gives an empty warning.
        QTest::newRow("blank") << "   " << QStringList{} << QStringList{} << QString();
        QTest::newRow("all defined") << "a b a" << QStringList{"a", "b"} << QStringList{} << QString();
    }
    void undefinedClassesAndTheirWarning()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, project);
        QFETCH(QStringList, undefined);
        QFETCH(QString, warning);
        QCOMPARE(undefinedStyleClasses(text, project), undefined);
        // Built from the function's own result, so this also checks that the two calls chain. It
        // is reached only if the list above matched.
        QCOMPARE(styleClassWarning(undefinedStyleClasses(text, project)), warning);
    }

    // Names are held to stricter rules than values: no row accepts a text as a name and refuses it
    // as a value.
    void namesAndValuesTheRuntimeRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("nameAccepted");
        QTest::addColumn<bool>("valueAccepted");
        QTest::newRow("camelCase") << "borderColor" << true << true;
        // A leading "--" passes as a name with this prefix and lower-case letters after it;
        // "--my-var" and "--ostrel-c-Radius" below each break one of those conditions.
        QTest::newRow("kit property") << "--ostrel-c-radius-2" << true << true;
        QTest::newRow("dashed css") << "border-color" << false << true;
        QTest::newRow("capital first") << "Color" << false << true;
        QTest::newRow("foreign custom") << "--my-var" << false << true;
        QTest::newRow("upper in kit property") << "--ostrel-c-Radius" << false << true;
        QTest::newRow("semicolon") << "red; x" << false << false;
        QTest::newRow("brace") << "a{b" << false << false;
        // The refusal ignores case, and in the next row a blank before the parenthesis doesn't
        // hide the url either.
        QTest::newRow("import any case") << "@IMPORT x" << false << false;
        QTest::newRow("url with blank") << "URL (x)" << false << false;
        QTest::newRow("plain value") << "1px solid" << false << true;
    }
    void namesAndValuesTheRuntimeRefuses()
    {
        QFETCH(QString, text);
        QFETCH(bool, nameAccepted);
        QFETCH(bool, valueAccepted);
        // Both functions return a problem text, empty when the input is accepted. Only its
        // presence is checked, so the wording may change freely.
        QCOMPARE(stylePropertyNameProblem(text).isEmpty(), nameAccepted);
        QCOMPARE(styleValueProblem(text).isEmpty(), valueAccepted);
    }

    void flowKeysOfPipes()
    {
        QCOMPARE(flowStyleExtraKeys("particles"), (QStringList{"particleColor", "flowDensity", "flowGlow"}));
        QCOMPARE(flowStyleExtraKeys("arrows"), (QStringList{"flowColor", "arrowReverse"}));
        QCOMPARE(flowStyleExtraKeys("dots"), QStringList{"flowColor"});
        QCOMPARE(flowStyleExtraKeys(QString()), QStringList{"flowColor"});
        // Defaults differ in type: the density is a number, while the glow flag is the string
        // "true", not a bool.
        QCOMPARE(flowDefaultValue("flowDensity"), QVariant(1));
        QCOMPARE(flowDefaultValue("flowGlow"), QVariant(QStringLiteral("true")));
        QCOMPARE(flowDefaultValue("particleColor"), QVariant(QStringLiteral("#ffffff")));
        QCOMPARE(flowDefaultValue("flowSpeed"), QVariant(QStringLiteral("false")));
        // Checks the fifth and sixth keys by position, so a key inserted ahead of them fails here.
        QCOMPARE(pipeFallbackKeys(true).mid(4, 2), (QStringList{"showFlanges", "flangeSpacing"}));
        QCOMPARE(pipeFallbackDefaults().size(), 15);
    }

    void actionCatalogue()
    {
        const QStringList keys = actionTypeKeys();
        QCOMPARE(keys.size(), 22);
        QCOMPARE(actionTypeLabel(keys.first()), QStringLiteral("Navigate"));
        QCOMPARE(actionTypeLabel(keys.last()), QStringLiteral("Set session property"));
        // These six close the list: of 22 keys, "ackAllAlarms" sits at index 16 and
        // "setSessionProperty" at 21.
        QCOMPARE(keys.mid(keys.indexOf("ackAllAlarms"), 6),
                 (QStringList{"ackAllAlarms", "signIn", "ondiraSummarizeScreen", "ondiraAskScreen", "signOut", "setSessionProperty"}));
        QCOMPARE(actionTypeLabel("printToPdf"), QStringLiteral("Save screen as PDF"));
        QCOMPARE(actionTypeLabel("script"), QStringLiteral("Inline script (Python)"));
        // An unknown key comes back as its own label.
        QCOMPARE(actionTypeLabel("teleport"), QStringLiteral("teleport"));
        // Whole maps are compared, so a field added to a default action fails here even if it is
        // empty.
        QCOMPARE(defaultActionForType("sendMessage"),
                 (QVariantMap{{"type", "sendMessage"}, {"messageType", QString()}, {"scope", "page"}}));
        QCOMPARE(defaultActionForType("writeTag"),
                 (QVariantMap{{"type", "writeTag"}, {"tagPath", QString()}, {"writeValue", QString()}, {"releaseValue", QString()}}));
        QCOMPARE(defaultActionForType("signIn"), (QVariantMap{{"type", "signIn"}}));
        QVERIFY(hostActionNote("saveFile").endsWith(" Each Oculan view can turn this action off."));
        QVERIFY(hostActionNote("script").isEmpty());
    }

    void viewAndDockChoices()
    {
        // The nameless popup must land in neither list.
        const QVariantList screens{QVariantMap{{"name", "A"}, {"kind", "popup"}}, QVariantMap{{"name", "B"}, {"kind", "view"}},
                                   QVariantMap{{"name", ""}, {"kind", "popup"}}};
        const ViewChoices choices = popupViewChoices(screens, "Gone");
        QCOMPARE(choices.popupViews, QStringList{"A"});
        QCOMPARE(choices.otherViews, QStringList{"B"});
        // "Gone" matches no screen and counts as missing; an empty current view does not, since
        // nothing was chosen.
        QVERIFY(choices.missing);
        QVERIFY(!popupViewChoices(screens, QString()).missing);
        QVERIFY(!popupViewChoices(screens, "A").missing);

        const QVariantMap shown{{"view", "Nav"}};
        const QVariantList pages{QVariantMap{{"dockLeft", shown}, {"dockTop", QVariantMap{{"view", ""}}}},
                                 QVariantMap{{"dockLeft", shown}, {"dockRight", QVariantMap{{"view", "X"}, {"dockId", "tools"}}}}};
        // Both left docks lack a dockId and fall back to "left", listed once. The top dock has an
        // empty view and adds nothing; the right one gives its own id, "tools".
        QCOMPARE(dockIdChoices(pages, QString()), (QStringList{"left", "tools"}));
        // A current id that no page's dock provides is appended, so it stays among the choices.
        QCOMPARE(dockIdChoices(pages, "legacy"), (QStringList{"left", "tools", "legacy"}));
    }

    void saveFileRules()
    {
        const QVariantMap base{{"type", "saveFile"}, {"encoding", "base64"}, {"contentIsExpression", true}};
        // Clearing a field removes its key rather than storing an empty value; a false
        // contentIsExpression is dropped likewise.
        QVERIFY(!setSaveFileField(base, "encoding", QString()).contains("encoding"));
        QCOMPARE(setSaveFileField({}, "encoding", "base64").value("encoding"), QVariant("base64"));
        // The match is case-sensitive: "BASE64" removes the key just as empty text does.
        QVERIFY(!setSaveFileField(base, "encoding", "BASE64").contains("encoding"));
        QVERIFY(!setSaveFileField(base, "contentIsExpression", false).contains("contentIsExpression"));
        QCOMPARE(setSaveFileField({}, "mimeType", "  text/csv ").value("mimeType"), QVariant("text/csv"));
        QVERIFY(!setSaveFileField({{"mimeType", "x"}}, "mimeType", "  ").contains("mimeType"));
        // Content keeps its outer blanks, unlike mimeType, which is trimmed and dropped if nothing
        // remains.
        QCOMPARE(setSaveFileField(base, "content", " a ").value("content"), QVariant(" a "));
    }
};

TESSAN_TEST(TestInspectorRules)

} // namespace inspectorrules
#include "TestInspectorRules.moc"

// Reading, writing and removing values at key paths, and the text-to-value rules
// every commit shares.
#include "TessanTestRegistry.h"

#include "inspector/InspectorValues.h"
#include "inspector/KeyPaths.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <QTest>

namespace keypaths {

using namespace ostrel::tessan::inspector;

namespace {

// Text that fails to parse, or whose top level is not an object, yields an empty map instead of an
// error. A typo in a row's JSON therefore behaves like {} and shows up only as a failed or
// meaningless comparison.
QVariantMap json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap();
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data and runs it once per row.
// Because Q_OBJECT sits in a .cpp, the moc output has to be included after the class, or the
// meta-object code would be missing at link time.
class TestKeyPaths : public QObject
{
    Q_OBJECT
private slots:
    void setsValues_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("path");
        // Values are wrapped in QVariant in every row, since a bare literal would be stored as a
        // QString and not match this column's type.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("after");
        // Index 5 on a list of two fills indices 2, 3 and 4 first. The filler has to serialise as
        // "" and not as null for this row to pass.
        QTest::newRow("pads a list") << R"({"pens":[{"id":"a"},{"id":"b"}]})" << "pens.5.color" << QVariant("red")
                                     << R"({"pens":[{"id":"a"},{"id":"b"},"","","",{"color":"red"}]})";
        // A plain value in the way is replaced by a map, so "x" is lost. A list in the way is
        // kept, as the next row shows.
        QTest::newRow("text becomes a map") << R"({"a":"x"})" << "a.b" << QVariant(1) << R"({"a":{"b":1}})";
        QTest::newRow("name into a list") << R"({"items":[1]})" << "items.x.label" << QVariant(1) << R"({"items":[1]})";
        // A negative index does not count from the end; the write is dropped and the list stays as
        // it was.
        QTest::newRow("negative index") << R"({"items":[1]})" << "items.-1" << QVariant(1) << R"({"items":[1]})";
        QTest::newRow("element of a list") << R"({"items":[1,2]})" << "items.1" << QVariant(5) << R"({"items":[1,5]})";
        QTest::newRow("creates maps") << R"({})" << "meta.security.effect" << QVariant("hide")
                                      << R"({"meta":{"security":{"effect":"hide"}}})";
    }
    void setsValues()
    {
        QFETCH(QString, before);
        QFETCH(QString, path);
        QFETCH(QVariant, value);
        QFETCH(QString, after);
        QVariantMap map = json(before.toUtf8().constData());
        setValueAtPath(map, splitKeyPath(path), value);
        // Comparing compact JSON ignores which numeric type a QVariant holds: an int 1 that was
        // set and a 1 that was parsed both print as 1. Map keys are sorted, so their order in a
        // row doesn't matter.
        QCOMPARE(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromVariant(json(after.toUtf8().constData())).toJson(QJsonDocument::Compact));
    }

    void removesValuesAndEmptiedContainers_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("after");
        QTest::newRow("emptied map goes") << R"({"a":{"b":1},"c":2})" << "a.b" << R"({"c":2})";
        QTest::newRow("map keeps others") << R"({"meta":{"locked":true,"name":"n"}})" << "meta.locked" << R"({"meta":{"name":"n"}})";
        // Emptying cascades upwards: removing index 0 leaves an empty list, and then the key items
        // goes too.
        QTest::newRow("last element takes the list") << R"({"items":[1]})" << "items.0" << R"({})";
        QTest::newRow("member of a pen") << R"({"pens":[{"color":"red","id":"p"}]})" << "pens.0.color"
                                         << R"({"pens":[{"id":"p"}]})";
        // The cascade stops at list elements. The emptied map stays as {}, so the list keeps its
        // length and its indices.
        QTest::newRow("emptied element stays") << R"({"list":[1,{"x":1}]})" << "list.1.x" << R"({"list":[1,{}]})";
        QTest::newRow("into a plain element") << R"({"list":[1]})" << "list.0.x" << R"({"list":[1]})";
        QTest::newRow("index outside") << R"({"list":[1]})" << "list.3" << R"({"list":[1]})";
        // The value under a is removed although it has no member b, unlike a plain list element,
        // which is left alone.
        QTest::newRow("plain value on the way") << R"({"a":"x"})" << "a.b" << R"({})";
    }
    void removesValuesAndEmptiedContainers()
    {
        QFETCH(QString, before);
        QFETCH(QString, path);
        QFETCH(QString, after);
        QVariantMap map = json(before.toUtf8().constData());
        removeValueAtPath(map, splitKeyPath(path));
        QCOMPARE(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromVariant(json(after.toUtf8().constData())).toJson(QJsonDocument::Compact));
    }

    void readsValues()
    {
        const QVariantMap root = json(R"({"items":[{"label":"a"}],"n":3})");
        // An empty path means the root itself, while a path that leads nowhere gives an invalid
        // QVariant.
        QCOMPARE(valueAtPath(root, {}), QVariant(root));
        QCOMPARE(valueAtPath(root, splitKeyPath("items.0.label")).toString(), QStringLiteral("a"));
        QVERIFY(!valueAtPath(root, splitKeyPath("items.1")).isValid());
        QVERIFY(!valueAtPath(root, splitKeyPath("items.x")).isValid());
        QVERIFY(!valueAtPath(root, splitKeyPath("n.more")).isValid());
    }

    void infersTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("int") << "42" << QVariant(42);
        // A number without a fraction becomes an int however it is spelled, so 42.0 and 1e3 do not
        // stay doubles.
        QTest::newRow("whole double") << "42.0" << QVariant(42);
        QTest::newRow("exponent") << "1e3" << QVariant(1000);
        QTest::newRow("int32 max") << "2147483647" << QVariant(2147483647);
        // One past 2147483647 no longer fits an int, so larger whole numbers such as this remain
        // doubles instead of wrapping.
        QTest::newRow("beyond int32") << "3000000000" << QVariant(3000000000.0);
        QTest::newRow("fraction") << "1.5" << QVariant(1.5);
        // Quotes force text: they are stripped and the digits inside are not converted.
        QTest::newRow("quoted") << "\"42\"" << QVariant(QStringLiteral("42"));
        QTest::newRow("true") << "true" << QVariant(true);
        QTest::newRow("capital True") << "True" << QVariant(QStringLiteral("True"));
        // Qt's own number parsing accepts inf, but JSON has no infinity, so it has to stay text.
        QTest::newRow("inf") << "inf" << QVariant(QStringLiteral("inf"));
        QTest::newRow("hex") << "0x10" << QVariant(QStringLiteral("0x10"));
        QTest::newRow("group separator") << "1,000" << QVariant(QStringLiteral("1,000"));
        QTest::newRow("group separators") << "12,345,678" << QVariant(QStringLiteral("12,345,678"));
        QTest::newRow("empty") << "" << QVariant(QString());
    }
    void infersTypes()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, value);
        const QVariant inferred = inferTypedValue(text);
        // The type is checked separately because QVariant equality treats int 42 and double 42.0
        // as equal, which would let a wrong type pass.
        QCOMPARE(inferred.typeId(), value.typeId());
        QCOMPARE(inferred, value);
    }

    void comparesValues()
    {
        // An unset value counts as equal to empty text, but not to 0.
        QVERIFY(valuesEquivalent(QVariant(), QString()));
        QVERIFY(!valuesEquivalent(QVariant(), QStringLiteral("x")));
        QVERIFY(!valuesEquivalent(QVariant(), 0));
        QVERIFY(valuesEquivalent(QVariant(qlonglong(5)), 5));
        // Numbers match across numeric types, yet text never matches a number or bool that reads
        // the same here.
        QVERIFY(!valuesEquivalent(QStringLiteral("42"), 42));
        QVERIFY(!valuesEquivalent(QStringLiteral("true"), true));
        QVERIFY(valuesEquivalent(42, 42.0));
        QVERIFY(!jsonEqual(QVariantMap{{"a", "1"}}, QVariantMap{{"a", 1}}));
        QVERIFY(jsonEqual(QVariantMap{{"a", QVariantList{1, "x"}}}, QVariantMap{{"a", QVariantList{1.0, "x"}}}));
    }

    void checksLayouts()
    {
        const QVariantList layouts{QVariantMap{{"name", "Main"}}, QVariantMap{{"name", "Side"}}};
        // Names are trimmed and compared without regard to case, so " main " clashes with "Main";
        // the message quotes the trimmed input.
        QCOMPARE(validateLayoutField(layouts, 1, "name", " main "), QStringLiteral("Another layout is already named \"main\"."));
        QCOMPARE(validateLayoutField(layouts, 1, "name", "  "), QStringLiteral("A layout needs a name."));
        // The layout being edited, index 1, is left out of the duplicate check, so it can keep its
        // own name.
        QVERIFY(validateLayoutField(layouts, 1, "name", " Side ").isEmpty());
        for (const QVariant &bad : {QVariant(-0.5), QVariant("wide")})
            QCOMPARE(validateLayoutField(layouts, 0, "minWidth", bad), QStringLiteral("Minimum width must be 0 or more."));
        QVERIFY(validateLayoutField(layouts, 0, "minWidth", 0).isEmpty());
    }

    void namesProperties_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("camel") << "fontSize" << "Font Size";
        QTest::newRow("underscores") << "max_value" << "Max Value";
        // Every capital starts a new word, so acronyms are split into letters.
        QTest::newRow("capitals") << "URL" << "U R L";
        QTest::newRow("one letter") << "a" << "A";
        QTest::newRow("empty") << "" << "";
        // This key has a fixed name that overrides the word splitting, which would give "Label".
        QTest::newRow("label") << "label" << "Text";
        QTest::newRow("text") << "text" << "Text";
        QTest::newRow("fixed") << "scalePercent" << "Scale (% or ratio)";
    }
    void namesProperties()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QCOMPARE(propertyDisplayName(key), name);
    }

    void readsAndWritesColours()
    {
        // Alpha comes last here, whereas QColor's own parser reads eight digits as #AARRGGBB and
        // would take 0x11 as the alpha.
        const QColor read = colorFromText(QStringLiteral("#11223380"));
        QCOMPARE(read, QColor(0x11, 0x22, 0x33, 0x80));
        QVERIFY(colorFromText(QStringLiteral(" #ff0000 ")).isValid());
        QVERIFY(!colorFromText(QStringLiteral("#112233zz")).isValid());
        QCOMPARE(colorToText(QColor(255, 0, 0)), QStringLiteral("#ff0000"));
        QCOMPARE(colorToText(QColor(255, 0, 0, 128)), QStringLiteral("#ff000080"));
        // Fully transparent black is a valid colour and is written out; only an invalid QColor
        // gives empty text.
        QCOMPARE(colorToText(QColor(0, 0, 0, 0)), QStringLiteral("#00000000"));
        QVERIFY(colorToText(QColor()).isEmpty());
        // What is written is read back the same, alpha last.
        QCOMPARE(colorFromText(colorToText(QColor(1, 2, 3, 4))), QColor(1, 2, 3, 4));
    }

    void countsDecimals()
    {
        QCOMPARE(decimalsOf(2.5), 1);
        QCOMPARE(decimalsOf(0.125), 3);
        QCOMPARE(decimalsOf(3.0), 0);
        QCOMPARE(decimalsOf(1e-11), 0);
        // The sum is really 0.30000000000000004, so rounding noise must not count as decimals. For
        // the same reason 1e-11 gives 0.
        QCOMPARE(decimalsOf(0.1 + 0.2), 1);
        QCOMPARE(decimalsOf(std::nan("")), 0);
    }

    void findsFreePenIds()
    {
        const QVariantList pens{QVariantMap{{"id", "pen-1"}}, QVariantMap{{"id", "pen-3"}}};
        // pen-3 is taken after pen-2 was removed: the next free one follows.
        QCOMPARE(freePenId(pens), QStringLiteral("pen-4"));
        QCOMPARE(freePenId({}), QStringLiteral("pen-1"));
        // Both key and key_1 are taken, so the suffix moves on to 2.
        QCOMPARE(uniqueKey({{"key", 1}, {"key_1", 1}}, "key"), QStringLiteral("key_2"));
    }
};

TESSAN_TEST(TestKeyPaths)

} // namespace keypaths
#include "TestKeyPaths.moc"

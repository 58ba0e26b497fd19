// Palette templates as values: the gateway's list items and the project's
// library items read into entries, their order and search, their bounds, and
// the pictures drawn from their components.
#include "TessanTestRegistry.h"

#include "model/TemplateDocuments.h"
#include "templates/PaletteTemplateLibrary.h"
#include "templates/TemplatePlaceholders.h"
#include "templates/TemplateThumbnails.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QJsonArray>
#include <QTest>

namespace palettetemplates {

using namespace ostrel::tessan;
using namespace ostrel::tessan::palettetemplate;

// Checks the functions under the palette without opening a widget: JSON is read into entries,
// entries are sorted and filtered, and component arrays are measured and drawn. Most cases feed
// incomplete, odd or extreme input and pin down the fallback. The picture test switches the global
// theme and sets it back.
class TestPaletteTemplates : public QObject
{
    Q_OBJECT
private slots:
    void entriesFromTheirJson()
    {
        // With only an id given, the name falls back to the id, the kind to "component" and the
        // source to Shipped.
        const Entry bare = fromListJson({{"id", "t1"}});
        QCOMPARE(bare.name, QStringLiteral("t1"));
        QCOMPARE(bare.kind, QStringLiteral("component"));
        QCOMPARE(bare.source, Source::Shipped);
        QVERIFY(!bare.hasThumbnail);
        // The source is compared with case, so "Company" is not recognised and falls back to
        // Shipped.
        QCOMPARE(fromListJson({{"id", "t"}, {"source", "Company"}}).source, Source::Shipped);
        QCOMPARE(fromListJson({{"id", "t"}, {"source", "company"}, {"hasThumbnail", true}}).source, Source::Company);

        const QJsonArray bound{QJsonObject{{"type", "label"}, {"props", QJsonObject{{"tagPath", "{{Line}}/Speed"}}}}};
        // The kind "snapshot" is not a known one and becomes "component". The picture bytes are no
        // real PNG, so hasThumbnail does not depend on decoding them.
        const Entry item = fromLibraryItem({{"id", "l"}, {"name", "Line"}, {"kind", "snapshot"}, {"components", bound},
                                            {"thumbnailPng", QString::fromLatin1(QByteArray("png").toBase64())}});
        QCOMPARE(item.kind, QStringLiteral("component"));
        QCOMPARE(item.source, Source::Project);
        // The item has no placeholder list, so the names are collected from the components' tag
        // paths.
        QCOMPARE(item.placeholders, QStringList{"Line"});
        QVERIFY(item.hasThumbnail);
        // A list that is present but empty wins over that search, even though the components hold
        // {{Line}}.
        QVERIFY(fromLibraryItem({{"id", "l"}, {"name", "Line"}, {"placeholders", QJsonArray{}}, {"components", bound}})
                    .placeholders.isEmpty());
        QCOMPARE(fromLibraryItem({{"id", "v"}, {"name", "V"}, {"kind", "view"}}).kind, QStringLiteral("view"));
        // An item with an empty name is refused, which shows as an entry with an empty id.
        QVERIFY(fromLibraryItem({{"id", "l"}, {"name", ""}}).id.isEmpty());
        // A placeholder counts only at the very start of the text; what follows it is returned
        // unchanged, slash included.
        QCOMPARE(parsePlaceholder("x{{Line}}").name, QString());
        QCOMPARE(parsePlaceholder("{{Line}}/a/b").rest, QStringLiteral("/a/b"));
    }

    void orderSearchAndBounds()
    {
        Entry screen;
        screen.kind = "screen";
        // A category of blanks counts as none, and the default then depends on the kind.
        screen.category = "  ";
        QCOMPARE(displayCategory(screen), QStringLiteral("Screens"));
        Entry view;
        view.kind = "view";
        QCOMPARE(displayCategory(view), QStringLiteral("General"));

        Entry a = fromListJson({{"id", "a"}, {"name", "beta"}, {"category", "Pumps"}, {"source", "company"}});
        Entry b = fromListJson({{"id", "b"}, {"name", "Alpha"}, {"category", "pumps"}, {"source", "company"}});
        Entry shipped = fromListJson({{"id", "s"}, {"name", "Zed"}, {"category", "Zzz"}});
        // "Pumps" and "pumps" count as the same category, so the names decide, also without case:
        // Alpha before beta.
        QVERIFY(lessThan(b, a));
        QVERIFY(!lessThan(a, b));
        // The source ranks above the category: the shipped entry comes first in spite of its
        // "Zzz".
        QVERIFY(lessThan(shipped, b));

        Entry pump = fromListJson({{"id", "p"}, {"name", "Pump skid"}, {"description", "with a tank"}});
        QVERIFY(matchesFilter(pump, "  "));
        // Each word must occur somewhere, in any order and case: "tank" is in the description and
        // "pump" in the name.
        QVERIFY(matchesFilter(pump, "TANK pump"));
        // The kind is searched too, as neither the name nor the description contains this word.
        QVERIFY(matchesFilter(pump, "component"));
        QVERIFY(!matchesFilter(pump, "pump motor"));

        const QJsonArray one{QJsonObject{{"x", 10.4}, {"y", 20.6}, {"width", 100.5}, {"height", 50.4}}};
        // Values are rounded to the nearest whole number: 20.6 becomes 21 and 100.5 becomes 101.
        QCOMPARE(componentBounds(one), QRect(10, 21, 101, 50));
        QCOMPARE(componentBounds({}), QRect());
        // A corrupt template's wild numbers are held to a range rather than overflowing int.
        const QJsonArray wild{QJsonObject{{"x", 1e20}, {"y", -1e20}, {"width", 10}, {"height", 1e300}},
                              QJsonObject{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}};
        // The first component is held to x 1000000 and y -1000000. QRect's corners are inclusive,
        // so its right edge is 1000000 + 10 - 1 = 1000009, and the bottom 9 comes from the second
        // component.
        QCOMPARE(componentBounds(wild), QRect(QPoint(0, -1000000), QPoint(1000009, 9)));
        const QJsonObject moved = screenFromComponents("Wild", wild)["root"].toObject();
        // Everything is moved by the top left corner of the bounds, (0, -1000000): the first y
        // goes from -1000000 to 0 and the second from 0 to 1000000.
        QCOMPARE(moved["children"][0]["x"].toInt(), 1000000);
        QCOMPARE(moved["children"][0]["y"].toInt(), 0);
        QCOMPARE(moved["children"][1]["y"].toInt(), 1000000);
        QCOMPARE(moved["width"].toInt(), 1000010);
        QVERIFY(templateComponents({{"screens", QJsonArray{}}}).isEmpty());
    }

    void picturesAreDaylightWhateverTheTheme()
    {
        const QJsonArray parts{QJsonObject{{"type", "tank"}, {"x", 0}, {"y", 0}, {"width", 40}, {"height", 80}},
                               QJsonObject{{"type", "pipe"}, {"x", 40}, {"y", 30}, {"width", 60}, {"height", 10}}};
        const QImage empty = renderThumbnail({}, QSize(72, 42), 2);
        QCOMPARE(empty.size(), QSize(144, 84));
        QCOMPARE(empty.devicePixelRatio(), 2.0);
        QCOMPARE(qAlpha(empty.pixel(0, 0)), 0);
        // pixel() counts device pixels, so (72, 42) is the middle of the 144 by 84 image, which is
        // filled although the corner is transparent.
        QCOMPARE(QColor(empty.pixel(72, 42)), paletteColorCopy(OstrelTheme::Daylight, ColorToken::surface2));
        const QImage drawn = renderThumbnail(parts, QSize(96, 56), 2);
        // Compared with an empty picture of the same size, so that only the drawn components can
        // make the difference.
        QVERIFY(drawn != renderThumbnail({}, QSize(96, 56), 2));
        setTheme(OstrelTheme::Night);
        const QByteArray night = renderThumbnailPng(parts, QSize(96, 56), 2);
        // The theme is set back before the comparison, so a failure there does not leave Night on
        // for later tests.
        setTheme(OstrelTheme::Daylight);
        QCOMPARE(renderThumbnailPng(parts, QSize(96, 56), 2), night);
    }
};

TESSAN_TEST(TestPaletteTemplates)

} // namespace palettetemplates
#include "TestPaletteTemplates.moc"

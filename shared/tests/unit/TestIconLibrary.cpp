/*
 * Loads JSON icon indexes into IconLibrary and checks which entries, categories and search results
 * come out. Two tests write their own index.json into one shared temporary folder and load it by
 * path, so what they expect follows from the text just written. The last test reads the shared
 * instance instead and is skipped when the icon font has no family.
 */
#include "TestRegistry.h"

#include "ostrel/icons/IconLibrary.h"
#include "ostrel/icons/TessanIcons.h"

#include <QTemporaryDir>
#include <QTest>

namespace iconlibrary {

using namespace ostrel::tessan;

namespace {
// Truncates the same index.json on each call, so a path returned earlier leads to the newest
// content. The local QFile is closed when the function returns, which puts the bytes on disk
// before the caller loads them.
QString writeIndex(const QTemporaryDir &dir, const QByteArray &json)
{
    const QString path = dir.filePath(QStringLiteral("index.json"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(json);
    return path;
}

QStringList names(const QList<IconLibrary::Entry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.name;
    return out;
}
} // namespace

class TestIconLibrary : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void searchAndOrder()
    {
        // Deliberately unsorted, with one element that is no object and one object without a name.
        // The number is dropped, the nameless object is kept under an empty name: six elements
        // give five entries.
        const QString path = writeIndex(m_dir, R"([
            {"name": "arrow_back", "categories": ["Images"], "tags": ["arrow", "back", "left"]},
            {"name": "60fps", "categories": ["Images"], "tags": ["frames"]},
            {"name": "6_ft_apart", "categories": ["Social"], "tags": ["distance"]},
            {"name": "home", "categories": ["Maps"], "tags": ["house", "ARROWHEAD"]},
            42,
            {"categories": ["Social"]}
        ])");
        const IconLibrary lib = IconLibrary::load(path, QStringLiteral("Icons"));
        QVERIFY(lib.available);
        // The empty name sorts first, and 60fps comes before 6_ft_apart because '0' has a lower
        // character code than '_'.
        QCOMPARE(names(lib.entries), (QStringList{QString(), QStringLiteral("60fps"), QStringLiteral("6_ft_apart"),
                                                   QStringLiteral("arrow_back"), QStringLiteral("home")}));
        QCOMPARE(lib.categories, (QStringList{QStringLiteral("Images"), QStringLiteral("Maps"), QStringLiteral("Social")}));
        // A query of blanks alone counts as no query, so even the nameless entry is returned.
        QCOMPARE(lib.search(QStringLiteral("   "), QString()).size(), 5);
        QCOMPARE(names(lib.search(QStringLiteral("ARROW"), QString())), names(lib.search(QStringLiteral("arrow"), QString())));
        // home has no "arrow" in its name; it is found through its tag ARROWHEAD, so tags match by
        // part and without regard to case.
        QCOMPARE(names(lib.search(QStringLiteral("arrow"), QString())),
                 (QStringList{QStringLiteral("arrow_back"), QStringLiteral("home")}));
        QCOMPARE(names(lib.search(QStringLiteral("house"), QString())), QStringList{QStringLiteral("home")});
        // Unlike the query, the category must match in case.
        QVERIFY(lib.search(QString(), QStringLiteral("images")).isEmpty());
        QCOMPARE(names(lib.search(QString(), QStringLiteral("Images"))),
                 (QStringList{QStringLiteral("60fps"), QStringLiteral("arrow_back")}));
        // Query and category must both hold: "back" finds arrow_back, but that lies in Images.
        QCOMPARE(names(lib.search(QStringLiteral("back"), QStringLiteral("Maps"))), QStringList{});
    }

    void brokenIndexIsEmpty()
    {
        // Expected warnings are registered before the load that emits them, and a warning that
        // never comes fails the test. The pattern leaves the parser's reason open. The index here
        // is valid JSON, but an object where a list is needed.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[IconLibrary\\] Failed to parse material-symbols.json: ")));
        QTest::ignoreMessage(QtWarningMsg, "[IconLibrary] Icon library unavailable (fontFamily empty=0, entries=0)");
        const IconLibrary lib = IconLibrary::load(writeIndex(m_dir, R"({"name": "x"})"), QStringLiteral("Icons"));
        QVERIFY(!lib.available);
        QVERIFY(lib.entries.isEmpty());

        QTest::ignoreMessage(QtWarningMsg, "[IconLibrary] Failed to open material-symbols.json from qrc");
        QTest::ignoreMessage(QtWarningMsg, "[IconLibrary] Icon library unavailable (fontFamily empty=1, entries=0)");
        QVERIFY(!IconLibrary::load(m_dir.filePath(QStringLiteral("absent.json")), QString()).available);
    }

    void shippedIndexNamesFontGlyphs()
    {
        if (TessanIcons::family().isEmpty())
            QSKIP("icon font and index not fetched (./dev.sh env)");
        const IconLibrary &lib = IconLibrary::instance();
        QVERIFY(lib.available);
        QVERIFY(lib.entries.size() > 3000);
        // An exact count, so an index with a new category needs this number changed, while the
        // entries may grow freely.
        QCOMPARE(lib.categories.size(), 17);
        QVERIFY(lib.categories.contains(QStringLiteral("Audio&Video")));
        QVERIFY(lib.categories.contains(QStringLiteral("UI actions")));
        QVERIFY(!lib.search(QStringLiteral("settings"), QString()).isEmpty());
    }
};

UIKIT_TEST(TestIconLibrary)

} // namespace iconlibrary
#include "TestIconLibrary.moc"

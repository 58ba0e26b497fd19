// Views a screen import adds get names the gateway can store beside the project's own.
#include "TessanTestRegistry.h"

#include "app/ScreenImportApply.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace screenimportnames {

using namespace ostrel::tessan;

namespace {

QJsonObject view(const QString &name)
{
    return QJsonObject{{"name", name}, {"root", QJsonObject{{"id", "root-" + name}, {"type", "coordinate"}, {"children", QJsonArray{}}}}};
}

QStringList names(const QJsonArray &screens)
{
    QStringList out;
    for (const QJsonValue &screen : screens)
        out << screen.toObject().value("name").toString();
    return out;
}

} // namespace

class TestScreenImportNames : public QObject
{
    Q_OBJECT
private slots:
    // The gateway keeps views whose names differ only in case as one file and refuses to save
    // both: such a view comes in renamed, as one whose name is taken exactly does.
    void aNameTakenInAnotherCaseIsRenamed_data()
    {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("renamed");
        QTest::addColumn<int>("overwritten");
        QTest::newRow("other case") << QStringList{"main"} << int(CollisionChoice::Rename)
                                    << QStringList{"Main", "Pumps", "main_2"} << 0 << 1 << 0;
        QTest::newRow("numbered name taken in another case")
            << QStringList{"MAIN", "main"} << int(CollisionChoice::Rename)
            << QStringList{"Main", "Pumps", "MAIN_2", "main_3"} << 0 << 2 << 0;
        QTest::newRow("two of the file in different cases") << QStringList{"Tank", "TANK"} << int(CollisionChoice::Rename)
                                                            << QStringList{"Main", "Pumps", "Tank", "TANK_2"} << 1 << 1 << 0;
        QTest::newRow("overwrite keeps the exact name, another case is renamed")
            << QStringList{"Main", "main"} << int(CollisionChoice::Overwrite) << QStringList{"Main", "Pumps", "main_2"} << 0
            << 1 << 1;
        QTest::newRow("dotted capital I folds to i") << QStringList{"MAİN"} << int(CollisionChoice::Rename)
                                                     << QStringList{"Main", "Pumps", "MAİN_2"} << 0 << 1 << 0;
        QTest::newRow("a letter the gateway keeps apart") << QStringList{"Pumpſ"} << int(CollisionChoice::Rename)
                                                          << QStringList{"Main", "Pumps", "Pumpſ"} << 1 << 0 << 0;
        QTest::newRow("a name free in every case is kept") << QStringList{"Boilers"} << int(CollisionChoice::Rename)
                                                           << QStringList{"Main", "Pumps", "Boilers"} << 1 << 0 << 0;
    }
    void aNameTakenInAnotherCaseIsRenamed()
    {
        QFETCH(QStringList, file);
        QFETCH(int, choice);
        const QJsonArray before{view("Main"), view("Pumps")};
        QJsonArray entries;
        for (const QString &name : file)
            entries.append(view(name));
        ScreenImportCounts counts;
        const QJsonArray after = applyScreenImport(before, planScreenImport(entries, names(before), CollisionChoice(choice)),
                                                   QStringLiteral("2026-12-31T00:00:00Z"), counts);
        QTEST(names(after), "after");
        QTEST(counts.added, "added");
        QTEST(counts.renamed, "renamed");
        QTEST(counts.overwritten, "overwritten");
    }
};

TESSAN_TEST(TestScreenImportNames)

} // namespace screenimportnames
#include "TestScreenImportNames.moc"

// Views a screen import adds get names the gateway can store beside the project's own.
#include "TessanTestRegistry.h"

#include "app/ScreenImportApply.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTest>

namespace screenimportnames {

using namespace ostrel::tessan;

namespace {

// An empty view whose root id is made from its name, so views of different names also differ in
// content.
QJsonObject view(const QString &name)
{
    return QJsonObject{{"name", name}, {"root", QJsonObject{{"id", "root-" + name}, {"type", "coordinate"}, {"children", QJsonArray{}}}}};
}

// A view whose root shows each of `shown` in an embed.
QJsonObject showing(const QString &name, const QStringList &shown)
{
    QJsonArray children;
    for (const QString &inner : shown)
        children.append(QJsonObject{{"id", name + "-" + inner}, {"type", "embedded-view"}, {"props", QJsonObject{{"viewName", inner}}}});
    QJsonObject screen = view(name);
    // value() hands out a copy, so the changed root has to be put back into the screen; without
    // the second insert the children would be lost.
    QJsonObject root = screen.value("root").toObject();
    root.insert("children", children);
    screen.insert("root", root);
    return screen;
}

// The views each view shows, by view name.
QMap<QString, QStringList> shownBy(const QJsonArray &screens)
{
    // The map is sorted by name, so comparing two of them ignores the order of the screens. Of two
    // screens with the same name only the last would be kept.
    QMap<QString, QStringList> out;
    for (const QJsonValue &screen : screens) {
        QStringList shown;
        for (const QJsonValue &child : screen.toObject().value("root").toObject().value("children").toArray())
            shown << child.toObject().value("props").toObject().value("viewName").toString();
        out.insert(screen.toObject().value("name").toString(), shown);
    }
    return out;
}

// Keeps the order of the array, so the tests also check where an imported view lands.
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
        // Every row imports into a project that holds "Main" and "Pumps". The three counts add up
        // to the number of views in the file, as each view is counted once.
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("renamed");
        QTest::addColumn<int>("overwritten");
        // "main" clashes with "Main" by case alone. The new name keeps the file's spelling and
        // takes the number 2.
        QTest::newRow("other case") << QStringList{"main"} << int(CollisionChoice::Rename)
                                    << QStringList{"Main", "Pumps", "main_2"} << 0 << 1 << 0;
        // "MAIN" becomes "MAIN_2". For "main", "main_2" is then taken in another case, so the
        // number goes on to 3.
        QTest::newRow("numbered name taken in another case")
            << QStringList{"MAIN", "main"} << int(CollisionChoice::Rename)
            << QStringList{"Main", "Pumps", "MAIN_2", "main_3"} << 0 << 2 << 0;
        // Views placed earlier in the same import count as taken: "Tank" is free and added, and
        // "TANK" then clashes with it.
        QTest::newRow("two of the file in different cases") << QStringList{"Tank", "TANK"} << int(CollisionChoice::Rename)
                                                            << QStringList{"Main", "Pumps", "Tank", "TANK_2"} << 1 << 1 << 0;
        // Overwriting needs the exact name. "main" differs from "Main" in case, so it comes in
        // beside it as "main_2" and does not replace it.
        QTest::newRow("overwrite keeps the exact name, another case is renamed")
            << QStringList{"Main", "main"} << int(CollisionChoice::Overwrite) << QStringList{"Main", "Pumps", "main_2"} << 0
            << 1 << 1;
        // The dotted İ counts as i in the comparison, which makes the name equal to "main". The
        // stored name keeps the letter as the file wrote it.
        QTest::newRow("dotted capital I folds to i") << QStringList{"MAİN"} << int(CollisionChoice::Rename)
                                                     << QStringList{"Main", "Pumps", "MAİN_2"} << 0 << 1 << 0;
        // Unicode case folding would turn ſ into s and make this a clash with "Pumps". The
        // comparison must not go that far, so the view is added under its own name.
        QTest::newRow("a letter the gateway keeps apart") << QStringList{"Pumpſ"} << int(CollisionChoice::Rename)
                                                          << QStringList{"Main", "Pumps", "Pumpſ"} << 1 << 0 << 0;
        // Guards the way a numbered name is put together. Filling "%1_%2" by one arg() after
        // another would insert "TANK%2" first and then replace the %2 inside it as well, giving
        // "TANK2_2" where "TANK%2_2" is expected.
        QTest::newRow("a name holding %1 or %2 keeps them")
            << QStringList{"Tank%2", "TANK%2", "Pumps%1", "pumps%1"} << int(CollisionChoice::Rename)
            << QStringList{"Main", "Pumps", "Tank%2", "TANK%2_2", "Pumps%1", "pumps%1_2"} << 2 << 2 << 0;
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
        // The names the project holds go to the planning step, which decides on clashes; the apply
        // step then works from the plan and the screens themselves.
        const QJsonArray after = applyScreenImport(before, planScreenImport(entries, names(before), CollisionChoice(choice)),
                                                   QStringLiteral("2026-12-31T00:00:00Z"), counts);
        // Compared in order: existing views keep their places and what the import brings follows
        // in the order of the file.
        QTEST(names(after), "after");
        QTEST(counts.added, "added");
        QTEST(counts.renamed, "renamed");
        QTEST(counts.overwritten, "overwritten");
    }

    // A view of the file in a folder the project holds in another case goes into it as held: the
    // gateway refuses "area/Pump" beside "Area/Tank".
    void aFolderHeldInAnotherCaseIsTaken()
    {
        const QJsonArray before{view("Main"), view("Area/Tank")};
        ScreenImportCounts counts;
        const QJsonArray after =
            applyScreenImport(before, planScreenImport({view("area/Pump"), view("AREA/Tank")}, names(before), CollisionChoice::Rename),
                              QStringLiteral("2026-12-31T00:00:00Z"), counts);
        // "area/Pump" takes the folder's held spelling and needs no number. "AREA/Tank" becomes
        // "Area/Tank" the same way, which is taken, so it gets a number too.
        QCOMPARE(names(after), (QStringList{"Main", "Area/Tank", "Area/Pump", "Area/Tank_2"}));
        // A change of the folder's case alone counts as a rename, so both views are counted.
        QCOMPARE(counts.renamed, 2);
    }

    // A name the project only inherits can be overwritten: the own copy takes the inherited view's
    // place. When that copy would clash in stored form with a view of the project's own (the
    // gateway refuses the save), the view comes in renamed instead, as one added does.
    void anOverwriteOntoAnInheritedNameIsStorableBesideTheOwnViews_data()
    {
        // "own" and "inherited" are the names the project sees before the import, and "written" is
        // the one name the import ends up storing.
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("inherited");
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("renamed");
        QTest::addColumn<int>("overwritten");
        QTest::addColumn<QString>("written");
        // The own list grows by one view, yet it counts as overwritten and not as added, because
        // the name was already visible through inheritance.
        QTest::newRow("inherited only, free in every case")
            << QStringList{"Main", "Pumps"} << QStringList{"Boilers"} << QStringList{"Boilers"}
            << QStringList{"Main", "Pumps", "Boilers"} << 0 << 1 << "Boilers";
        // The own "Main" is the one replaced, so the list keeps its length and order.
        QTest::newRow("own and inherited alike") << QStringList{"Main", "Pumps"} << QStringList{"Main"} << QStringList{"Main"}
                                                 << QStringList{"Main", "Pumps"} << 0 << 1 << "Main";
        // The exact match is the inherited "Main", but a stored copy would sit beside the own
        // "main". It therefore gets a number although the choice was to overwrite.
        QTest::newRow("an own view in another case")
            << QStringList{"main", "Pumps"} << QStringList{"Main"} << QStringList{"Main"}
            << QStringList{"main", "Pumps", "Main_2"} << 1 << 0 << "Main_2";
        // "Main_2" is inherited, so it is not free for a renamed view either, and the number moves
        // on to 3.
        QTest::newRow("the next names inherited too")
            << QStringList{"main", "Pumps"} << QStringList{"Main", "Main_2"} << QStringList{"Main"}
            << QStringList{"main", "Pumps", "Main_3"} << 1 << 0 << "Main_3";
        // The clash is in the folder, not in the view's name. Taking the own spelling "area"
        // settles it, so no number is added, but it still counts as renamed.
        QTest::newRow("an own folder in another case")
            << QStringList{"Main", "area/Pump"} << QStringList{"Area/Main"} << QStringList{"Area/Main"}
            << QStringList{"Main", "area/Pump", "area/Main"} << 1 << 0 << "area/Main";
    }
    void anOverwriteOntoAnInheritedNameIsStorableBesideTheOwnViews()
    {
        QFETCH(QStringList, own);
        QFETCH(QStringList, inherited);
        QFETCH(QStringList, file);
        QJsonArray before;
        for (const QString &name : own)
            before.append(view(name));
        QJsonArray entries;
        for (const QString &name : file)
            entries.append(view(name));
        ScreenImportCounts counts;
        // The plan is given own and inherited names together, so an inherited name can be a target
        // for overwriting. The separate set tells the apply step which of them are inherited.
        const QJsonArray after =
            applyScreenImport(before, planScreenImport(entries, own + inherited, CollisionChoice::Overwrite),
                              QStringLiteral("2026-12-31T00:00:00Z"), counts, QSet<QString>(inherited.cbegin(), inherited.cend()));
        QTEST(names(after), "after");
        // Each row's file names a view the project already sees, so it is either overwritten or
        // renamed, never added.
        QCOMPARE(counts.added, 0);
        QTEST(counts.renamed, "renamed");
        QTEST(counts.overwritten, "overwritten");
        QFETCH(QString, written);
        // Both report the name the view was stored under, which differs from the file's name once
        // it was renamed.
        QCOMPARE(counts.written, QStringList{written});
        QCOMPARE(counts.lastImported, written);
    }

    // An embed among the file's own views follows a view of the file that came in renamed; an
    // embed of the project's own view, and the project's views, stay as they were.
    void embedsFollowARenamedView_data()
    {
        using Shown = QMap<QString, QStringList>;
        QTest::addColumn<QJsonArray>("file");
        QTest::addColumn<int>("choice");
        QTest::addColumn<Shown>("after");
        // Overview shows one view of the file ("main"), two that only the project has and one that
        // exists nowhere. Only the first may change, and its match is by exact case: "Main" stays.
        const QJsonArray overviewOfMain{view("main"), showing("Overview", {"main", "Main", "Pumps", "Gone"})};
        QTest::newRow("renamed for its case") << overviewOfMain << int(CollisionChoice::Rename)
                                              << Shown{{"Main", {}}, {"Pumps", {"main"}}, {"main_2", {}},
                                                       {"Overview", {"main_2", "Main", "Pumps", "Gone"}}};
        // The overwritten "Main" keeps its name, so embeds of it stay, while its own embed of
        // "main" moves to "main_2" like the one in Overview.
        QTest::newRow("renamed beside an overwrite")
            << QJsonArray{showing("Main", {"main"}), view("main"), showing("Overview", {"main", "Main"})}
            << int(CollisionChoice::Overwrite)
            << Shown{{"Main", {"main_2"}}, {"Pumps", {"main"}}, {"main_2", {}}, {"Overview", {"main_2", "Main"}}};
        // In the file, Overview means the file's "Main" and not the project's, so it follows that
        // view to "Main_2".
        QTest::newRow("renamed for an exact name") << QJsonArray{view("Main"), showing("Overview", {"Main"})}
                                                   << int(CollisionChoice::Rename)
                                                   << Shown{{"Main", {}}, {"Pumps", {"main"}}, {"Main_2", {}}, {"Overview", {"Main_2"}}};
        // "Main" becomes "Main_2", which the file's own "Main_2" then cannot have: each embed moves once.
        QTest::newRow("a new name that is another's old one")
            << QJsonArray{view("Main"), view("Main_2"), showing("Overview", {"Main", "Main_2"})} << int(CollisionChoice::Rename)
            << Shown{{"Main", {}}, {"Pumps", {"main"}}, {"Main_2", {}}, {"Main_2_2", {}}, {"Overview", {"Main_2", "Main_2_2"}}};
        // The second "Tank" is stored as "Tank_2". Which of the two the embed meant cannot be told
        // from the name, so it keeps pointing at "Tank".
        QTest::newRow("a name the file gives twice is left") << QJsonArray{view("Tank"), view("Tank"), showing("Overview", {"Tank"})}
                                                             << int(CollisionChoice::Rename)
                                                             << Shown{{"Main", {}}, {"Pumps", {"main"}}, {"Tank", {}},
                                                                      {"Tank_2", {}}, {"Overview", {"Tank"}}};
    }
    void embedsFollowARenamedView()
    {
        QFETCH(QJsonArray, file);
        QFETCH(int, choice);
        // The project's Pumps shows "main", a name that also occurs in some of the files.
        // Following a rename there would alter a view the import was not asked to touch.
        const QJsonArray before{view("Main"), showing("Pumps", {"main"})};
        ScreenImportCounts counts;
        const QJsonArray after = applyScreenImport(before, planScreenImport(file, names(before), CollisionChoice(choice)),
                                                   QStringLiteral("2026-12-31T00:00:00Z"), counts);
        // Each name must move at most once: replacing one after another would carry "Main" to
        // "Main_2" and on to "Main_2_2".
        QTEST(shownBy(after), "after");
        // Compares the whole Pumps view, so a change to any other key of it would show as well.
        QCOMPARE(after.at(1), before.at(1));
    }
};

TESSAN_TEST(TestScreenImportNames)

} // namespace screenimportnames
#include "TestScreenImportNames.moc"

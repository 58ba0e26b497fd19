/*
 * Runs the component tree helpers on small QVariantMap trees and compares the names, ids and
 * children that come back. The naming calls share one set of used names: each call reads it to
 * find a free name and leaves the names it gives in it, so the order of calls decides the numbers.
 * Trees are built by one helper and read back by another, which keeps the checks on plain string
 * lists. Lookup, removal and fresh ids are tested on a tree where one id occurs twice.
 */
#include "TessanTestRegistry.h"

#include "model/ComponentTree.h"

#include <QRegularExpression>
#include <QTest>

namespace componenttree {

using namespace ostrel::tessan;

namespace {

// Builds a component map and leaves out the keys that have nothing to hold: no props without a
// name, no children key for an empty list. Tests that check for a missing key rely on this.
QVariantMap named(const QString &id, const QString &type, const QString &name, const QVariantList &children = {})
{
    QVariantMap c{{QStringLiteral("id"), id}, {QStringLiteral("type"), type}};
    // A null name means no props; an empty but non-null string would still get props.meta.name.
    // Pass QString() for a component without a name.
    if (!name.isNull())
        c.insert(QStringLiteral("props"), QVariantMap{{QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), name}}}});
    if (!children.isEmpty())
        c.insert(QStringLiteral("children"), children);
    return c;
}

// Reads the direct children in list order, not deeper levels. A map without children gives an
// empty list.
QStringList childNames(const QVariantMap &root)
{
    QStringList out;
    for (const QVariant &child : root.value(QStringLiteral("children")).toList())
        out << componentName(child.toMap());
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. As Q_OBJECT stands in a .cpp, the matching .moc must be included after the class.
class TestComponentTree : public QObject
{
    Q_OBJECT
private slots:
    // The type is trimmed and split at dashes, each part gets a capital, and empty parts drop out,
    // so "a--b" gives "AB". When no part is left, as with "---", the name falls back to
    // "Component".
    void namesFromTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("two parts") << "flex-column" << "FlexColumn";
        QTest::newRow("padded") << " flex-row " << "FlexRow";
        QTest::newRow("double dash") << "a--b" << "AB";
        QTest::newRow("single") << "label" << "Label";
        QTest::newRow("empty") << "" << "Component";
        QTest::newRow("only dashes") << "---" << "Component";
    }
    void namesFromTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QCOMPARE(componentNameForType(type), name);
    }

    void uniqueNamesCountFromTheBase()
    {
        // "Tank" and "Tank_1" are taken, so 2 is the first free number. QSet compares with case,
        // so "tank" is an entry of its own.
        QSet<QString> names{QStringLiteral("Tank"), QStringLiteral("Tank_1"), QStringLiteral("tank")};
        QVariantMap first = named(QStringLiteral("a"), QStringLiteral("tank"), QStringLiteral("Tank"));
        QVariantMap second = first;
        QVERIFY(ensureUniqueComponentNames(first, names));
        // The first call has put "Tank_2" into the set, which is why the identical second
        // component gets 3.
        QVERIFY(ensureUniqueComponentNames(second, names));
        QCOMPARE(componentName(first), QStringLiteral("Tank_2"));
        QCOMPARE(componentName(second), QStringLiteral("Tank_3"));

        // With no name stored, the base comes from the type: "gauge" gives "Gauge", which is free
        // and needs no number. The copy then starts at 1.
        QVariantMap gauge = named(QStringLiteral("g"), QStringLiteral("gauge"), QString());
        QVariantMap gauge2 = gauge;
        ensureUniqueComponentNames(gauge, names);
        ensureUniqueComponentNames(gauge2, names);
        QCOMPARE(componentName(gauge), QStringLiteral("Gauge"));
        QCOMPARE(componentName(gauge2), QStringLiteral("Gauge_1"));

        // The usual screen root has no name of its own; its children still get theirs.
        QVariantMap root{{QStringLiteral("type"), QStringLiteral("coordinate")},
                         {QStringLiteral("children"), QVariantList{named(QStringLiteral("x"), QStringLiteral("gauge"), QString())}}};
        // The result is true although the root itself stays as it was: a change in a child is
        // enough. "Gauge" and "Gauge_1" are in the set from the calls above, so the child becomes
        // "Gauge_2".
        QVERIFY(ensureUniqueComponentNames(root, names));
        QVERIFY(!root.contains(QStringLiteral("props")));
        QCOMPARE(childNames(root), QStringList{QStringLiteral("Gauge_2")});

        // Neither a type nor a name is given here, so the fallback "Component" is used, and it is
        // still free.
        QVariantMap untyped{{QStringLiteral("props"), QVariantMap{{QStringLiteral("meta"), QVariantMap()}}}};
        ensureUniqueComponentNames(untyped, names);
        QCOMPARE(componentName(untyped), QStringLiteral("Component"));

        // A name holding a placeholder is taken as it stands, not filled in by the number.
        names += {QStringLiteral("Tank%1"), QStringLiteral("Valve %2")};
        QVariantMap marked = named(QStringLiteral("t"), QStringLiteral("tank"), QStringLiteral("Tank%1"));
        QVariantMap spaced = named(QStringLiteral("v"), QStringLiteral("valve"), QStringLiteral("Valve %2"));
        ensureUniqueComponentNames(marked, names);
        ensureUniqueComponentNames(spaced, names);
        // arg() fills the lowest marker left, so a chain of calls can reach %2 as well as %1. Both
        // markers must come through whole, with the number added at the end.
        QCOMPARE(componentName(marked), QStringLiteral("Tank%1_1"));
        QCOMPARE(componentName(spaced), QStringLiteral("Valve %2_1"));
    }

    // Many copies of one name take the free numbers in order, gaps first, whether they come in one
    // tree or in calls that share the set; the search goes on from the last number given, past
    // one taken meanwhile ahead of it.
    void copiesOfOneNameTakeTheFreeNumbersInOrder()
    {
        const QSet<QString> taken{QStringLiteral("Pump"), QStringLiteral("Pump_2")};
        QVariantList children;
        for (const char *name : {"Pump", "Pump", "Pump_2", "Pump", "Valve", "Pump_5", "Pump"})
            children << named(QString::fromLatin1(name), QStringLiteral("pump"), QString::fromLatin1(name));
        // Traced from the set: Pump takes 1, the next skips the taken 2 and takes 3, and Pump_2 is
        // itself taken and becomes Pump_2_1. Pump then takes 4, Valve and Pump_5 are free and
        // stay, and the last Pump finds 5 gone and takes 6.
        const QStringList expected{QStringLiteral("Pump_1"), QStringLiteral("Pump_3"), QStringLiteral("Pump_2_1"),
                                   QStringLiteral("Pump_4"), QStringLiteral("Valve"),  QStringLiteral("Pump_5"),
                                   QStringLiteral("Pump_6")};

        QSet<QString> names = taken;
        QVariantMap block{{QStringLiteral("type"), QStringLiteral("coordinate")}, {QStringLiteral("children"), children}};
        QVERIFY(ensureUniqueComponentNames(block, names));
        QCOMPARE(childNames(block), expected);

        // Start again from the original set. The call above left its names in the other one, and
        // with those the first Pump would get 7.
        names = taken;
        // The hash must outlive the loop, as it carries the search position from call to call. The
        // set still decides whether a number is free, which is how Pump_5, taken between two Pump
        // calls, is passed over.
        QHash<QString, int> nextSuffix;
        QStringList oneByOne;
        for (const QVariant &child : std::as_const(children)) {
            QVariantMap copy = child.toMap();
            ensureUniqueComponentNames(copy, names, &nextSuffix);
            oneByOne << componentName(copy);
        }
        QCOMPARE(oneByOne, expected);
    }

    void duplicatedContainerRenamesEveryChild()
    {
        QVariantMap root = named(QStringLiteral("r"), QStringLiteral("coordinate"), QString(),
                                 {named(QStringLiteral("1"), QStringLiteral("pump"), QStringLiteral("Pump")),
                                  named(QStringLiteral("2"), QStringLiteral("pump"), QStringLiteral("Pump_1"))});
        root.remove(QStringLiteral("props"));
        // The names to avoid come from the tree itself, siblings included. Pump can't become
        // Pump_1, which its sibling holds, so it gets 2; Pump_1 is used as a whole base and
        // becomes Pump_1_1.
        QVERIFY(makeChildNamesUnique(root));
        QCOMPARE(childNames(root), (QStringList{QStringLiteral("Pump_2"), QStringLiteral("Pump_1_1")}));

        QSet<QString> collected;
        // The last argument gives ids to leave out: child 1, now Pump_2, is skipped, and the
        // nameless root adds nothing.
        collectComponentNames(root, collected, {QStringLiteral("1")});
        QCOMPARE(collected, QSet<QString>{QStringLiteral("Pump_1_1")});
    }

    void idsLookupAndRemoval()
    {
        const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVariantMap leaf = named(QStringLiteral("dup"), QStringLiteral("label"), QStringLiteral("A"));
        // The same leaf stands inside the box and beside it, so the id "dup" occurs twice and the
        // search order shows.
        QVariantMap tree = named(QStringLiteral("root"), QStringLiteral("coordinate"), QString(),
                                 {named(QStringLiteral("box"), QStringLiteral("flex-row"), QStringLiteral("Box"), {leaf}), leaf});
        QCOMPARE(findComponentById(tree, QStringLiteral("root")).value(QStringLiteral("id")).toString(), QStringLiteral("root"));
        QVERIFY(findComponentById(tree, QStringLiteral("nope")).isEmpty());

        QVariantMap removed = tree;
        // The root can't be removed from its own tree; the call returns false and leaves the map
        // unchanged.
        QVERIFY(!removeComponentById(removed, QStringLiteral("root")));
        QCOMPARE(removed, tree);
        QVERIFY(removeComponentById(removed, QStringLiteral("dup"))); // first in depth-first order: inside the box
        QCOMPARE(findComponentById(removed, QStringLiteral("box")).value(QStringLiteral("children")).toList().size(), 0);
        // One call removes one match: the box and the outer leaf are both still there.
        QCOMPARE(removed.value(QStringLiteral("children")).toList().size(), 2);

        QVariantMap a = tree, b = tree;
        assignFreshIds(a);
        assignFreshIds(b);
        QVERIFY(uuid.match(a.value(QStringLiteral("id")).toString()).hasMatch());
        const QVariantMap boxA = a.value(QStringLiteral("children")).toList().at(0).toMap();
        const QVariantMap boxB = b.value(QStringLiteral("children")).toList().at(0).toMap();
        // Two copies of one tree must not end up with the same ids, or they could not be told
        // apart in one screen.
        QVERIFY(boxA.value(QStringLiteral("id")) != boxB.value(QStringLiteral("id")));
        // The new ids reach the grandchildren too, not just the first level.
        QVERIFY(boxA.value(QStringLiteral("children")).toList().at(0).toMap().value(QStringLiteral("id")).toString() != QLatin1String("dup"));
        QVariantMap single = leaf;
        assignFreshIds(single);
        // Walking a leaf must not leave an empty children key behind.
        QVERIFY(!single.contains(QStringLiteral("children")));
    }
};

TESSAN_TEST(TestComponentTree)

} // namespace componenttree
#include "TestComponentTree.moc"

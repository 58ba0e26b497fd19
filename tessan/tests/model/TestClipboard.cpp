/*
 * Tests copying, pasting, library inserts and view duplication against an in-memory project, and
 * the reading of pasted JSON on a worker. The clipboard tests fill a FakeCanvasDocument, let a
 * TessanClipboardManager edit it through the document interface, and then check the stored model,
 * the number of saves and the signals sent. The two reader tests hold the thread pool first, queue
 * several texts, release the pool and compare the order in which results arrive. The free spot
 * search is checked from a table of rows. Documents, managers and readers are local to each test,
 * so no test depends on what another left behind.
 */
#include "TessanTestRegistry.h"
#include "HeldThreadPool.h"
#include "model/FakeCanvasDocument.h"

#include "model/ComponentJsonReader.h"
#include "model/ComponentTree.h"
#include "model/TessanClipboardManager.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <functional>

namespace clipboard {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Builds a component of type "motor" whose name lies in props.meta, beside the optional group id.
// Callers with another name, such as "Pump", still get that type; the tests tell parts apart by id
// and name.
QVariantMap part(const QString &id, const QString &name, int x, int y, int w, int h, const QString &group = {})
{
    QVariantMap meta{{QStringLiteral("name"), name}};
    // An ungrouped part has no groupId key at all, rather than an empty one.
    if (!group.isEmpty())
        meta.insert(QStringLiteral("groupId"), group);
    return {{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("motor")},
            {QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("width"), w}, {QStringLiteral("height"), h},
            {QStringLiteral("props"), QVariantMap{{QStringLiteral("meta"), meta}}}};
}

// Builds a view with its components under root.children. The default type is "coordinate";
// libraryInsert passes "flex-column" to get a view where positions are left as they are.
QVariantMap screen(const QString &name, const QVariantList &children, const QString &type = QStringLiteral("coordinate"),
                   int width = 1280, int height = 800)
{
    QVariantMap root{{QStringLiteral("id"), QStringLiteral("root-") + name}, {QStringLiteral("type"), type},
                     {QStringLiteral("children"), children}};
    // A width of 0 leaves the key out, which is how a view without a stored width is made. The
    // height is written in any case.
    if (width > 0)
        root.insert(QStringLiteral("width"), width);
    root.insert(QStringLiteral("height"), height);
    return {{QStringLiteral("name"), name}, {QStringLiteral("route"), QStringLiteral("/") + name},
            {QStringLiteral("root"), root}};
}

// A missing x or y reads as 0, so a component without coordinates gives (0, 0) and not a failure.
QPoint position(const QVariant &component)
{
    const QVariantMap c = component.toMap();
    return {c.value(QStringLiteral("x")).toInt(), c.value(QStringLiteral("y")).toInt()};
}

} // namespace

// Qt Test runs the private slots one by one; freeSpots runs once for each row that freeSpots_data
// adds.
class TestClipboard : public QObject
{
    Q_OBJECT
private slots:
    // Follows one component with a child through copy, two pastes, a JSON paste and a refused
    // edit. The counts add up from step to step, so a step put in between changes the numbers
    // expected after it.
    void copyAndPaste()
    {
        FakeCanvasDocument doc;
        QVariantMap motor = part(QStringLiteral("m1"), QStringLiteral("Motor"), 100, 40, 50, 50);
        // A screenName on the source is extra data that a pasted copy must not carry along; it is
        // checked below.
        motor.insert(QStringLiteral("screenName"), QStringLiteral("Main"));
        motor.insert(QStringLiteral("children"), QVariantList{part(QStringLiteral("m2"), QStringLiteral("Fan"), 0, 0, 5, 5)});
        doc.model.insert(QStringLiteral("screens"), QVariantList{screen(QStringLiteral("Main"), {motor})});
        // Made after the document it points to, so it is destroyed before it.
        TessanClipboardManager clipboard(&doc);
        QSignalSpy filled(&clipboard, &TessanClipboardManager::filledChanged);
        QSignalSpy status(&clipboard, &TessanClipboardManager::statusRequested);
        QSignalSpy pasted(&clipboard, &TessanClipboardManager::pasted);

        // An unknown id, and a known id looked for in the wrong view, both leave the clipboard
        // empty and send no filledChanged.
        clipboard.copyComponent(QStringLiteral("nope"), QStringLiteral("Main"));
        clipboard.copyComponent(QStringLiteral("m1"), QStringLiteral("Other"));
        QVERIFY(!clipboard.isFilled());
        QCOMPARE(filled.count(), 0);
        clipboard.copyComponent(QStringLiteral("m1"), QStringLiteral("Main"));
        // Copying the same component again signals again, though the clipboard was already filled:
        // hence two signals and not one.
        clipboard.copyComponent(QStringLiteral("m1"), QStringLiteral("Main"));
        QCOMPARE(filled.count(), 2);
        QVERIFY(clipboard.isFilled());

        clipboard.paste(QStringLiteral("Main"));
        clipboard.paste(QStringLiteral("Main"));
        // This list is a snapshot: later pastes do not show in it, so the checks further down ask
        // the document again.
        const QVariantList children = doc.children(QStringLiteral("Main"));
        QCOMPARE(children.size(), 3);
        // The shift of 20 is counted from the source at (100, 40) and not from the previous paste,
        // so both copies land on (120, 60).
        QCOMPARE(position(children[1]), QPoint(120, 60));
        QCOMPARE(position(children[2]), QPoint(120, 60));
        // The source holds "Motor", so the first copy becomes "Motor_1" and the second, which
        // meets that one too, "Motor_2".
        QCOMPARE(componentName(children[1].toMap()), QStringLiteral("Motor_1"));
        QCOMPARE(componentName(children[2].toMap()), QStringLiteral("Motor_2"));
        QVERIFY(!children[1].toMap().contains(QStringLiteral("screenName")));
        QVERIFY(children[1].toMap().value(QStringLiteral("id")) != children[2].toMap().value(QStringLiteral("id")));
        // Children are renamed and given new ids as well; a child that kept "m2" would share its
        // id with the source's child.
        const QVariantMap fan = children[1].toMap().value(QStringLiteral("children")).toList().at(0).toMap();
        QCOMPARE(componentName(fan), QStringLiteral("Fan_1"));
        QVERIFY(fan.value(QStringLiteral("id")).toString() != QLatin1String("m2"));
        QCOMPARE(doc.saves, 2);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("Component pasted."));
        // Each paste names its own copy, so that the window can select it.
        QCOMPARE(pasted.count(), 2);
        // Index 0 is the source itself, so paste i stands at children[i + 1].
        for (int i : {0, 1})
            QCOMPARE(pasted.at(i), (QVariantList{QStringLiteral("Main"), children[i + 1].toMap().value(QStringLiteral("id"))}));

        // The object has no x or y, so it counts as lying at (0, 0) and the same shift of 20 puts
        // it at (20, 20).
        clipboard.pasteJson(QStringLiteral("Main"), QJsonObject{{QStringLiteral("type"), QStringLiteral("label")}});
        QCOMPARE(position(doc.children(QStringLiteral("Main")).last()), QPoint(20, 20));
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("Component JSON pasted."));
        QCOMPARE(pasted.count(), 3);
        QCOMPARE(pasted.last().at(1), doc.children(QStringLiteral("Main")).last().toMap().value(QStringLiteral("id")));

        // A copy the bridge turns away is neither saved nor told as pasted.
        doc.refuseEdits = true;
        // Counted just before the refused calls, so the check is that neither adds a message,
        // whatever was said earlier. The view stays at four components: the source, two pastes and
        // the JSON label.
        const int statuses = status.count();
        clipboard.paste(QStringLiteral("Main"));
        clipboard.pasteJson(QStringLiteral("Main"), QJsonObject{{QStringLiteral("type"), QStringLiteral("label")}});
        QCOMPARE(doc.children(QStringLiteral("Main")).size(), 4);
        QCOMPARE(doc.saves, 3);
        QCOMPARE(status.count(), statuses);
        QCOMPARE(pasted.count(), 3);
    }

    // A save refused on the spot (the gateway's copy changed since it was read) has told why: a
    // paste or a library insert then says nothing over it, yet its copy stays in the view and is
    // selected, as for an edit whose save waits.
    void aRefusedSaveIsNotSaidDone()
    {
        FakeCanvasDocument doc;
        doc.refusesSaves = true;
        const QVariantMap motor = part(QStringLiteral("m1"), QStringLiteral("Motor"), 100, 40, 50, 50);
        doc.model.insert(QStringLiteral("screens"), QVariantList{screen(QStringLiteral("Main"), {motor})});
        TessanClipboardManager clipboard(&doc);
        QSignalSpy status(&clipboard, &TessanClipboardManager::statusRequested);
        QSignalSpy pasted(&clipboard, &TessanClipboardManager::pasted);
        QSignalSpy inserted(&clipboard, &TessanClipboardManager::inserted);
        clipboard.copyComponent(QStringLiteral("m1"), QStringLiteral("Main"));
        // Drops what was recorded up to the copy, so that the final check covers the two pastes
        // and the insert alone.
        status.clear();
        clipboard.paste(QStringLiteral("Main"));
        clipboard.pasteJson(QStringLiteral("Main"), QJsonObject{{QStringLiteral("type"), QStringLiteral("label")}});
        QVERIFY(clipboard.insertLibraryItem({motor}, QStringLiteral("Main")));
        // The fake counts a save before it refuses it, so three saves means that each of the three
        // edits asked for one.
        QCOMPARE(doc.saves, 3);
        QCOMPARE(doc.children(QStringLiteral("Main")).size(), 4);
        // The two pastes send pasted and the library insert sends inserted, so the counts are 2
        // and 1 and not 3 together.
        QCOMPARE(pasted.count(), 2);
        QCOMPARE(inserted.count(), 1);
        // value() gives an empty default when the spy holds nothing, which is the passing case;
        // at(0) on an empty list is not allowed.
        QVERIFY2(status.isEmpty(), qPrintable(status.value(0).value(0).toString()));
    }

    // Paste JSON's texts are parsed on a worker, one after another, and handed out in the order
    // asked: a short text asked second never lands before a long one asked first.
    void componentJsonIsReadInTurnOffTheGuiThread()
    {
        ComponentJsonReader reader;
        QStringList order;
        // With this object as the context the lambda runs in its thread, the GUI thread, so the
        // list needs no lock.
        connect(&reader, &ComponentJsonReader::componentRead, this, [&order](const ComponentPasteTarget &target, const ComponentJsonRead &read) {
            const bool component = read.outcome == ComponentJsonRead::Outcome::Component;
            order << target.screenName + QLatin1Char(':') + (component ? read.component.value(QStringLiteral("type")).toString() : read.detail);
        });
        PoolHold pool;
        // Held before the first read, so that all three texts wait together. Otherwise the first
        // could be finished before the second was asked, and the order would prove nothing.
        pool.hold();
        // 3 << 20 is 3145728 characters, against a few dozen in the next text. Were the two parsed
        // side by side, the short one would be likely to finish first and show up out of turn.
        reader.read({QStringLiteral("first")}, QStringLiteral(R"({"type":"label","props":{"text":"%1"}})").arg(QString(3 << 20, u'a')));
        reader.read({QStringLiteral("second")}, QStringLiteral(R"({"type":"button"})"));
        reader.read({QStringLiteral("third")}, QStringLiteral("[]"));
        // The GUI thread goes on while the worker is held, and nothing has been read yet.
        bool ticked = false;
        // The timer fires only once QTRY runs the event loop, so a result already on its way would
        // be delivered in the same wait and make the next check fail.
        QTimer::singleShot(0, this, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QVERIFY(order.isEmpty());
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 30000);
        // A refused text takes its turn like a good one and brings its reason in detail; the
        // lambda puts that where the type would stand.
        QCOMPARE(order, (QStringList{"first:label", "second:button",
                                     "third:The clipboard holds a JSON array (multiple components) — Paste JSON accepts one "
                                     "component object at a time."}));
    }

    // Pressing Paste JSON again and again with a large clipboard keeps no copies of it: a text over
    // the limit is weighed before it is queued and refused in turn, and the same paste again while
    // it is on its way adds nothing; other pastes still come in the order asked.
    void pastesKeepNoCopiesOfTheClipboard()
    {
        ComponentJsonReader reader;
        QStringList order;
        connect(&reader, &ComponentJsonReader::componentRead, this, [&order](const ComponentPasteTarget &target, const ComponentJsonRead &read) {
            const bool tooLong = read.outcome == ComponentJsonRead::Outcome::TooLong;
            order << target.screenName + QLatin1Char(':')
                         + (tooLong ? QStringLiteral("too long") : read.component.value(QStringLiteral("type")).toString());
        });
        PoolHold pool;
        pool.hold();
        // Made here, not literals: only then does a copy kept elsewhere show as shared.
        const QString small = QString::fromLatin1(R"({"type":"label"})");
        // The limit plus one letters and a space at each end make the text three characters over
        // the limit.
        const QString tooLong = QStringLiteral(" %1 ").arg(QString(kPasteJsonCharLimit + 1, u'a'));
        reader.read({QStringLiteral("Main")}, small);
        for (int press = 0; press < 5; ++press)
            reader.read({QStringLiteral("Big")}, tooLong);
        // isDetached() is true when no other QString shares the buffer. Had the reader queued even
        // one of the five texts, its copy would share it and this would fail.
        QVERIFY(tooLong.isDetached());
        for (int press = 0; press < 5; ++press) {
            // Equal in content to the text already waiting but with a buffer of its own, so the
            // repeat must be recognised by comparing the text, and a copy kept by the reader would
            // show here.
            const QString again = QString::fromLatin1(R"({"type":"label"})");
            reader.read({QStringLiteral("Main")}, again);
            QVERIFY(again.isDetached());
        }
        // Same view but another text, so this is a new paste and not a repeat of the one waiting.
        reader.read({QStringLiteral("Main")}, QString::fromLatin1(R"({"type":"button"})"));
        reader.read({QStringLiteral("Main"), 0, 2}, QString::fromLatin1(R"({"type":"lamp"})"));
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 30000);
        // Thirteen reads give four results: the five equal labels fall in with the first one, and
        // the five long texts are told once. "Big" comes second, since it keeps its turn though it
        // was refused without being parsed.
        QCOMPARE(order, (QStringList{"Main:label", "Big:too long", "Main:button", "Main:lamp"}));
        // Once handed out, the same view takes a paste again.
        reader.read({QStringLiteral("Big")}, small);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 5, 30000);
        QCOMPARE(order.last(), QStringLiteral("Big:label"));
    }

    void freeSpots_data()
    {
        // The column names must match the QFETCH names in freeSpots, and each row gives its values
        // in this order.
        QTest::addColumn<QRect>("block");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QList<QRect>>("occupied");
        QTest::addColumn<QPoint>("spot");
        QTest::newRow("empty screen") << QRect(0, 0, 200, 100) << QSize(1280, 800) << QList<QRect>{} << QPoint(20, 20);
        // The occupied area covers x 0 to 299, so a block starting at x 300 shares an edge with it
        // but no pixel.
        QTest::newRow("touching is free") << QRect(0, 0, 200, 100) << QSize(1280, 800) << QList<QRect>{QRect(0, 0, 300, 300)}
                                          << QPoint(300, 20);
        // A block wider than the view can't fit anywhere and goes to the corner (0, 0), without
        // the 20 left free in the row above.
        QTest::newRow("too big") << QRect(0, 0, 2000, 100) << QSize(1280, 800) << QList<QRect>{} << QPoint(0, 0);
        // Only 30 pixels are left beside a block 1250 wide, and x is expected at 0. At (0, 0) it
        // would cover the occupied 10 by 10 corner, so y moves on to 20.
        QTest::newRow("narrow fit") << QRect(0, 0, 1250, 100) << QSize(1280, 800) << QList<QRect>{QRect(0, 0, 10, 10)}
                                    << QPoint(0, 20);
        // With nothing free the answer is (20, 20) even though it overlaps: the search gives a
        // position in any case, and the caller can't tell from it that the view is full.
        QTest::newRow("full screen") << QRect(0, 0, 200, 100) << QSize(300, 300) << QList<QRect>{QRect(0, 0, 300, 300)}
                                     << QPoint(20, 20);
    }
    void freeSpots()
    {
        QFETCH(QRect, block);
        // Hides the helper function of the same name inside this test.
        QFETCH(QSize, screen);
        QFETCH(QList<QRect>, occupied);
        QFETCH(QPoint, spot);
        QCOMPARE(findFreeSpot(block, screen, occupied), spot);
    }

    // A pasted or duplicated member of a group is not a member of the source's group: clicking
    // it would take the originals along. Each paste is a group of its own.
    void pasteLeavesTheSourceGroup()
    {
        FakeCanvasDocument doc;
        doc.model.insert(QStringLiteral("screens"),
                         QVariantList{screen(QStringLiteral("Main"),
                                             {part(QStringLiteral("a"), QStringLiteral("Motor"), 0, 0, 10, 10, QStringLiteral("g")),
                                              part(QStringLiteral("b"), QStringLiteral("Pump"), 20, 0, 10, 10, QStringLiteral("g"))})});
        TessanClipboardManager clipboard(&doc);
        clipboard.copyComponent(QStringLiteral("a"), QStringLiteral("Main"));
        clipboard.paste(QStringLiteral("Main"));
        clipboard.paste(QStringLiteral("Main"));
        const QVariantList children = doc.children(QStringLiteral("Main"));
        QCOMPARE(children.size(), 4);
        const auto group = [](const QVariant &c) {
            return c.toMap().value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap().value(QStringLiteral("groupId")).toString();
        };
        // The originals stay grouped: leaving the group concerns the copy and not its source.
        QCOMPARE(group(children[0]), QStringLiteral("g"));
        QCOMPARE(group(children[1]), QStringLiteral("g"));
        QVERIFY(!group(children[2]).isEmpty());
        QVERIFY(group(children[2]) != QLatin1String("g"));
        QVERIFY(group(children[3]) != QLatin1String("g"));
        QVERIFY(group(children[2]) != group(children[3]));
    }

    void libraryInsert()
    {
        FakeCanvasDocument doc;
        doc.model.insert(QStringLiteral("screens"),
                         QVariantList{screen(QStringLiteral("Main"), {part(QStringLiteral("o"), QStringLiteral("Motor"), 0, 0, 300, 300)}),
                                      screen(QStringLiteral("Flex"), {}, QStringLiteral("flex-column")),
                                      screen(QStringLiteral("NoWidth"), {}, QStringLiteral("coordinate"), 0)});
        TessanClipboardManager clipboard(&doc);
        // Together the three parts span (50, 50) to (250, 160), a block of 200 by 110 that is
        // placed as one. Two are grouped and the third is not.
        const QVariantList block{part(QStringLiteral("a"), QStringLiteral("Motor"), 50, 50, 100, 100, QStringLiteral("g")),
                                 part(QStringLiteral("b"), QStringLiteral("Pump"), 150, 50, 100, 100, QStringLiteral("g")),
                                 part(QStringLiteral("c"), QStringLiteral("Valve"), 50, 150, 10, 10)};
        clipboard.insertLibraryItem(block, QStringLiteral("Main"));
        QVariantList children = doc.children(QStringLiteral("Main"));
        QCOMPARE(children.size(), 4);
        // The area up to 300 is taken, so the block goes to (300, 20), a shift of 250 and -30. The
        // second part moves by the same amount, from (150, 50) to (400, 20), and keeps its place
        // beside the first.
        QCOMPARE(position(children[1]), QPoint(300, 20));
        QCOMPARE(position(children[2]), QPoint(400, 20));
        QCOMPARE(componentName(children[1].toMap()), QStringLiteral("Motor_1"));
        const auto group = [](const QVariant &c) {
            return c.toMap().value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap().value(QStringLiteral("groupId")).toString();
        };
        QVERIFY(!group(children[1]).isEmpty());
        // Parts that shared a group in the item share a new one after the insert, while the
        // ungrouped third part stays without one.
        QCOMPARE(group(children[1]), group(children[2]));
        QVERIFY(group(children[1]) != QLatin1String("g"));
        QVERIFY(group(children[3]).isEmpty());

        clipboard.insertLibraryItem(block, QStringLiteral("Flex"));
        // In a view that is not of type "coordinate" no spot is searched for and the stored
        // position is kept.
        QCOMPARE(position(doc.children(QStringLiteral("Flex")).at(0)), QPoint(50, 50));
        clipboard.insertLibraryItem(block, QStringLiteral("NoWidth"));
        // Without a width there is no area to search, so the part is only shifted by 20, from (50,
        // 50) to (70, 70), though this view is empty.
        QCOMPARE(position(doc.children(QStringLiteral("NoWidth")).at(0)), QPoint(70, 70));
    }

    // Every copy, pasted or inserted from a template or library item, binds under ids of its own:
    // two copies in one screen never share a binding id with each other or with their source.
    void copiesGetBindingIdsOfTheirOwn()
    {
        const auto bound = [](const QString &id, const QString &name, const QVariantMap &bindings) {
            QVariantMap c = part(id, name, 0, 0, 40, 40);
            c.insert(QStringLiteral("bindings"), bindings);
            return c;
        };
        const auto tagBinding = [](const QString &id) {
            return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("tag")},
                               {QStringLiteral("path"), QStringLiteral("[default]Line/Speed")}};
        };
        // Each copy carries three bindings with an id, one of them on the child, and one, "fill",
        // with neither id nor path.
        QVariantMap motor = bound(QStringLiteral("m1"), QStringLiteral("Motor"),
                                  {{QStringLiteral("text"), tagBinding(QStringLiteral("b-text"))},
                                   {QStringLiteral("value"), tagBinding(QStringLiteral("b-value"))},
                                   {QStringLiteral("fill"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")}}}});
        motor.insert(QStringLiteral("children"),
                     QVariantList{bound(QStringLiteral("m2"), QStringLiteral("Fan"),
                                        {{QStringLiteral("text"), tagBinding(QStringLiteral("b-fan"))}})});
        FakeCanvasDocument doc;
        doc.model.insert(QStringLiteral("screens"), QVariantList{screen(QStringLiteral("Main"), {motor})});
        TessanClipboardManager clipboard(&doc);
        clipboard.copyComponent(QStringLiteral("m1"), QStringLiteral("Main"));
        clipboard.paste(QStringLiteral("Main"));
        clipboard.paste(QStringLiteral("Main"));
        clipboard.pasteJson(QStringLiteral("Main"), QJsonObject::fromVariantMap(motor));
        QVERIFY(clipboard.insertLibraryItem({motor}, QStringLiteral("Main")));
        QVERIFY(clipboard.insertLibraryItem({motor}, QStringLiteral("Main")));

        QStringList ids;
        int withoutId = 0;
        // A std::function, since the lambda calls itself for the children. A failed QCOMPARE
        // inside ends only the current call, not the test.
        const std::function<void(const QVariantMap &)> collect = [&](const QVariantMap &c) {
            const QVariantMap bindings = c.value(QStringLiteral("bindings")).toMap();
            for (const QVariant &b : bindings) {
                const QString id = b.toMap().value(QStringLiteral("id")).toString();
                if (id.isEmpty())
                    ++withoutId;
                else
                    ids << id;
                // Just the "fill" bindings lack a path, so this also shows that a new id leaves
                // the rest of a binding in place.
                QCOMPARE(b.toMap().value(QStringLiteral("path")).toString().isEmpty(), id.isEmpty());
            }
            for (const QVariant &child : c.value(QStringLiteral("children")).toList())
                collect(child.toMap());
        };
        const QVariantList children = doc.children(QStringLiteral("Main"));
        // The source, two pastes, one JSON paste and two library inserts.
        QCOMPARE(children.size(), 6);
        for (const QVariant &c : children)
            collect(c.toMap());
        QCOMPARE(ids.size(), 6 * 3);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        // A binding stored without an id is copied as it was.
        QCOMPARE(withoutId, 6);
        // The first three ids are the source's own and no UUIDs. The brace is checked apart, since
        // fromString accepts a UUID with or without braces.
        for (qsizetype i = 3; i < ids.size(); ++i)
            QVERIFY2(!QUuid::fromString(ids.at(i)).isNull() && !ids.at(i).startsWith(QLatin1Char('{')), qPrintable(ids.at(i)));
        // The source comes first in the view, and a QVariantMap is walked in key order: "fill"
        // adds no id, then come "text" and "value", and the child after its parent's bindings. Its
        // ids are unchanged.
        QCOMPARE(ids.mid(0, 3), (QStringList{QStringLiteral("b-text"), QStringLiteral("b-value"), QStringLiteral("b-fan")}));
    }

    void duplicateView()
    {
        FakeCanvasDocument doc;
        doc.model.insert(QStringLiteral("screens"),
                         QVariantList{screen(QStringLiteral("Main"), {part(QStringLiteral("m"), QStringLiteral("Motor"), 0, 0, 10, 10)}),
                                      screen(QStringLiteral("Other"), {})});
        TessanClipboardManager clipboard(&doc);
        QSignalSpy status(&clipboard, &TessanClipboardManager::statusRequested);
        QVERIFY(clipboard.duplicateView(QStringLiteral("Main"), QStringLiteral("Main Copy")));
        const QVariantMap copy = doc.screen(QStringLiteral("Main Copy"));
        QVERIFY(!copy.contains(QStringLiteral("route")));
        // The copy is alone in its new view and still becomes "Motor_1", so names are counted
        // beyond the view the part lands in.
        QCOMPARE(componentName(doc.children(QStringLiteral("Main Copy")).at(0).toMap()), QStringLiteral("Motor_1"));
        QVERIFY(copy.value(QStringLiteral("root")).toMap().value(QStringLiteral("id")) != QVariant(QStringLiteral("root-Main")));
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("Saving duplicate view \"Main Copy\"…"));

        // An existing view is never replaced by a duplicate.
        const QVariantMap other = doc.screen(QStringLiteral("Other"));
        // The fake's addScreen would replace a view of the same name, so the refusal has to come
        // from the clipboard manager before it stores anything.
        QVERIFY(!clipboard.duplicateView(QStringLiteral("Main"), QStringLiteral("Other")));
        QCOMPARE(doc.screen(QStringLiteral("Other")), other);
        QVERIFY(status.last().at(0).toString().contains(QStringLiteral("already exists")));
        // Nor made beside it under its name in another case: the gateway would store both as one file.
        QVERIFY(!clipboard.duplicateView(QStringLiteral("Main"), QStringLiteral("OTHER")));
        // The message names the view that exists, "Other", and not the spelling that was asked
        // for.
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("A view named \"Other\" already exists."));
        QVERIFY(doc.screen(QStringLiteral("OTHER")).isEmpty());
        QVERIFY(!clipboard.duplicateView(QStringLiteral("Missing"), QStringLiteral("X")));
        // Just the one duplicate that was made asked for a save; the three refused calls did not.
        QCOMPARE(doc.saves, 1);
    }
};

TESSAN_TEST(TestClipboard)

} // namespace clipboard
#include "TestClipboard.moc"

/*
 * Checks how a dock slot is read from JSON and written back, and when the stored form wins over
 * the designer's own. JSON text becomes a map in slotJson, PageDockSlot::fromVariantMap makes a
 * slot of it, and dockSlotToJson turns the slot back into a map that is compared as compact JSON.
 * QJsonObject sorts its keys, so expected texts must list their members alphabetically and without
 * spaces.
 */
#include "TessanTestRegistry.h"

#include "model/PageDockSlot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace pagedockslot {

using namespace ostrel::tessan;

namespace {

// Text that is not a JSON object gives an empty map, with no error raised.
QVariantMap slotJson(const char *json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

} // namespace

class TestPageDockSlot : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const PageDockSlot slot;
        QVERIFY(slot.view.isEmpty());
        QCOMPARE(slot.size, 0);
        QVERIFY(!slot.useShared);
        QCOMPARE(slot.display, QStringLiteral("visible"));
        QCOMPARE(slot.content, QStringLiteral("push"));
        QCOMPARE(slot.autoBreakpoint, 480);
        QVERIFY(!slot.modal);
        QVERIFY(slot.handle.isEmpty() && slot.dockId.isEmpty() && slot.params.isEmpty());
        QCOMPARE(PageDockSlot::fromVariantMap({}), slot);
    }

    // A slot read and written without an edit gives back the object as stored:
    // members the designer does not know, values it would convert, all of it.
    void unchangedSlotsStayAsStored_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::newRow("unknown member, breakpoint of a cover slot")
            << QByteArray(R"({"autoBreakpoint":900,"content":"cover","extra":1,"view":"Nav"})");
        QTest::newRow("auto without breakpoint") << QByteArray(R"({"content":"auto"})");
        QTest::newRow("empty optionals") << QByteArray(R"({"dockId":"","handle":"","params":{}})");
        // Each value has another type than its field. "size":"40" must go back as text, not as the
        // number 40.
        QTest::newRow("converted types")
            << QByteArray(R"({"display":null,"modal":"true","params":"x","size":"40","useShared":1,"view":12})");
    }
    void unchangedSlotsStayAsStored()
    {
        QFETCH(QByteArray, in);
        const QVariantMap written = dockSlotToJson(PageDockSlot::fromVariantMap(slotJson(in.constData())));
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(written)).toJson(QJsonDocument::Compact), in);
    }

    // What the writer makes of new slots and of edits.
    void writtenSlots_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        // Plain fields are written even at their defaults. Empty optionals are left out, and so is
        // the breakpoint, as the content is not "auto".
        QTest::newRow("new slot")
            << QByteArray()
            << QByteArray(R"({"content":"push","display":"visible","modal":false,"size":48,"useShared":false,"view":"Nav"})");
        // The text "40" becomes the number 48, and breakpoint 900 goes because the content changes
        // from "auto" to "push". The display was not stored and is not added.
        QTest::newRow("edited: changed fields in the designer's form, the rest as stored")
            << QByteArray(R"({"autoBreakpoint":900,"content":"auto","extra":1,"size":"40","view":"Old"})")
            << QByteArray(R"({"content":"push","extra":1,"size":48,"view":"Nav"})");
        QTest::newRow("every field, then edited")
            << QByteArray(R"({"view":"Side","size":220,"useShared":true,"display":"onDemand","content":"auto",)"
                          R"("autoBreakpoint":700,"modal":true,"handle":"hide","dockId":"left","params":{"id":7}})")
            << QByteArray(R"({"content":"push","display":"onDemand","dockId":"left",)"
                          R"("handle":"hide","modal":true,"params":{"id":7},"size":48,"useShared":true,"view":"Nav"})");
    }
    void writtenSlots()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        // An empty input stands for a slot made from scratch, with no stored object behind it.
        PageDockSlot slot = in.isEmpty() ? PageDockSlot() : PageDockSlot::fromVariantMap(slotJson(in.constData()));
        slot.view = QStringLiteral("Nav");
        slot.size = 48;
        slot.content = QStringLiteral("push");
        const QVariantMap written = dockSlotToJson(slot);
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(written)).toJson(QJsonDocument::Compact), out);
    }
};

TESSAN_TEST(TestPageDockSlot)

} // namespace pagedockslot
#include "TestPageDockSlot.moc"

#include "TessanTestRegistry.h"

#include "model/PageDockSlot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ostrel::tessan;

namespace {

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

    // What the writer keeps of a slot object read from JSON.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("empty object")
            << QByteArray("{}")
            << QByteArray(R"({"content":"push","display":"visible","modal":false,"size":0,"useShared":false,"view":""})");
        QTest::newRow("breakpoint only for auto, unknown keys dropped")
            << QByteArray(R"({"view":"Nav","content":"cover","autoBreakpoint":900,"extra":1})")
            << QByteArray(R"({"content":"cover","display":"visible","modal":false,"size":0,"useShared":false,"view":"Nav"})");
        QTest::newRow("auto without breakpoint")
            << QByteArray(R"({"content":"auto"})")
            << QByteArray(R"({"autoBreakpoint":480,"content":"auto","display":"visible","modal":false,"size":0,)"
                          R"("useShared":false,"view":""})");
        QTest::newRow("empty optionals left out")
            << QByteArray(R"({"handle":"","dockId":"","params":{}})")
            << QByteArray(R"({"content":"push","display":"visible","modal":false,"size":0,"useShared":false,"view":""})");
        QTest::newRow("every field")
            << QByteArray(R"({"view":"Side","size":220,"useShared":true,"display":"onDemand","content":"auto",)"
                          R"("autoBreakpoint":700,"modal":true,"handle":"hide","dockId":"left","params":{"id":7}})")
            << QByteArray(R"({"autoBreakpoint":700,"content":"auto","display":"onDemand","dockId":"left",)"
                          R"("handle":"hide","modal":true,"params":{"id":7},"size":220,"useShared":true,"view":"Side"})");
        // Wrong JSON types go through the variant conversions instead of failing.
        QTest::newRow("converted types")
            << QByteArray(R"({"view":12,"size":"40","modal":"true","useShared":1,"params":"x","display":null})")
            << QByteArray(R"({"content":"push","display":"","modal":true,"size":40,"useShared":true,"view":"12"})");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        const QVariantMap written = dockSlotToJson(PageDockSlot::fromVariantMap(slotJson(in.constData())));
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(written)).toJson(QJsonDocument::Compact), out);
    }
};

TESSAN_TEST(TestPageDockSlot)
#include "TestPageDockSlot.moc"

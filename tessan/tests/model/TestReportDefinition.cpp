/*
 * Checks the conversion of report definitions between JSON and structs in both directions. Reading
 * has to turn incomplete or odd input into usable values, and writing has to give a fixed form for
 * new values while leaving an unedited layout without added keys. The calls are synchronous and
 * each test builds its own data.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/ReportDefinition.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

namespace reportdefinition {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

class TestReportDefinition : public QObject
{
    Q_OBJECT
private slots:
    void readingRepairsAndDefaults()
    {
        const ReportConfig config = reportingConfigFromJson(sampleProject().value(QStringLiteral("reporting")).toObject());
        QCOMPARE(config.enabled, false);
        QCOMPARE(config.reports.size(), 3);
        const ReportData &daily = config.reports[0];
        QCOMPARE(daily.layout.bands.size(), 3);
        // The first band to use an id keeps it; the later band with the same id gets a new one.
        QCOMPARE(daily.layout.bands[0].id, QStringLiteral("b-1"));
        // Generated ids differ on each read, so their form is checked instead: lowercase hex
        // groups of 8-4-4-4-12 without braces.
        const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"));
        QVERIFY(uuid.match(daily.layout.bands[1].id).hasMatch()); // repeated id
        QVERIFY(uuid.match(daily.layout.bands[2].id).hasMatch()); // missing id
        QCOMPARE(daily.layout.bands[1].height, 72.0);                // stored as text
        QCOMPARE(daily.layout.bands[2].repeatOnContinuation, false);
        QCOMPARE(daily.schedules[0].parameters.value(QStringLiteral("shift")), QString());
        // An empty recipient keeps its place in the list instead of being dropped.
        QCOMPARE(daily.distribution.emailRecipients, (QStringList{QStringLiteral("ops@example.com"), QString()}));
        QCOMPARE(daily.layout.marginLeft, 30.0);

        const ReportData &weekly = config.reports[1]; // no layout: the three default bands
        QCOMPARE(weekly.layout.bands.size(), 3);
        QCOMPARE(weekly.layout.bands[1].id, QStringLiteral("band-detail"));
        // The default layout's detail band is 432 high, unlike a newly constructed ReportBand,
        // which is written with 72 below.
        QCOMPARE(weekly.layout.bands[1].height, 432.0);
        QCOMPARE(weekly.format, QStringLiteral("pdf"));
        const ReportData &broken = config.reports[2]; // a string element: every default
        QCOMPARE(broken.layout.bands.size(), 3);
        QCOMPARE(broken.pageSize, QStringLiteral("letter"));

        // An explicit null layout gives no bands, whereas a missing one gives the three defaults.
        // A layout of the wrong type still gets the default margins.
        QVERIFY(reportDefinitionFromJson(parseObject(R"({"layout":null})")).layout.bands.isEmpty());
        QCOMPARE(reportDefinitionFromJson(parseObject(R"({"layout":5})")).layout.marginTop, 36.0);
    }

    void writtenFormOfNewValues()
    {
        ReportBand band;
        band.id = QStringLiteral("b");
        band.repeatOnContinuation = false;
        ReportShape shape;
        shape.id = QStringLiteral("s");
        band.shapes << shape;
        ReportLayout layout;
        layout.bands << band;
        // Just the ids and repeatOnContinuation were set, so the other expected values are the
        // struct defaults, such as a 100 by 20 label at 0,0.
        QCOMPARE(canonical(reportLayoutToJson(layout)),
                 canonical(parseObject(R"({"marginTop":36,"marginBottom":36,"marginLeft":36,"marginRight":36,"shapeOrigin":"band",
                     "bands":[{"id":"b","type":"detail","height":72,"visible":true,"repeatOnContinuation":false,
                     "shapes":[{"id":"s","type":"label","x":0,"y":0,"width":100,"height":20,"binding":"","properties":{}}]}]})")));
        ReportSchedule schedule;
        // Empty parameters are left out of the written object, while empty recipients further down
        // are written as an empty array.
        QVERIFY(!reportScheduleToJson(schedule).contains(QStringLiteral("parameters")));
        // The default schedule means 08:00 every Monday.
        QCOMPARE(reportScheduleToJson(schedule).value(QStringLiteral("cronExpression")).toString(), QStringLiteral("0 8 * * 1"));
        ReportDistribution distribution;
        QCOMPARE(reportDeliveryToJson(distribution).value(QStringLiteral("emailRecipients")), QJsonValue(QJsonArray()));
    }

    void editedLayoutGetsTheBandOrigin()
    {
        ReportData report = reportDefinitionFromJson(parseObject(R"({"id":"r","layout":{"bands":[{"id":"b","height":10}]}})"));
        // Written back unedited, the layout must not gain a shapeOrigin that its source did not
        // have.
        QVERIFY(!reportDefinitionToJson(report).value(QStringLiteral("layout")).toObject().contains(QStringLiteral("shapeOrigin")));
        // Changing the height from 10 to 20 makes the layout differ from what was read, so it is
        // written with the origin and the new height.
        report.layout.bands[0].height = 20;
        const QJsonObject layout = reportDefinitionToJson(report).value(QStringLiteral("layout")).toObject();
        QCOMPARE(layout.value(QStringLiteral("shapeOrigin")).toString(), QStringLiteral("band"));
        QCOMPARE(layout.value(QStringLiteral("bands")).toArray().at(0).toObject().value(QStringLiteral("height")).toDouble(), 20.0);
    }
};

TESSAN_TEST(TestReportDefinition)

} // namespace reportdefinition
#include "TestReportDefinition.moc"

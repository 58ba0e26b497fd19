// The report editor's text rules: tag-history definitions, history intervals, cron
// fields and status, the Simple schedule forms, e-mail addresses, General-tab keys
// the render dialogs' file names and the list of refused pictures.
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "reports/RenderReportDialog.h"
#include "reports/ReportEditorRules.h"

#include <QHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

namespace reporteditorrules {

using namespace ostrel::tessan;

// Exercises the report editor's free functions by feeding in texts and comparing results with
// literals. Qt Test runs each private slot; where a slot has a twin ending in _data, the twin
// fills a table first and the slot runs once per row, fetching columns by name. A column name or
// type must therefore agree in both. The slots share no state, so their order is free. Definitions
// and simple schedules are also checked in the opposite direction, text to value and value to
// text.
class TestReportEditorRules : public QObject
{
    Q_OBJECT
private slots:
    void readsTagHistoryDefinitions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("aggregate");
        QTest::addColumn<bool>("readable");
        // Where the text gives no usable interval or aggregate, the expected values are the
        // defaults 1h and avg.
        QTest::newRow("empty") << "  " << QStringList() << "1h" << "avg" << true;
        QTest::newRow("plain path") << " [DEFAULT]Tank/Level " << QStringList{"[DEFAULT]Tank/Level"} << "1h" << "avg" << true;
        // JSON cut off in the middle is the one unreadable case here. The result still carries no
        // tags and the default values, so only the readable flag tells it from a blank text.
        QTest::newRow("broken object") << "{\"tags\": [" << QStringList() << "1h" << "avg" << false;
        // A bare array is taken as the tag list, and the number 3 is skipped without making the
        // definition unreadable.
        QTest::newRow("array") << "[\"a\", 3, \"b\"]" << QStringList{"a", "b"} << "1h" << "avg" << true;
        QTest::newRow("object") << R"({"tags":["a",1],"interval":"5m","aggregate":"max","startParam":"from"})"
                                << QStringList{"a"} << "5m" << "max" << true;
        // A value of the wrong type falls back to its default, as a missing one does.
        QTest::newRow("non-string interval") << R"({"interval":5,"aggregate":null})" << QStringList() << "1h" << "avg" << true;
    }

    void readsTagHistoryDefinitions()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tags);
        QFETCH(QString, interval);
        QFETCH(QString, aggregate);
        QFETCH(bool, readable);
        const TagHistoryDefinition definition = parseTagHistoryDefinition(text);
        QCOMPARE(definition.tags, tags);
        QCOMPARE(definition.interval, interval);
        QCOMPARE(definition.aggregate, aggregate);
        QCOMPARE(definition.readable, readable);
    }

    void writesTagHistoryDefinitions()
    {
        TagHistoryDefinition definition;
        // The comparison is with exact text, so key order counts: the keys come out
        // alphabetically. The start and end parameters are left out while unset, but the tag list
        // is written even when empty.
        QCOMPARE(tagHistoryDefinitionToJson(definition), QStringLiteral(R"({"aggregate":"avg","interval":"1h","tags":[]})"));
        definition.tags = {QStringLiteral("[DEFAULT]Tank/Level")};
        definition.startParam = QStringLiteral("from");
        definition.endParam = QStringLiteral("to");
        const QString text = tagHistoryDefinitionToJson(definition);
        QCOMPARE(text, QStringLiteral(R"({"aggregate":"avg","endParam":"to","interval":"1h","startParam":"from","tags":["[DEFAULT]Tank/Level"]})"));
        // Reads the written text back, which covers the start parameter that the reading table
        // does not compare.
        QCOMPARE(parseTagHistoryDefinition(text).startParam, QStringLiteral("from"));
    }

    void checksIntervalsAndCronFields()
    {
        // A positive whole number followed directly by s, m, h or d. Leading zeros pass because
        // the value counts: 000001h is 1, while 0h below is refused.
        for (const char *good : {"30s", "5m", "1h", "1d", "000001h"})
            QVERIFY2(isValidHistoryInterval(QString::fromLatin1(good)), good);
        for (const char *bad : {"0h", "h", "5", "5w", "1 h", "-1h", ""})
            QVERIFY2(!isValidHistoryInterval(QString::fromLatin1(bad)), bad);
        // The two numbers are the inclusive bounds of the field. Lists, ranges and steps can be
        // combined, and spaces around a list part are ignored.
        for (const char *good : {"*/15", "1-5", "8,16", "1-5/2", "*", " 3 ,4"})
            QVERIFY2(isValidCronField(QString::fromLatin1(good), 0, 59), good);
        // The weekday field runs to 7, so its upper bound has to be accepted too.
        QVERIFY(isValidCronField(QStringLiteral("7"), 0, 7));
        // A step of zero, a reversed range, names and the question mark are all refused. A part
        // holding just a space, as in "1, ,2", is refused, unlike a wholly empty part; a lone
        // comma leaves no part at all and fails.
        for (const char *bad : {"*/0", "5-1", "MON", "?", "60", "", ",", "1-", "*/x", "1, ,2"})
            QVERIFY2(!isValidCronField(QString::fromLatin1(bad), 0, 59), bad);
        QVERIFY(isValidCronField(QStringLiteral("1,,"), 0, 59)); // empty parts are dropped
    }

    void cronStatus_data()
    {
        QTest::addColumn<QString>("cron");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "   " << "" << false;
        QTest::newRow("weekdays") << "0 8 * * 1-5" << "Valid" << true;
        QTest::newRow("four fields") << "0 8 * *" << "Invalid format — expected 5 fields: min  hour  day  month  weekday"
                                     << false;
        QTest::newRow("hour 24") << "0 24 * * *"
                                 << "Invalid — a field is out of range (min 0-59, hour 0-23, day 1-31, month 1-12, weekday 0-7)"
                                 << false;
        // Days start at 1 although minutes and hours start at 0, so each field needs its own lower
        // bound.
        QTest::newRow("day 0") << "0 0 0 * *"
                               << "Invalid — a field is out of range (min 0-59, hour 0-23, day 1-31, month 1-12, weekday 0-7)"
                               << false;
    }

    void cronStatus()
    {
        QFETCH(QString, cron);
        QFETCH(QString, status);
        QFETCH(bool, valid);
        // Starts as true so that the invalid rows pass only if the function really writes false.
        bool ok = true;
        QCOMPARE(cronStatusText(cron, &ok), status);
        QCOMPARE(ok, valid);
    }

    void simpleSchedules_data()
    {
        QTest::addColumn<QString>("cron");
        // The other numbers are the indexes of the Simple forms, which cronOfSimpleSchedule takes
        // back as its first argument.
        QTest::addColumn<int>("frequency"); // -1: Advanced
        QTest::addColumn<QString>("time");
        QTest::newRow("daily") << "30 6 * * *" << 0 << "06:30";
        QTest::newRow("monday") << " 0  8 * * 1" << 1 << "08:00";
        QTest::newRow("friday") << "15 17 * * 5" << 2 << "17:15";
        QTest::newRow("monthly") << "0 0 1 * *" << 3 << "00:00";
        QTest::newRow("quarter hour") << "*/15 * * * *" << 4 << "";
        QTest::newRow("hourly") << "0 * * * *" << 5 << "";
        // A valid cron expression that no Simple form can express, so it has to stay in Advanced
        // rather than be reduced to something near it.
        QTest::newRow("weekdays") << "0 8 * * 1-5" << -1 << "";
        QTest::newRow("one month") << "0 8 * 3 *" << -1 << "";
        // An hour of 25 has the shape of a daily schedule but yields no schedule at all, not one
        // with an invalid time.
        QTest::newRow("hour out of range") << "0 25 * * *" << -1 << "";
        QTest::newRow("four fields") << "0 8 * *" << -1 << "";
    }

    void simpleSchedules()
    {
        QFETCH(QString, cron);
        QFETCH(int, frequency);
        QFETCH(QString, time);
        const std::optional<SimpleSchedule> simple = simpleScheduleOf(cron);
        QCOMPARE(simple.has_value(), frequency >= 0);
        if (!simple)
            return;
        QCOMPARE(simple->frequency, frequency);
        // The time is optional inside the schedule: the quarter-hour and hourly forms have none.
        QCOMPARE(simple->time ? simple->time->toString(QStringLiteral("HH:mm")) : QString(), time);
        // Written back from the Simple controls, the same expression (spaces aside).
        const QTime at = simple->time.value_or(QTime(8, 0));
        // For forms without a time, 08:00 is passed and must not show in the result: index 5 still
        // gives "0 * * * *". Simplifying turns " 0  8 * * 1" into "0 8 * * 1" before comparing.
        QCOMPARE(cronOfSimpleSchedule(frequency, at), cron.simplified());
    }

    void generalKeysAndAddresses()
    {
        QCOMPARE(reportFormatIndex(QStringLiteral("xlsx")), 0);
        // Format keys are matched as keys, not as file extensions: excel gives 3, while xlsx gives
        // 0.
        QCOMPARE(reportFormatIndex(QStringLiteral("excel")), 3);
        QCOMPARE(reportFormatForIndex(7), QStringLiteral("pdf"));
        QCOMPARE(reportPageSizeIndex(QStringLiteral("A4")), 0);
        // Index 1 stands for a4, yet "A4" gives 0 above, so the page size key is case-sensitive.
        QCOMPARE(reportPageSizeForIndex(1), QStringLiteral("a4"));
        QVERIFY(isValidEmailAddress(QStringLiteral("ops@plant.example")));
        for (const char *bad : {"ops @plant.example", "a@b@c.example", "ops@plant"})
            QVERIFY2(!isValidEmailAddress(QString::fromLatin1(bad)), bad);
        // Addresses the gateway's mail sender refuses, and with them the mail to every recipient.
        for (const QString &unmailable : {QStringLiteral("ops\u00A0shift@plant.example"), QStringLiteral("j\u00F6rg@plant.example"),
                                          QStringLiteral("ops;qa@plant.example"), QStringLiteral("(ops)@plant.example"),
                                          QStringLiteral("ops@pl\u2028ant.example")})
            QVERIFY2(!isValidEmailAddress(unmailable), qPrintable(unmailable));
        // Dots, hyphens, plus signs, underscores and digits must stay allowed, so the refusals
        // above cannot be widened to all punctuation.
        QVERIFY(isValidEmailAddress(QStringLiteral("o.p-s+shift_1@plant-2.example")));
    }

    // The box before a render lists the refused pictures: however many, and whatever each reason
    // holds, it keeps to one box.
    void refusedPicturesAreListedCut_data()
    {
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("tail");
        // A reason as the asset client keeps it: cut already, to 20 lines of 500 and its marks.
        const QString boxOfItsOwn = QStringList(20, QString(500, u'r') + QChar(0x2026)).join(u'\n') + u'\n' + QChar(0x2026);
        // Ending with p2 shows that the names are sorted, since a QHash has no defined order.
        QTest::newRow("a few") << 3 << QStringLiteral("HTTP 413") << QStringLiteral("p2.png: HTTP 413");
        // Ten pictures are listed and the rest counted: 500 - 10 = 490.
        QTest::newRow("many") << 500 << QStringLiteral("HTTP 413") << QStringLiteral("\u2026and 490 more");
        // Ten entries of 21 lines each would make 210 lines, so limiting the number of pictures is
        // not enough. The closing count must survive the cut of the reasons as well.
        QTest::newRow("many, each reason a box") << 500 << boxOfItsOwn << QStringLiteral("\u2026and 490 more");
    }
    void refusedPicturesAreListedCut()
    {
        QFETCH(int, pictures);
        QFETCH(QString, reason);
        QFETCH(QString, tail);
        QHash<QString, QString> refused;
        for (int i = 0; i < pictures; ++i)
            refused.insert(QStringLiteral("p%1.png").arg(i), reason);
        const QString listed = refusedPicturesList(refused);
        // Only the first 20 characters of the reason are compared, because a long one may be
        // shortened in the list.
        QVERIFY2(listed.startsWith(QStringLiteral("p0.png: ") + reason.left(20)), qPrintable(listed.left(200)));
        QVERIFY2(listed.endsWith(tail), qPrintable(listed.right(200)));
        VERIFY_SHOWN_CUT(listed, 22, 510);
    }

    void renderFileNames()
    {
        QCOMPARE(reportFileExtension(QStringLiteral("excel")), QStringLiteral("xlsx"));
        QCOMPARE(reportFileFilter(QStringLiteral("excel")), QStringLiteral("Excel workbook (*.xlsx)"));
        QCOMPARE(reportFileFilter(QStringLiteral("html")), QStringLiteral("HTML files (*.html *.htm)"));
        // The key is case-sensitive, and an unknown one falls back to pdf.
        QCOMPARE(reportFileExtension(QStringLiteral("Excel")), QStringLiteral("pdf"));
        // The name carries the current time, so a pattern is matched instead of fixed text. The
        // spaces and the dot in v1.2 become underscores, leaving one dot before the extension.
        const QRegularExpression stamp(QStringLiteral("^Shift_report_v1_2_\\d{8}T\\d{6}Z\\.csv$"));
        QVERIFY2(stamp.match(defaultReportFileName(QStringLiteral("Shift report v1.2"), QStringLiteral("csv"))).hasMatch(),
                 qPrintable(defaultReportFileName(QStringLiteral("Shift report v1.2"), QStringLiteral("csv"))));
        QVERIFY(defaultReportFileName(QString(), QStringLiteral("pdf")).startsWith(QStringLiteral("report_")));
        // Letters outside ASCII and hyphens are kept.
        QVERIFY(defaultReportFileName(QStringLiteral("Zähler-1"), QStringLiteral("pdf")).startsWith(QStringLiteral("Zähler-1_")));
        QCOMPARE(defaultReportFileName(QStringLiteral("Shift/Daily"), QStringLiteral("pdf")).left(12), QStringLiteral("Shift_Daily_"));
    }

    // A run's download is proposed under one plain file name: a report in a folder of the project,
    // or a run id with path characters, never points the dialog into another folder.
    void runDownloadFileNames_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("runId");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("plain") << "Shift report" << "20261229-0815" << "Shift_report_20261229-0815";
        QTest::newRow("in a folder") << "Shift/Daily" << "7" << "Shift_Daily_7";
        // Each unsuitable character becomes one underscore and runs are not merged: the six
        // characters of "../../" give six underscores.
        QTest::newRow("climbing out") << "../../etc/passwd" << "1" << "______etc_passwd_1";
        // The run id goes through the same replacement as the report name, so a/b becomes a_b.
        QTest::newRow("drive and backslash") << "C:\\Reports\\Daily" << "a/b" << "C__Reports_Daily_a_b";
        QTest::newRow("line break") << "Zähler" << "r\n1" << "Zähler_r_1";
        QTest::newRow("nothing") << "" << "" << "report_run";
    }

    void runDownloadFileNames()
    {
        QFETCH(QString, report);
        QFETCH(QString, runId);
        QFETCH(QString, proposed);
        const QString name = runDownloadFileName(report, runId);
        QCOMPARE(name, proposed);
        // QFileInfo returns what follows the last separator, so equality means that the name has
        // no folder part.
        QCOMPARE(QFileInfo(name).fileName(), name);
    }
};

// Q_OBJECT in a .cpp file requires the moc output to be included below, after the class is
// complete.
TESSAN_TEST(TestReportEditorRules)

} // namespace reporteditorrules
#include "TestReportEditorRules.moc"

// Page records of the page configuration editors: defaults, JSON read and write.
#include "TessanTestRegistry.h"

#include "model/PageEntry.h"
#include "model/SharedPageSettings.h"
#include "model/ThumbnailNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace pageentry {

using namespace ostrel::tessan;

// Covers the page record, the settings shared by all pages and the file names of thumbnails.
// Expected JSON is compact with sorted keys, the way QJsonDocument writes a QJsonObject.
class TestPageEntry : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const PageEntry page;
        QVERIFY(page.route.isEmpty() && page.pageTitle.isEmpty() && page.primaryView.isEmpty());
        QCOMPARE(page.cornerPriority, QStringLiteral("inherited"));
        for (const PageDockSlot &slot : {page.dockTop, page.dockBottom, page.dockLeft, page.dockRight})
            QCOMPARE(slot, PageDockSlot());
        // The rule is optional: a page without one holds no value, which is not the same as
        // holding a default rule.
        QVERIFY(!page.security);
        const PageSecurityRule rule;
        QVERIFY(rule.capability.isEmpty());
        QCOMPARE(rule.effect, QStringLiteral("login"));
        QCOMPARE(rule.timeoutMinutes, 15);
        QCOMPARE(pageFromJson({}), page);
    }

    // A page read and written without an edit is the object as stored; an edited
    // page writes its own keys in the designer's form and keeps the others.
    void roundTrip_data()
    {
        // `edit` sets the corner priority to "top-bottom" and touches nothing else, so any other
        // difference between `in` and `out` would come from the writer.
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QByteArray>("out");
        // The defaults filled in on reading, such as "inherited", must not turn up in the written
        // object.
        QTest::newRow("route only") << QByteArray(R"({"route":"/a"})") << false << QByteArray(R"({"route":"/a"})");
        // Only the edited key is added; the four docks still equal what was read and stay out.
        QTest::newRow("route only, edited") << QByteArray(R"({"route":"/a"})") << true
                                            << QByteArray(R"({"cornerPriority":"top-bottom","route":"/a"})");
        // A stored rule without a capability survives an edit made elsewhere. It is dropped only
        // when the rule itself is changed to that, as fieldsReadAndWritten() shows.
        QTest::newRow("effect without capability, edited")
            << QByteArray(R"({"route":"/a","cornerPriority":"left-right","security":{"effect":"deny"}})") << true
            << QByteArray(R"({"cornerPriority":"top-bottom","route":"/a","security":{"effect":"deny"}})");
        // A dock given as text cannot be read as a slot, yet the text itself has to come back.
        QTest::newRow("unknown keys and a slot that is no object")
            << QByteArray(R"({"dockTop":"Nav","legacy":true,"route":"/a"})") << false
            << QByteArray(R"({"dockTop":"Nav","legacy":true,"route":"/a"})");
        // Unknown keys are kept inside the rule as well ("note"), and the default timeout of 15 is
        // not added to it.
        QTest::newRow("unknown keys, edited")
            << QByteArray(R"({"legacy":true,"route":"/a","security":{"capability":"TagWrite","note":1}})") << true
            << QByteArray(R"({"cornerPriority":"top-bottom","legacy":true,"route":"/a",)"
                          R"("security":{"capability":"TagWrite","note":1}})");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, in);
        QFETCH(bool, edit);
        QFETCH(QByteArray, out);
        PageEntry page = pageFromJson(QJsonDocument::fromJson(in).object().toVariantMap());
        if (edit)
            page.cornerPriority = QStringLiteral("top-bottom");
        const QVariantMap written = pageToJson(page);
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(written)).toJson(QJsonDocument::Compact), out);
    }

    // This page was never read from JSON, so there is no stored form to go by and each key is
    // written, untouched docks and empty texts included.
    void newPagesAreWrittenWhole()
    {
        PageEntry page;
        page.route = QStringLiteral("/b");
        page.security = PageSecurityRule{QStringLiteral("TagWrite"), QStringLiteral("login"), 15};
        const QVariantMap written = pageToJson(page);
        // A QVariantMap returns its keys in ascending order, so this list has to be alphabetical.
        QCOMPARE(written.keys(), (QStringList{"cornerPriority", "dockBottom", "dockLeft", "dockRight", "dockTop",
                                              "pageTitle", "primaryView", "route", "security"}));
        QCOMPARE(written.value("security").toMap().value("timeoutMinutes").toInt(), 15);
        QCOMPARE(pageCapabilities().size(), 9);
        QCOMPARE(pageCapabilities().first(), QStringLiteral("KestorConfig"));
    }

    void sharedSettings()
    {
        // Holds one of the two anonymous switches, an unknown top-level key ("mine") and an
        // unknown key inside a dock ("own").
        const QVariantMap stored = QJsonDocument::fromJson(R"({"mine":{"x":[1]},"allowAnonymousAlarmAck":false,
            "dockLeft":{"view":"Nav","own":1}})").object().toVariantMap();
        const SharedPageSettings settings = sharedSettingsFromJson(stored);
        QCOMPARE(settings.cornerPriority, QStringLiteral("top-bottom"));
        QCOMPARE(settings.updateMode, QStringLiteral("auto"));
        // The script switch is absent from the JSON and reads as true here; the check on the
        // written map below makes sure this reading is not stored.
        QVERIFY(settings.allowAnonymousScriptRun && settings.showScanButton);
        QVERIFY(!settings.allowAnonymousAlarmAck);
        QCOMPARE(settings.dockLeft.view, QStringLiteral("Nav"));
        // Only unknown top-level keys land in `other`. "own" stays with its dock and comes back
        // through it.
        QCOMPARE(settings.other, (QVariantMap{{"mine", QVariantMap{{"x", QVariantList{1}}}}}));
        const QVariantMap written = sharedSettingsToJson(settings);
        // Eight of the nine keys and "mine": an anonymous switch the project did not hold stays out.
        QCOMPARE(written.size(), 9);
        QVERIFY(!written.contains("allowAnonymousScriptRun"));
        QCOMPARE(written.value("mine"), stored.value("mine"));
        QCOMPARE(written.value("dockLeft").toMap().value("own").toInt(), 1);
        // Equal even though the script switch was left out, since an absent switch reads as true
        // again.
        QCOMPARE(sharedSettingsFromJson(written), settings);
        QCOMPARE(sharedSettingsFromJson({}), SharedPageSettings());
    }

    // The gateway refuses anonymous access unless a switch is stored true: a switch the user
    // did not set goes back as the project held it, so editing another shared setting opens nothing.
    void anonymousSwitchesAsStored_data()
    {
        // `stored` and `written` are raw JSON text for the switch, empty when the key is absent.
        // `set` is the value the user gives, empty for none, and `shown` is what the field reads
        // as.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("set");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("absent, untouched") << QByteArray() << "" << true << QByteArray();
        // Setting true on a field that already reads true is no change, so the key stays absent
        // and the gateway goes on refusing.
        QTest::newRow("absent, checked again") << QByteArray() << "true" << true << QByteArray();
        QTest::newRow("absent, turned off") << QByteArray() << "false" << true << QByteArray("false");
        QTest::newRow("true, untouched") << QByteArray("true") << "" << true << QByteArray("true");
        QTest::newRow("false, untouched") << QByteArray("false") << "" << false << QByteArray("false");
        QTest::newRow("false, turned on") << QByteArray("false") << "true" << false << QByteArray("true");
        // Non-empty text other than "0" or "false" converts to true in Qt, so "no" shows as on.
        // Untouched, it still goes back as the text it was.
        QTest::newRow("text, untouched") << QByteArray(R"("no")") << "" << true << QByteArray(R"("no")");
        QTest::newRow("text, turned off") << QByteArray(R"("no")") << "false" << true << QByteArray("false");
        QTest::newRow("number, untouched") << QByteArray("0") << "" << false << QByteArray("0");
        // A key that is present with null reads as false, while an absent key reads as true.
        QTest::newRow("null, untouched") << QByteArray("null") << "" << false << QByteArray("null");
    }
    void anonymousSwitchesAsStored()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, set);
        QFETCH(bool, shown);
        QFETCH(QByteArray, written);
        // Each row runs for both switches, so neither can be handled differently from the other.
        for (const char *key : {"allowAnonymousScriptRun", "allowAnonymousAlarmAck"}) {
            // For stored text "no" and the first key this gives ,"allowAnonymousScriptRun":"no";
            // for an empty `stored` it adds nothing, so the key is really absent.
            const QByteArray member = stored.isEmpty() ? QByteArray() : ",\"" + QByteArray(key) + "\":" + stored;
            const QByteArray json = "{\"updateMode\":\"auto\"" + member + "}";
            SharedPageSettings settings = sharedSettingsFromJson(QJsonDocument::fromJson(json).object().toVariantMap());
            // A reference, so that the assignment below changes the settings object that gets
            // written.
            bool &field = QByteArray(key) == "allowAnonymousScriptRun" ? settings.allowAnonymousScriptRun
                                                                        : settings.allowAnonymousAlarmAck;
            QCOMPARE(field, shown);
            // Another shared setting edited, and this switch set or not.
            settings.updateMode = QStringLiteral("notify");
            if (!set.isEmpty())
                field = set == QLatin1String("true");
            const QJsonObject out = QJsonObject::fromVariantMap(sharedSettingsToJson(settings));
            QCOMPARE(out.value("updateMode").toString(), QStringLiteral("notify"));
            const QJsonValue value = out.value(QLatin1String(key));
            // A QJsonDocument holds an array or an object, not a bare value. The value is wrapped
            // as ["no"] and the brackets are cut off again. Undefined becomes empty bytes, which
            // keeps an absent key apart from a stored null.
            const QByteArray got = value.isUndefined()
                                       ? QByteArray()
                                       : QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
            QCOMPARE(got, written);
        }
    }

    void thumbnailFileNames_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Main" << "Main.png";
        // Each forbidden character becomes one underscore: the slash, the colon, and then seven in
        // a row after the 1.
        QTest::newRow("folder and forbidden characters") << "Area/Pump:1*?\\\"<>|" << "Area_Pump_1_______.png";
        QTest::newRow("empty") << "" << "";
        // "." and ".." name directories, so they give no file name at all, as the empty view does.
        QTest::newRow("dot") << "." << "";
        QTest::newRow("dots") << ".." << "";
    }
    void thumbnailFileNames()
    {
        QFETCH(QString, view);
        QFETCH(QString, file);
        QCOMPARE(fileNameForThumbnail(view), file);
    }

    void fieldsReadAndWritten()
    {
        const QVariantMap json = QJsonDocument::fromJson(R"({"route":"/circuit/:id","pageTitle":"Circuit",
            "primaryView":"Circuit","cornerPriority":"top-bottom","dockLeft":{"view":"Nav","size":220,"dockId":"left"},
            "security":{"capability":"HistoryRead","effect":"hide","timeoutMinutes":60}})")
                                     .object()
                                     .toVariantMap();
        const PageEntry page = pageFromJson(json);
        QCOMPARE(page.primaryView, QStringLiteral("Circuit"));
        QCOMPARE(page.dockLeft.view, QStringLiteral("Nav"));
        QCOMPARE(page.dockLeft.size, 220);
        QCOMPARE(page.dockRight, PageDockSlot());
        QVERIFY(page.security);
        QCOMPARE(*page.security, (PageSecurityRule{QStringLiteral("HistoryRead"), QStringLiteral("hide"), 60}));
        // Compares two readings rather than two texts, so a field lost in writing would show up
        // here.
        QCOMPARE(pageFromJson(pageToJson(page)), page);

        // A rule left with an empty capability is no rule.
        PageEntry cleared = page;
        // The rule was stored with a capability and is now edited to have none, so the whole
        // "security" key goes, with its effect and timeout.
        cleared.security->capability.clear();
        QVERIFY(!pageToJson(cleared).contains(QStringLiteral("security")));
    }
};

TESSAN_TEST(TestPageEntry)

} // namespace pageentry
#include "TestPageEntry.moc"

// The notification settings' free functions: labels and one-line texts, problem
// lines, the id and clock rules, unreachable channels and the record arrays.
#include "TessanTestRegistry.h"

#include "notifications/NotificationSettingsModel.h"

#include <QJsonDocument>
#include <QTest>

namespace notificationsettingsmodel {

using namespace ostrel::tessan;

namespace {

// JSON that does not parse, or whose top level is not an array, comes back as an empty array, so a
// typo in a literal shows up as empty input rather than as a parse error.
QJsonArray arrayOf(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

QJsonObject objectOf(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// Qt Test pairs slots by name: it runs x_data() first to build the table, then x() once per row,
// so a slot and its _data partner must be renamed together.
class TestNotificationSettingsModel : public QObject
{
    Q_OBJECT

private slots:
    // These rows hold finished results: the functions under test run while the table is built, and
    // oneLineTexts() only compares the two columns. The other tables hold inputs instead.
    void oneLineTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("weekdays") << onCallWindowSummary(objectOf(R"({"days":[1,2,3,4,5],"start":"08:00","end":"17:00"})"))
                                  << "Mon,Tue,Wed,Thu,Fri 08:00-17:00";
        // Every entry is rejected for its own reason: 7 and -1 are out of range, "Mon" is a string
        // and 1.5 is not a whole number. The times are shown as stored, so "1:00" gains no leading
        // zero.
        QTest::newRow("no usable day") << onCallWindowSummary(objectOf(R"({"days":[7,-1,"Mon",1.5],"start":"1:00","end":"2:00"})"))
                                       << "(no days) 1:00-2:00";
        // Days keep the array's order, 5 before 1, and are not sorted. With start and end both
        // absent, only the dash between them is left.
        QTest::newRow("stored order") << onCallWindowSummary(objectOf(R"({"days":[5,1]})")) << "Fri,Mon -";
        // Labels are matched by exact case: "email" becomes "Email", while "EMAIL" matches none
        // and is shown as it stands. The number 3 is skipped.
        QTest::newRow("channels, case kept") << channelListSummary(arrayOf(R"(["email","EMAIL",3,"voice"])"))
                                             << "Email, EMAIL, Voice";
        const QJsonArray contacts = arrayOf(R"([{"id":"ann","name":"Ann"},{"id":"bob","name":""}])");
        QTest::newRow("entry") << rosterEntrySummary(contacts, objectOf(R"({"contact":"ann","channels":["sms"]})"))
                               << "Ann — SMS";
        // Bob's name is present but empty, so the id takes its place. An empty channel list still
        // leaves the separator and its trailing space.
        QTest::newRow("entry by id") << rosterEntrySummary(contacts, objectOf(R"({"contact":"bob","channels":[]})"))
                                     << "bob — ";
        // The "%2" in the id must come out literally: chained QString::arg() calls would take it
        // for a placeholder and put the channel text there.
        QTest::newRow("entry of a missing contact")
            << rosterEntrySummary(contacts, objectOf(R"({"contact":"gone %2","channels":["email"]})"))
            << "(missing contact \"gone %2\") — Email";
        // Names read once for a long list say what the walk says: the first record of an id.
        const DisplayNames twice = displayNamesById(arrayOf(R"([{"id":"ann","name":"Ann"},{"id":"ann","name":"Other"},
                                                               {"id":"bob"},3])"));
        QTest::newRow("looked up, first of an id")
            << rosterEntrySummary(twice, objectOf(R"({"contact":"ann","channels":["sms"]})")) << "Ann — SMS";
        QTest::newRow("looked up, by id") << displayNameForId(twice, "bob", "roster") << "bob";
        // The third argument supplies the noun in the missing text, here "roster"; it plays no
        // part when the id is found.
        QTest::newRow("looked up, missing") << displayNameForId(twice, "gone %2", "roster") << "(missing roster \"gone %2\")";
        // The non-record 3 has no id: an empty id names it, shown by its (empty) id.
        QTest::newRow("looked up, empty id") << displayNameForId(twice, "", "contact") << "";
    }

    void oneLineTexts()
    {
        QFETCH(QString, text);
        QTEST(text, "expected");
    }

    void problemLines_data()
    {
        // The column type must match what the rows stream in: a bare literal is stored as a
        // QString, hence the explicit QByteArray in each row.
        QTest::addColumn<QByteArray>("problems");
        QTest::addColumn<QStringList>("lines");
        // Five problems give five lines, none dropped: an empty object and a non-object both get
        // the placeholder text.
        QTest::newRow("all four shapes")
            << QByteArray(R"([{"path":"a","message":"m"},{"path":"p"},{"message":"only"},{},"x"])")
            << QStringList{"a: m", "p", "only", "(unspecified problem)", "(unspecified problem)"};
    }

    void problemLines()
    {
        QFETCH(QByteArray, problems);
        // The qualification is needed because the test slot of the same name hides the free
        // function inside this class.
        QTEST(ostrel::tessan::problemLines(arrayOf(problems.constData())), "lines");
    }

    void idRule_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("excepted");
        QTest::addColumn<bool>("taken");
        QTest::newRow("another's id") << "ann" << "" << true;
        // Two of the records tested hold "ann", yet neither counts: the exception works by id
        // value, not by skipping a single record.
        QTest::newRow("own id kept") << "ann" << "ann" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("case differs") << "Ann" << "" << false;
    }

    void idRule()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, excepted);
        const QJsonArray records = arrayOf(R"([{"id":"ann"},{"id":"ann"},{"id":"bob"}])");
        QTEST(isIdTaken(records, QStringLiteral("id"), candidate, excepted), "taken");
    }

    void clockTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // The hour may have one digit or two, but the minutes need exactly two, which is why "8:0"
        // is among the bad ones.
        for (const char *ok : {"8:00", "08:00", "23:59", "0:00"})
            QTest::newRow(ok) << ok << true;
        // The last entry has Arabic-Indic digits in its hour, which a check accepting any Unicode
        // digit would let through.
        for (const char *bad : {"24:00", "08:60", "8:0", "008:00", "08:00:00", "08h00", " 08:00", "08:00 ", ":00", "٠٨:00"})
            QTest::newRow(bad) << QString::fromUtf8(bad) << false;
    }

    void clockTimes()
    {
        QFETCH(QString, text);
        QTEST(isValidClockTime(text), "valid");
    }

    void unreachable_data()
    {
        QTest::addColumn<QByteArray>("contact");
        QTest::addColumn<QStringList>("bad");
        // The expected list follows the order of the channels asked about, not the contact's
        // fields.
        QTest::newRow("no phone") << QByteArray(R"({"email":"a@b"})") << QStringList{"sms", "voice", "EMAIL"};
        // An address of spaces alone counts as none, while the phone number covers the other three
        // channels.
        QTest::newRow("blank email") << QByteArray(R"({"email":"  ","phone":"+1"})") << QStringList{"email"};
        QTest::newRow("nothing found") << QByteArray("{}") << QStringList{"email", "sms", "voice", "EMAIL"};
        QTest::newRow("reachable") << QByteArray(R"({"email":"a@b","phone":"+1"})") << QStringList{};
    }

    void unreachable()
    {
        QFETCH(QByteArray, contact);
        const QJsonArray channels = arrayOf(R"(["email","sms","voice","EMAIL"])");
        // An upper-case key is not the e-mail channel: it needs a phone like the others.
        QTEST(unreachableChannels(objectOf(contact.constData()), channels), "bad");
    }

    void recordArrays()
    {
        const QJsonArray three = arrayOf(R"([{"id":"a"},{"id":"b"},{"id":"c","n":1}])");
        // A known id is replaced where it stands: "c" stays at index 2 with n now 2, and the size
        // stays 3. An unknown id, "d" below, makes it 4.
        const QJsonArray replaced = upsertById(three, QStringLiteral("id"), objectOf(R"({"id":"c","n":2})"));
        QCOMPARE(replaced.at(2).toObject().value("n").toInt(), 2);
        QCOMPARE(replaced.size(), 3);
        QCOMPARE(upsertById(three, QStringLiteral("id"), objectOf(R"({"id":"d"})")).size(), 4);
        // Removal takes out every record with the id, so both "a" records go.
        QCOMPARE(removeById(arrayOf(R"([{"id":"a"},{"id":"b"},{"id":"a"}])"), QStringLiteral("id"), QStringLiteral("a")),
                 arrayOf(R"([{"id":"b"}])"));
        // A move past either end, from 0 to -1 or from 2 to 3, returns the array unchanged.
        QCOMPARE(moveJsonArrayItem(three, 0, -1), three);
        QCOMPARE(moveJsonArrayItem(three, 2, 1), three);
        QCOMPARE(moveJsonArrayItem(three, 1, -1).at(0).toObject().value("id").toString(), QStringLiteral("b"));
    }

    // A renamed contact or roster takes what named it along; nothing else is touched.
    void renamesFollow_data()
    {
        QTest::addColumn<bool>("contact");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("entries and fallbacks")
            << true
            << R"({"x":1,"rosters":[{"id":"r","entries":[{"contact":"ann","channels":["sms"]},{"contact":"bob"}],"fallbackContacts":["ann","bob"]}]})"
            << R"({"x":1,"rosters":[{"id":"r","entries":[{"contact":"anna","channels":["sms"]},{"contact":"bob"}],"fallbackContacts":["anna","bob"]}]})";
        // Renaming alone would give "anna" three times; the list must come out with just one.
        QTest::newRow("a stale new id among the fallbacks is not doubled")
            << true << R"({"rosters":[{"fallbackContacts":["anna","ann","ann"]}]})"
            << R"({"rosters":[{"fallbackContacts":["anna"]}]})";
        // The last roster's own id is "ann" too, but a contact rename must leave roster ids alone.
        QTest::newRow("values of other types and other rosters stay")
            << true << R"({"rosters":[7,{"entries":[3,{"contact":5}],"fallbackContacts":{"ann":1}},{"id":"ann"}]})"
            << R"({"rosters":[7,{"entries":[3,{"contact":5}],"fallbackContacts":{"ann":1}},{"id":"ann"}]})";
        QTest::newRow("no rosters") << true << R"({"rosters":"ann"})" << R"({"rosters":"ann"})";
        // Only a stage's "roster" value refers to a roster, so the agent and the policy that are
        // also called "ann" keep their names.
        QTest::newRow("stages") << false
                                << R"({"policies":[{"stages":[{"roster":"ann"},{"kind":"ondiraRca","agent":"ann"},{"roster":"bob"}]},{"id":"ann"}]})"
                                << R"({"policies":[{"stages":[{"roster":"anna"},{"kind":"ondiraRca","agent":"ann"},{"roster":"bob"}]},{"id":"ann"}]})";
    }
    void renamesFollow()
    {
        QFETCH(bool, contact);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QJsonObject section = objectOf(before.toUtf8().constData());
        const auto rename = contact ? withContactRenamed : withRosterRenamed;
        QCOMPARE(rename(section, QStringLiteral("ann"), QStringLiteral("anna")), objectOf(after.toUtf8().constData()));
        // Renaming to the same id must change nothing, even where a real rename would merge
        // duplicates: ["anna","ann","ann"] keeps all three entries here.
        QCOMPARE(rename(section, QStringLiteral("ann"), QStringLiteral("ann")), section);
    }
};

TESSAN_TEST(TestNotificationSettingsModel)

} // namespace notificationsettingsmodel
#include "TestNotificationSettingsModel.moc"

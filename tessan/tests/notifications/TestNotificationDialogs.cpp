// The record dialogs driven as a user would fill them: the OK checks in order, what
// goes back into the record, nested entry and window dialogs, and references to
// contacts, rosters and agents that are gone kept as they are.
#include "ScriptedPrompts.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "notifications/EscalationPolicyDialogs.h"
#include "notifications/NotificationRecordDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <optional>

namespace notificationdialogs {

using namespace ostrel::tessan;
using namespace tessantest;

namespace {

// A text that does not parse gives an empty array rather than an error, so a slip in a literal
// shows up later as a dialog with no contacts or rosters.
QJsonArray jsonArray(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// Like jsonArray, gives an empty object when the text does not parse. The comparisons made with
// its result ignore the order of keys, but the order inside arrays counts.
QJsonObject jsonObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Ann can be reached by email alone and Bob by phone alone, so for either one a test can pick a
// channel that works and one that raises the question. Bob's empty name makes rows fall back to
// his id, as in "bob — SMS".
const QJsonArray kContacts = jsonArray(R"([{"id":"ann","name":"Ann","email":"ann@plant.example","phone":""},
                                           {"id":"bob","name":"","email":"","phone":"+15555550100"}])");
// The night roster has no name, so a stage row naming it shows the id: "3. night — 300s ack
// timeout". The day roster is first, which makes it the one a new stage starts with.
const QJsonArray kRosters = jsonArray(R"([{"id":"day","name":"Day shift"},{"id":"night","name":""}])");

// The dialogs open without waiting; under the scripted prompts each is answered as it opens.
// These say whether OK gave a record, and put it in place of the one handed in.
bool takeWritten(const std::optional<QJsonObject> &written, QJsonObject &record)
{
    // When OK gave nothing, the record handed in is left alone. Tests rely on this to compare a
    // refused or cancelled record with what they passed.
    if (written)
        record = *written;
    return written.has_value();
}

// An empty oldId opens the dialog for a new contact; otherwise it names the contact being edited,
// whose own id does not count as a duplicate. The same holds for the roster and policy helpers
// below.
bool runContactDialog(QWidget *parent, QJsonObject &contact, const QJsonArray &contacts, const QString &oldId)
{
    std::optional<QJsonObject> written;
    // The callback writes into a local by reference. That holds because the script has answered
    // the dialog before the open call returns; a dialog left open past this function would write
    // into a variable that is gone.
    openContactDialog(parent, contact, contacts, oldId, [&written](const QJsonObject &r) { written = r; });
    return takeWritten(written, contact);
}

bool runRosterDialog(QWidget *parent, QJsonObject &roster, const QJsonArray &contacts, const QJsonArray &rosters,
                     const QString &oldId)
{
    std::optional<QJsonObject> written;
    openRosterDialog(parent, roster, contacts, rosters, oldId, [&written](const QJsonObject &r) { written = r; });
    return takeWritten(written, roster);
}

// An entry has no id of its own, so there is no oldId and no list of siblings to compare with. The
// contacts are needed both to fill the chooser and to judge whether the ticked channels can reach
// the chosen one.
bool runRosterEntryDialog(QWidget *parent, QJsonObject &entry, const QJsonArray &contacts)
{
    std::optional<QJsonObject> written;
    openRosterEntryDialog(parent, entry, contacts, [&written](const QJsonObject &r) { written = r; });
    return takeWritten(written, entry);
}

bool runWindowDialog(QWidget *parent, QJsonObject &window)
{
    std::optional<QJsonObject> written;
    openWindowDialog(parent, window, [&written](const QJsonObject &r) { written = r; });
    return takeWritten(written, window);
}

// The rosters fill the chooser of a notify stage and the agents that of a root cause stage.
// Passing an empty AgentChoices is enough for tests that stay with the notify kind.
bool runStageDialog(QWidget *parent, QJsonObject &stage, const QJsonArray &rosters, const AgentChoices &agents)
{
    std::optional<QJsonObject> written;
    openStageDialog(parent, stage, rosters, agents, [&written](const QJsonObject &r) { written = r; });
    return takeWritten(written, stage);
}

// The rosters and agents are handed on to the stage dialogs opened from the policy, while policies
// serves the duplicate id check together with oldId.
bool runPolicyDialog(QWidget *parent, QJsonObject &policy, const QJsonArray &rosters, const QJsonArray &policies,
                     const QString &oldId, const AgentChoices &agents)
{
    std::optional<QJsonObject> written;
    openPolicyDialog(parent, policy, rosters, policies, oldId, agents, [&written](const QJsonObject &r) { written = r; });
    return takeWritten(written, policy);
}

// Presses OK once; the dialog either accepts or stays open with a warning, and one
// never accepted comes back rejected (Cancel would ask about the fields typed first).
void okOnly(QDialog *dialog)
{
    // Relies on the naming shared by these dialogs: "notifyContactDialog" loses the six characters
    // of "Dialog" and becomes "notifyContact", which gives the button "notifyContact_ok". A dialog
    // named otherwise would not have its button found.
    const QString prefix = dialog->objectName().chopped(QStringLiteral("Dialog").size());
    press(dialog, prefix + QStringLiteral("_ok"));
}

} // namespace

// The tests share no state: each queues its scripts first, then runs a dialog, then looks at the
// messages and the record. The script has to be queued before the run, since the dialog is
// answered while it opens. A failing QCOMPARE or QVERIFY inside a script leaves just that lambda,
// so the failure is recorded and the test body still goes on.
class TestNotificationDialogs : public QObject
{
    Q_OBJECT

private slots:
    // An empty refusal means that OK is expected to accept; otherwise it is the title of the one
    // warning. An empty oldId stands for a new contact.
    void contactChecks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("oldId");
        QTest::addColumn<QString>("refusal");
        // Together with the padding added by the test, this types five spaces, which trim to an
        // empty id.
        QTest::newRow("blank id") << "   " << "a@b" << "" << "" << "Id required";
        QTest::newRow("another's id") << "bob" << "a@b" << "" << "" << "Duplicate id";
        QTest::newRow("own id kept") << "ann" << "a@b" << "" << "ann" << "";
        QTest::newRow("another's id on edit") << "bob" << "a@b" << "" << "ann" << "Duplicate id";
        QTest::newRow("blank email, no phone") << "cy" << "   " << "" << "" << "No way to reach this contact";
        // A blank email does not matter once there is a phone. It is still expected back as the
        // three spaces typed, since the id is the one field trimmed.
        QTest::newRow("blank email, a phone") << "cy" << "   " << "+1" << "" << "";
    }

    void contactChecks()
    {
        QFETCH(QString, id);
        QFETCH(QString, email);
        QFETCH(QString, phone);
        QFETCH(QString, oldId);
        QFETCH(QString, refusal);
        ScriptedPrompts prompts;
        prompts.then([&](QDialog *d) {
            QCOMPARE(d->windowTitle(), oldId.isEmpty() ? QStringLiteral("New contact") : QStringLiteral("Edit contact"));
            // The padding puts the trimming to work in each row: " bob " has to be recognised as
            // the duplicate of "bob", and " ann " as the id the edited contact already has.
            typeInto(d, "notifyContact_id", QStringLiteral(" ") + id + QStringLiteral(" "));
            typeInto(d, "notifyContact_name", QStringLiteral(" Cy "));
            typeInto(d, "notifyContact_email", email);
            typeInto(d, "notifyContact_phone", phone);
            okOnly(d);
        });
        // The extra key tells the two outcomes apart: a written record is built anew from the
        // fields and lacks it, a refused one must still carry it.
        QJsonObject contact{{"id", oldId}, {"extra", 1}};
        const bool accepted = runContactDialog(nullptr, contact, kContacts, oldId);
        QCOMPARE(accepted, refusal.isEmpty());
        // One OK gives at most one warning, so the whole list of titles is compared and not just
        // its first element.
        QCOMPARE(prompts.messageTitles(), refusal.isEmpty() ? QStringList{} : QStringList{refusal});
        if (accepted) {
            // Ids trimmed, the rest as typed, nothing else kept.
            QCOMPARE(contact, (QJsonObject{{"id", id.trimmed()}, {"name", " Cy "}, {"email", email}, {"phone", phone}}));
        } else {
            QCOMPARE(contact, (QJsonObject{{"id", oldId}, {"extra", 1}}));
        }
    }

    // The row for "gone" names a contact that is not in the list, so it has neither address nor
    // number. Its two channels need different things, which gives the joined wording "email
    // address or phone number" and the labels "Email, Voice".
    void entryReachability_data()
    {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QString>("missingWord");
        QTest::addColumn<QString>("labels");
        QTest::newRow("sms without phone") << "ann" << QStringList{"sms"} << "phone number" << "SMS";
        QTest::newRow("email without address") << "bob" << QStringList{"email"} << "email address" << "Email";
        QTest::newRow("neither") << "gone" << QStringList{"email", "voice"} << "email address or phone number"
                                 << "Email, Voice";
    }

    void entryReachability()
    {
        QFETCH(QString, contact);
        QFETCH(QStringList, channels);
        QFETCH(QString, missingWord);
        QFETCH(QString, labels);
        ScriptedPrompts prompts;
        // Used for both runs. The first run writes nothing, so the second dialog opens on the same
        // entry without channels and has to be filled again.
        const auto fill = [&](QDialog *d) {
            for (const QString &key : channels)
                tick(d, QStringLiteral("notifyEntry_channel_") + key);
            okOnly(d);
        };
        // Cancel on the question leaves the dialog open; Save keeps the entry.
        prompts.then(fill).answer(QMessageBox::Cancel);
        // Just the contact is stored. The channels come from the ticks in the script, so finding
        // them in the record at the end shows that the second OK wrote it.
        QJsonObject entry{{"contact", contact}};
        QVERIFY(!runRosterEntryDialog(nullptr, entry, kContacts));
        prompts.then(fill).answer(QMessageBox::Save);
        QVERIFY(runRosterEntryDialog(nullptr, entry, kContacts));
        // One question for each run: the first answered Cancel, the second Save. Another one here
        // would mean that saving asked again.
        QCOMPARE(prompts.messages.size(), 2);
        QCOMPARE(prompts.messages.first().title, QStringLiteral("Channel cannot reach this contact"));
        // The contact is named by its id, so the first row reads "'ann' has no phone number, so
        // SMS can never reach them." The places %2 and %3 occur more than once, and one call to
        // arg with several values fills every occurrence.
        QCOMPARE(prompts.messages.first().text,
                 QStringLiteral("'%1' has no %2, so %3 can never reach them.\n\nYou can keep this entry while you finish "
                                "the roster. The gateway will save it and keep reporting it on every save until the "
                                "contact's %2 is filled in — until then, nothing sent through %3 arrives.")
                     .arg(contact, missingWord, labels));
        // A contact that is gone is written back as it was, never the first one.
        QCOMPARE(entry.value("contact").toString(), contact);
        // The order counts here: email comes before voice, as in the row's list.
        QCOMPARE(QJsonDocument(entry.value("channels").toArray()).toJson(QJsonDocument::Compact),
                 QJsonDocument(QJsonArray::fromStringList(channels)).toJson(QJsonDocument::Compact));
    }

    // A stored contact that is not in the list gets a choice of its own and is the one shown at
    // first, so that opening and saving does not quietly move the entry to somebody else. Once
    // another contact is picked, that one is written.
    void aMissingContactIsOfferedAsItselfUntilAnotherIsPicked()
    {
        ScriptedPrompts prompts;
        QString shown;
        prompts.then([&](QDialog *d) {
            auto *combo = widgetIn<QComboBox>(d, "notifyEntry_contact");
            // Read before the choice is changed, since afterwards the combo shows Ann.
            shown = combo->currentText();
            // The items carry the contact's id as their data, so the choice is found by id,
            // whatever its text or its place after the entry for the missing contact.
            combo->setCurrentIndex(combo->findData(QStringLiteral("ann")));
            tick(d, "notifyEntry_channel_email");
            okOnly(d);
        });
        QJsonObject entry{{"contact", "gone"}, {"channels", QJsonArray{"email"}}};
        QVERIFY(runRosterEntryDialog(nullptr, entry, kContacts));
        QCOMPARE(shown, QStringLiteral("(missing contact \"gone\")"));
        QCOMPARE(entry.value("contact").toString(), QStringLiteral("ann"));
        // Ann has an address and email is the ticked channel, so nothing is asked. Had the check
        // still looked at "gone", the question about reaching the contact would be listed.
        QVERIFY(prompts.messages.isEmpty());
    }

    // The contact is checked before the channels. The first dialog has neither, and just the
    // contact is reported; the second has contacts, starts with the first of them selected, and so
    // gets as far as the missing channel.
    void entryChecksInOrder()
    {
        ScriptedPrompts prompts;
        prompts.then(okOnly);
        QJsonObject entry;
        QVERIFY(!runRosterEntryDialog(nullptr, entry, {}));
        prompts.then(okOnly);
        QVERIFY(!runRosterEntryDialog(nullptr, entry, kContacts));
        QCOMPARE(prompts.messageTitles(), (QStringList{"No contact selected", "No channel selected"}));
    }

    // Scripts are used up in the order in which dialogs open, not in the order they finish. The
    // roster's first Add opens the entry with the second script, whose own Add opens the window
    // with the third; the roster's second Add then takes the fourth. Moving a script in this chain
    // would hand it the wrong dialog.
    void rosterWithEntriesWindowsAndFallbacks()
    {
        ScriptedPrompts prompts;
        prompts
            .then([&](QDialog *roster) {
                typeInto(roster, "notifyRoster_id", QStringLiteral("ops"));
                press(roster, "notifyRosterEntries_add");
                // By now the first entry is complete with its window, because the press above came
                // back after the nested dialogs were answered. This press brings up the second
                // entry, for Bob.
                press(roster, "notifyRosterEntries_add");
                auto *entries = widgetIn<QListWidget>(roster, "notifyRosterEntries_list");
                QCOMPARE(entries->count(), 2);
                // Down on the last changes nothing; Up on the second moves it first and keeps it selected.
                entries->setCurrentRow(1);
                press(roster, "notifyRosterEntries_down");
                QCOMPARE(entries->currentRow(), 1);
                press(roster, "notifyRosterEntries_up");
                QCOMPARE(entries->currentRow(), 0);
                QCOMPARE(entries->item(0)->text(), QStringLiteral("bob — SMS"));
                auto *fallback = widgetIn<QListWidget>(roster, "notifyRoster_fallbackList");
                // The two known contacts have a row each. The stored fallback "gone" gets none,
                // and so the record written below holds just "bob".
                QCOMPARE(fallback->count(), 2);
                // The second row is Bob, since the rows follow the order of the contacts.
                fallback->item(1)->setCheckState(Qt::Checked);
                press(roster, "notifyRoster_ok");
            })
            .then([&](QDialog *entry) {
                // The contact is left as the dialog opened it, on the first one, which is why the
                // expected record has Ann here.
                tick(entry, "notifyEntry_channel_email");
                press(entry, "notifyEntryWindows_add");
                press(entry, "notifyEntry_ok");
            })
            .then([&](QDialog *window) {
                // The checks in order, then a window past midnight.
                press(window, "notifyWindow_ok");
                // Ticked as 5 and then 1, but written as [1,5]: the days go out in the order of
                // the week and not of the clicks.
                tick(window, "notifyWindow_day5");
                tick(window, "notifyWindow_day1");
                // The leading space is enough for a refusal, so times are not trimmed as ids are.
                typeInto(window, "notifyWindow_start", QStringLiteral(" 22:00"));
                press(window, "notifyWindow_ok");
                typeInto(window, "notifyWindow_start", QStringLiteral("22:00"));
                // Minutes need two digits while the hour may have one: "6:0" is refused and "6:00"
                // is accepted, then written as typed without a leading zero.
                typeInto(window, "notifyWindow_end", QStringLiteral("6:0"));
                press(window, "notifyWindow_ok");
                typeInto(window, "notifyWindow_end", QStringLiteral("6:00"));
                press(window, "notifyWindow_ok");
            })
            .then([&](QDialog *entry) {
                // Index 1 is Bob. Leaving Ann selected with SMS ticked would bring up the question
                // about reaching her, and the list of titles checked below would no longer match.
                widgetIn<QComboBox>(entry, "notifyEntry_contact")->setCurrentIndex(1);
                tick(entry, "notifyEntry_channel_sms");
                press(entry, "notifyEntry_ok");
            });
        QJsonObject roster{{"fallbackContacts", QJsonArray{"gone"}}};
        QVERIFY(runRosterDialog(nullptr, roster, kContacts, kRosters, QString()));
        // OK was pressed four times in the window and refused three times. The list also shows
        // that the entries and the roster were accepted without a message.
        QCOMPARE(prompts.messageTitles(), (QStringList{"No days selected", "Invalid start time", "Invalid end time"}));
        // Bob stands first because Up moved him there. The name was left blank and is written as
        // an empty string, and an entry without windows gets an empty array.
        const QJsonObject expected = jsonObject(R"({"id":"ops","name":"","fallbackContacts":["bob"],"entries":[
            {"contact":"bob","channels":["sms"],"windows":[]},
            {"contact":"ann","channels":["email"],"windows":[{"days":[1,5],"start":"22:00","end":"6:00"}]}]})");
        QCOMPARE(roster, expected);
        QVERIFY(prompts.drained());
    }

    // Lists longer than the rows a dialog lays out: the first so many, a row saying how many more,
    // and a filter (or a typed name in a chooser) that reaches the others over the whole list.
    void longListsAreLaidOutSoFar()
    {
        // The positions used below suppose that kMaxRecordRows is not above 900, so that c-900 and
        // the later contacts lie past the rows laid out. A larger limit needs larger numbers here.
        constexpr int max = int(kMaxRecordRows);
        constexpr int count = 1200;
        QJsonArray contacts;
        QJsonArray entries;
        for (int i = 0; i < count; ++i) {
            contacts << QJsonObject{{"id", QStringLiteral("c-%1").arg(i)}, {"name", QStringLiteral("Person %1").arg(i)},
                                    {"email", QStringLiteral("p%1@plant.example").arg(i)}, {"phone", ""}};
            // Written with the three keys an entry has when it comes out of the dialog, so
            // untouched entries can be compared with the originals directly.
            entries << QJsonObject{{"contact", QStringLiteral("c-%1").arg(i)}, {"channels", QJsonArray{"email"}}, {"windows", QJsonArray{}}};
        }
        // The row saying how many are left out is the last one. Calling this on a list that shows
        // everything would give an ordinary row instead.
        const auto noteOf = [](QListWidget *list) { return list->item(list->count() - 1); };
        ScriptedPrompts prompts;
        prompts.then([&](QDialog *d) {
            auto *list = widgetIn<QListWidget>(d, "notifyRosterEntries_list");
            auto *filter = widgetIn<QLineEdit>(d, "notifyRosterEntries_filter");
            QCOMPARE(list->count(), max + 1);
            QCOMPARE(noteOf(list)->text(), QStringLiteral("…and %1 more not shown").arg(count - max));
            // Without flags the note can be neither selected nor checked, so the buttons cannot
            // take it for a record.
            QCOMPARE(noteOf(list)->flags(), Qt::NoItemFlags);
            QVERIFY(!filter->isHidden());
            // The last entry is found, and moved up and removed as the element it is.
            filter->setText(QStringLiteral("person 1199"));
            // The filter ignores case: "person 1199" finds "Person 1199". The two rows are that
            // match and the note, which counts what the filter hides as well.
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(0)->text(), QStringLiteral("Person 1199 — Email"));
            list->setCurrentRow(0);
            list->item(0)->setSelected(true);
            // Up works on the whole list and not on the rows in view: entry 1199 changes places
            // with 1198, although it is the sole match shown.
            press(d, "notifyRosterEntries_up");
            filter->setText(QStringLiteral("Person 1198"));
            QCOMPARE(list->count(), 2);
            list->setCurrentRow(0);
            list->item(0)->setSelected(true);
            // After the move, 1198 is the last element. Removing it leaves 1199 entries, none of
            // which matches the filter, so just the note remains and gives 1199 as not shown.
            press(d, "notifyRosterEntries_remove");
            QCOMPARE(list->count(), 1);
            QCOMPARE(noteOf(list)->text(), QStringLiteral("…and %1 more not shown").arg(count - 1));
            filter->clear();
            QCOMPARE(list->count(), max + 1);

            // The fallback contacts: the one checked past the rows keeps one, and another is found.
            auto *fallback = widgetIn<QListWidget>(d, "notifyRoster_fallbackList");
            auto *fallbackFilter = widgetIn<QLineEdit>(d, "notifyRoster_fallbackFilter");
            QVERIFY(!fallbackFilter->isHidden());
            // The rows are the first max contacts, then c-1100, which is shown because it is
            // checked, and the note. The count in the note is lower by one for the same reason.
            QCOMPARE(fallback->count(), max + 1 + 1);
            QCOMPARE(noteOf(fallback)->text(), QStringLiteral("…and %1 more not shown").arg(count - max - 1));
            fallbackFilter->setText(QStringLiteral("Person 1150"));
            // The three rows are c-1100, which stays in view though it does not match the filter,
            // the match c-1150, and the note.
            QCOMPARE(fallback->count(), 3);
            QCOMPARE(fallback->item(0)->data(Qt::UserRole).toString(), QStringLiteral("c-1100"));
            QCOMPARE(fallback->item(0)->checkState(), Qt::Checked);
            QCOMPARE(fallback->item(1)->data(Qt::UserRole).toString(), QStringLiteral("c-1150"));
            fallback->item(1)->setCheckState(Qt::Checked);
            // Laying the list out again must not lose the new check; both ids are expected in the
            // written roster.
            fallbackFilter->clear();
            press(d, "notifyRoster_ok");
        });
        QJsonObject roster{{"id", "ops"}, {"name", ""}, {"entries", entries}, {"fallbackContacts", QJsonArray{"c-1100"}}};
        QVERIFY(runRosterDialog(nullptr, roster, contacts, {}, QStringLiteral("ops")));
        QJsonArray expected = entries;
        // Repeats by hand what the buttons did: Up turned the end of the list into 1199, 1198 and
        // Remove took the 1198. So the last position goes, and the one before it now holds the
        // original last entry.
        expected.removeAt(count - 1);
        expected.replace(count - 2, entries.at(count - 1));
        QCOMPARE(roster.value("entries").toArray().size(), count - 1);
        QCOMPARE(roster.value("entries").toArray(), expected);
        QCOMPARE(roster.value("fallbackContacts").toArray(), (QJsonArray{"c-1100", "c-1150"}));

        // The contact chooser: a stored one past the rows is itself; another is typed by name or id.
        const QList<std::pair<QString, QString>> typed{{QString(), QStringLiteral("c-900")},
                                                      {QStringLiteral(" Person 1000 (c-1000) "), QStringLiteral("c-1000")},
                                                      {QStringLiteral("c-1001"), QStringLiteral("c-1001")},
                                                      {QStringLiteral("Person 3 (c-3)"), QStringLiteral("c-3")},
                                                      {QStringLiteral("nobody"), QString()}};
        // An empty text leaves the stored contact as it is, and an empty written value means that
        // OK is refused. Padded text, an id by itself and a contact near the start of the list are
        // covered too.
        for (const auto &[text, written] : typed) {
            QString shown;
            // The copy text = text is there because a structured binding cannot be captured by
            // reference in C++17.
            prompts.then([&, text = text](QDialog *d) {
                auto *contact = widgetIn<QComboBox>(d, "notifyEntry_contact");
                QVERIFY(contact->isEditable());
                // The first max contacts and the stored c-900, which has a choice of its own
                // though it lies past them.
                QCOMPARE(contact->count(), max + 1);
                shown = contact->currentText();
                if (!text.isEmpty())
                    contact->setEditText(text);
                okOnly(d);
            });
            QJsonObject entry{{"contact", "c-900"}, {"channels", QJsonArray{"email"}}, {"windows", QJsonArray{}}};
            QCOMPARE(runRosterEntryDialog(nullptr, entry, contacts), !written.isEmpty());
            QCOMPARE(shown, QStringLiteral("Person 900 (c-900)"));
            // The name "nobody" is refused, so the entry still has the contact it was opened with.
            QCOMPARE(entry.value("contact").toString(), written.isEmpty() ? QStringLiteral("c-900") : written);
        }
        // The scripts of the whole test share one list of messages, so this also shows that
        // neither the roster nor the accepted entries raised a warning.
        QCOMPARE(prompts.messageTitles(), QStringList{"No contact selected"});
        QVERIFY(prompts.drained());
    }

    // A contact, roster or agent whose stored name and id run to megabytes: the rows and choices
    // of the dialogs show them cut, and OK writes the reference whole.
    void hugeStoredTextsAreShownCutAndKeptWhole()
    {
        const QString big(1024 * 1024, QLatin1Char('n'));
        const QJsonArray contacts{QJsonObject{{"id", big}, {"name", big}, {"email", "x@plant.example"}}};
        QWidget parent;
        ScriptedPrompts prompts;
        // An empty entry opens with the first contact selected, so OK writes the huge id without
        // anything being typed.
        QJsonObject entry;
        prompts.then([](QDialog *d) {
            VERIFY_SHOWN_CUT(d->findChild<QComboBox *>("notifyEntry_contact")->itemText(0), 1, 400);
            tick(d, "notifyEntry_channel_email");
            press(d, "notifyEntry_ok");
        });
        QVERIFY(runRosterEntryDialog(&parent, entry, contacts));
        QCOMPARE(entry.value("contact").toString(), big);

        // Reuses the entry just written, so the row text is built from the same huge contact.
        QJsonObject roster{{"id", "r"}, {"entries", QJsonArray{entry}}, {"fallbackContacts", QJsonArray{big}}};
        prompts.then([](QDialog *d) {
            VERIFY_SHOWN_CUT(d->findChild<QListWidget *>("notifyRosterEntries_list")->item(0)->text(), 1, 400);
            VERIFY_SHOWN_CUT(d->findChild<QListWidget *>("notifyRoster_fallbackList")->item(0)->text(), 1, 400);
            press(d, "notifyRoster_ok");
        });
        // The list of rosters holds the edited one itself, and oldId "r" keeps it from being taken
        // for a duplicate.
        QVERIFY(runRosterDialog(&parent, roster, contacts, QJsonArray{roster}, QStringLiteral("r")));
        QCOMPARE(roster.value("fallbackContacts").toArray(), QJsonArray{big});

        const QJsonArray rosters{QJsonObject{{"id", big}, {"name", big}}};
        // The root cause stage has to come first, since a policy ending in one is refused on OK.
        // Its agent is not among those offered, so the text for an agent that is not found is cut
        // as well.
        QJsonObject policy{{"id", "p"},
                           {"stages", QJsonArray{QJsonObject{{"kind", "ondiraRca"}, {"agent", big}},
                                                 QJsonObject{{"roster", big}}}}};
        prompts.then([](QDialog *d) {
            auto *stages = d->findChild<QListWidget *>("notifyPolicyStages_list");
            VERIFY_SHOWN_CUT(stages->item(0)->text(), 1, 400);
            VERIFY_SHOWN_CUT(stages->item(1)->text(), 1, 400);
            stages->setCurrentRow(0);
            // The two Edit presses take the two stage scripts queued below in this order, row 0
            // with the agent and row 1 with the roster.
            press(d, "notifyPolicyStages_edit");
            stages->setCurrentRow(1);
            press(d, "notifyPolicyStages_edit");
            press(d, "notifyPolicy_ok");
        });
        prompts.then([](QDialog *d) {
            VERIFY_SHOWN_CUT(d->findChild<QComboBox *>("notifyStage_agent")->currentText(), 1, 400);
            press(d, "notifyStage_ok");
        });
        prompts.then([](QDialog *d) {
            VERIFY_SHOWN_CUT(d->findChild<QComboBox *>("notifyStage_roster")->currentText(), 1, 400);
            press(d, "notifyStage_ok");
        });
        QVERIFY(runPolicyDialog(&parent, policy, rosters, QJsonArray{policy}, QStringLiteral("p"),
                                AgentChoices{QStringList{QStringLiteral("triage")}, QString(), {}}));
        QVERIFY(prompts.drained());
        const QJsonArray stages = policy.value("stages").toArray();
        // Both stages went through their own dialog and OK, so these checks cover the choice going
        // back to the stage and the stage going back to the policy.
        QCOMPARE(stages.at(0).toObject().value("agent").toString(), big);
        QCOMPARE(stages.at(1).toObject().value("roster").toString(), big);
    }

    // A line edit cuts what is pasted into it at 32767 characters unless told otherwise: a longer
    // address went in cut. A stored name that long takes typing at its end and goes back whole.
    void longFieldsTakeWhatIsTyped()
    {
        const QString big(40000, QLatin1Char('n'));
        ScriptedPrompts prompts;
        prompts.then([&big](QDialog *d) {
            auto *name = widgetIn<QLineEdit>(d, "notifyContact_name");
            // Puts the cursor at the end without selecting. At the usual limit of 32767 the stored
            // name would have been cut when it was set, and a key typed after it would be ignored.
            name->end(false);
            // Sent as a key event carrying its text, so it goes through the field's handling of
            // typing and not through a setter.
            QTest::sendKeyEvent(QTest::Click, name, Qt::Key_Udiaeresis, QStringLiteral("ü"), Qt::NoModifier);
            // Inserting obeys the length limit in the same way as pasting. With the domain added,
            // the address is a little over 40000 characters.
            widgetIn<QLineEdit>(d, "notifyContact_email")->insert(big + QStringLiteral("@plant.example"));
            press(d, "notifyContact_ok");
        });
        QJsonObject contact{{"id", "ann"}, {"name", big}};
        QVERIFY(runContactDialog(nullptr, contact, kContacts, QStringLiteral("ann")));
        QVERIFY(contact.value("name").toString() == big + QStringLiteral("ü"));
        QVERIFY(contact.value("email").toString() == big + QStringLiteral("@plant.example"));
    }

    // With no contacts, Add gives a warning in place of the entry dialog, and the list of dialogs
    // run shows that just the roster opened. A roster without entries is still accepted.
    void aRosterEntryNeedsAContactFirst()
    {
        ScriptedPrompts prompts;
        prompts.then([](QDialog *roster) {
            typeInto(roster, "notifyRoster_id", QStringLiteral("ops"));
            press(roster, "notifyRosterEntries_add");
            press(roster, "notifyRoster_ok");
        });
        QJsonObject roster;
        QVERIFY(runRosterDialog(nullptr, roster, {}, {}, QString()));
        QCOMPARE(prompts.messageTitles(), QStringList{"No contacts yet"});
        QCOMPARE(prompts.dialogsRun, QStringList{"notifyRosterDialog"});
    }

    void newStageDefaultsAndAGoneRosterKept()
    {
        ScriptedPrompts prompts;
        prompts.then(okOnly);
        QJsonObject stage;
        QVERIFY(runStageDialog(nullptr, stage, kRosters, {}));
        // The first roster, no channels and 300 s. The kind is left out, since a stage without one
        // is a notify stage.
        QCOMPARE(stage, jsonObject(R"({"roster":"day","channels":[],"ackTimeoutSec":300})"));

        QString shown;
        prompts.then([&](QDialog *d) {
            shown = widgetIn<QComboBox>(d, "notifyStage_roster")->currentText();
            okOnly(d);
        });
        // The stored kind "notify" is dropped on writing, while the channels and the timeout come
        // back unchanged. The missing roster is kept by its id, not replaced by the first in the
        // list.
        QJsonObject gone = jsonObject(R"({"kind":"notify","roster":"swing","channels":["voice"],"ackTimeoutSec":90})");
        QVERIFY(runStageDialog(nullptr, gone, kRosters, {}));
        QCOMPARE(shown, QStringLiteral("(missing roster \"swing\")"));
        QCOMPARE(gone, jsonObject(R"({"roster":"swing","channels":["voice"],"ackTimeoutSec":90})"));
    }

    // 172800 s is two days. An OK without touching the field must hand the number back, whatever
    // the spin box shows for it; once the field is set, its value counts.
    void aLongAckTimeoutGoesBackAsStoredUnlessChanged()
    {
        ScriptedPrompts prompts;
        prompts.then(okOnly);
        QJsonObject stage = jsonObject(R"({"roster":"day","ackTimeoutSec":172800})");
        QVERIFY(runStageDialog(nullptr, stage, kRosters, {}));
        QCOMPARE(stage.value("ackTimeoutSec").toInteger(), 172800);
        prompts.then([](QDialog *d) {
            widgetIn<QSpinBox>(d, "notifyStage_ackTimeout")->setValue(600);
            okOnly(d);
        });
        // Opens the stage written by the first run, so the long timeout is still in it when the
        // field is changed to 600.
        QVERIFY(runStageDialog(nullptr, stage, kRosters, {}));
        QCOMPARE(stage.value("ackTimeoutSec").toInteger(), 600);
    }

    // Covers the three states of the agent chooser: agents known, none known with a reason given,
    // and a stored agent that is not listed.
    void rootCauseStages()
    {
        ScriptedPrompts prompts;
        // With agents known: the first one and 10 s; switching kind drops the notify keys.
        prompts.then([](QDialog *d) {
            auto *kind = widgetIn<QComboBox>(d, "notifyStage_kind");
            kind->setCurrentIndex(1);
            // Asks whether the panel would show within the dialog, which does not depend on the
            // dialog itself being on screen.
            QVERIFY(widgetIn<QWidget>(d, "notifyStage_rcaPanel")->isVisibleTo(d));
            QVERIFY(!widgetIn<QWidget>(d, "notifyStage_notifyPanel")->isVisibleTo(d));
            okOnly(d);
        });
        QJsonObject stage = jsonObject(R"({"roster":"day","ackTimeoutSec":30})");
        QVERIFY(runStageDialog(nullptr, stage, kRosters, AgentChoices{{"triage", "rca"}, {}}));
        QCOMPARE(stage, jsonObject(R"({"kind":"ondiraRca","agent":"triage","waitSec":10})"));

        // Without agents: the note says why and OK is refused.
        QString note;
        prompts.then([&](QDialog *d) {
            widgetIn<QComboBox>(d, "notifyStage_kind")->setCurrentIndex(1);
            note = widgetIn<QLabel>(d, "notifyStage_agentsNote")->text();
            okOnly(d);
        });
        QJsonObject fresh;
        // The second member is the explanation the dialog shows in its note when there is no agent
        // to choose.
        QVERIFY(!runStageDialog(nullptr, fresh, kRosters, AgentChoices{{}, QStringLiteral("Ondira is off.")}));
        QCOMPARE(note, QStringLiteral("Ondira is off."));
        QCOMPARE(prompts.messageTitles(), QStringList{"No agent selected"});

        // An agent no longer listed stays, marked; a wait beyond 30 s is written bounded.
        QString shown;
        prompts.then([&](QDialog *d) {
            shown = widgetIn<QComboBox>(d, "notifyStage_agent")->currentText();
            okOnly(d);
        });
        QJsonObject old = jsonObject(R"({"kind":"ondiraRca","agent":"retired","waitSec":45})");
        QVERIFY(runStageDialog(nullptr, old, kRosters, AgentChoices{{"triage"}, {}}));
        QCOMPARE(shown, QStringLiteral("retired (not found)"));
        // The wait of 45 becomes 30 on a plain OK. This differs from the acknowledgement timeout,
        // which goes back beyond its usual range when left alone.
        QCOMPARE(old, jsonObject(R"({"kind":"ondiraRca","agent":"retired","waitSec":30})"));
    }

    // With more agents than the chooser offers, one past them is named by typing it, and one
    // stored is shown as itself, not as missing; a name the gateway does not list is refused.
    void anAgentPastThoseOfferedIsTyped()
    {
        // The third member lists agents that exist but are not offered as choices. Their names are
        // accepted when typed, and they make the difference between an agent that is not offered
        // and one that is missing.
        const AgentChoices agents{{"triage"}, {}, {"far", "farther"}};
        ScriptedPrompts prompts;
        QString shown;
        prompts.then([&](QDialog *d) {
            auto *agent = widgetIn<QComboBox>(d, "notifyStage_agent");
            shown = agent->currentText();
            QVERIFY(agent->isEditable());
            okOnly(d);
        });
        QJsonObject stored = jsonObject(R"({"kind":"ondiraRca","agent":"far","waitSec":5})");
        QVERIFY(runStageDialog(nullptr, stored, kRosters, agents));
        // Shown without the "(not found)" that an unlisted agent gets.
        QCOMPARE(shown, QStringLiteral("far"));
        QCOMPARE(stored, jsonObject(R"({"kind":"ondiraRca","agent":"far","waitSec":5})"));
        // The row text knows just one list of names, so the two have to be joined for it. Given
        // agentNames alone, it would mark "far" as missing.
        QCOMPARE(stageRowText(0, stored, kRosters, agents.agentNames + agents.moreAgentNames).contains("missing"), false);

        const QList<std::pair<QString, QString>> typed{{QStringLiteral(" farther "), QStringLiteral("farther")},
                                                      {QStringLiteral("triage"), QStringLiteral("triage")}};
        for (const auto &[text, written] : typed) {
            prompts.then([&, text = text](QDialog *d) {
                // The new stage starts as a notify stage, so the kind is switched first; the agent
                // belongs to the other kind.
                widgetIn<QComboBox>(d, "notifyStage_kind")->setCurrentIndex(1);
                widgetIn<QComboBox>(d, "notifyStage_agent")->setEditText(text);
                okOnly(d);
            });
            QJsonObject fresh;
            QVERIFY(runStageDialog(nullptr, fresh, kRosters, agents));
            QCOMPARE(fresh.value("agent").toString(), written);
        }

        prompts.then([](QDialog *d) {
            widgetIn<QComboBox>(d, "notifyStage_kind")->setCurrentIndex(1);
            widgetIn<QComboBox>(d, "notifyStage_agent")->setEditText(QStringLiteral("nobody"));
            okOnly(d);
        });
        QJsonObject refused;
        QVERIFY(!runStageDialog(nullptr, refused, kRosters, agents));
        QVERIFY(prompts.messageTitles().contains(QStringLiteral("No agent selected")));
    }

    // The problem is the full sentence shown to the user, or empty when the order is fine.
    void stageOrderAndRows_data()
    {
        QTest::addColumn<QByteArray>("stages");
        QTest::addColumn<QString>("problem");
        QTest::newRow("rca then notify") << QByteArray(R"([{"kind":"ondiraRca"},{"roster":"day"}])") << "";
        QTest::newRow("rca last") << QByteArray(R"([{"roster":"day"},{"kind":"ondiraRca"}])")
                                  << "An Ondira RCA stage must be followed by a notification stage: it only holds that "
                                     "stage back.";
        // Two root cause stages in a row are reported although a notify stage does follow them in
        // the end.
        QTest::newRow("two rca") << QByteArray(R"([{"kind":"ondiraRca"},{"kind":"ondiraRca"},{"roster":"day"}])")
                                 << "An Ondira RCA stage must not be followed by another one.";
        // The kind is compared exactly. Were "OndiraRCA" taken for a root cause stage, this lone
        // stage would be refused for having nothing after it.
        QTest::newRow("kind in other case is notify") << QByteArray(R"([{"kind":"OndiraRCA"}])") << "";
    }

    void stageOrderAndRows()
    {
        QFETCH(QByteArray, stages);
        QTEST(stageOrderProblem(jsonArray(stages.constData())), "problem");
    }

    void stageRowTexts()
    {
        // The index counts from zero and is shown from one. The stage has no waitSec, so the
        // default of 10 s appears.
        QCOMPARE(stageRowText(0, jsonObject(R"({"kind":"ondiraRca","agent":"x"})"), kRosters, {"triage"}),
                 QStringLiteral("1. Ondira RCA (missing agent \"x\") — holds the next notification up to 10 s"));
        // With an empty list of agents nothing is known about them, so the agent is shown by its
        // name and not marked as missing.
        QCOMPARE(stageRowText(0, jsonObject(R"({"kind":"ondiraRca","agent":"x"})"), kRosters, {}),
                 QStringLiteral("1. Ondira RCA x — holds the next notification up to 10 s"));
        // Index 2 gives "3.", and the absent ackTimeoutSec gives 300 s.
        QCOMPARE(stageRowText(2, jsonObject(R"({"roster":"night"})"), kRosters, {}), QStringLiteral("3. night — 300s ack timeout"));
        QCOMPARE(stageRowText(0, jsonObject(R"({"roster":"swing","ackTimeoutSec":5})"), kRosters, {}),
                 QStringLiteral("1. (missing roster \"swing\") — 5s ack timeout"));
    }

    // The script walks through the refusals in one dialog: blank id, the taken id "esc", no
    // stages, then a root cause stage at the end. The second stage puts the order right, and the
    // fifth OK is accepted.
    void policyChecksAndWrittenRecord()
    {
        ScriptedPrompts prompts;
        prompts
            .then([](QDialog *d) {
                // Priority stored in another case opened as medium.
                QCOMPARE(widgetIn<QComboBox>(d, "notifyPolicy_minPriority")->currentText(), QStringLiteral("medium"));
                // The stored 99 is brought down to the limit of 10, and 10 is what gets written.
                QCOMPARE(widgetIn<QSpinBox>(d, "notifyPolicy_repeats")->value(), 10);
                press(d, "notifyPolicy_ok");
                typeInto(d, "notifyPolicy_id", QStringLiteral("esc"));
                press(d, "notifyPolicy_ok");
                typeInto(d, "notifyPolicy_id", QStringLiteral("night-esc"));
                press(d, "notifyPolicy_ok");
                // The press comes back after the stage script below has run, so the next OK
                // already sees the new stage. This one is a root cause stage standing last, hence
                // the "Stage order" refusal.
                press(d, "notifyPolicyStages_add");
                press(d, "notifyPolicy_ok");
                press(d, "notifyPolicyStages_add");
                press(d, "notifyPolicy_ok");
            })
            .then([](QDialog *stage) {
                widgetIn<QComboBox>(stage, "notifyStage_kind")->setCurrentIndex(1);
                okOnly(stage);
            })
            .then([](QDialog *stage) { okOnly(stage); });
        QJsonObject policy = jsonObject(R"({"minPriority":"HIGH","maxRepeats":99,"notifyOnClear":true})");
        // The policies hold just "esc", and the empty oldId makes this a new policy, so using that
        // id is a duplicate.
        QVERIFY(runPolicyDialog(nullptr, policy, kRosters, jsonArray(R"([{"id":"esc"}])"), QString(),
                                AgentChoices{{"triage"}, {}}));
        QCOMPARE(prompts.messageTitles(), (QStringList{"Id required", "Duplicate id", "No stages", "Stage order"}));
        QCOMPARE(policy, jsonObject(R"({"id":"night-esc","name":"","minPriority":"medium","maxRepeats":10,
            "notifyOnClear":true,"stages":[{"kind":"ondiraRca","agent":"triage","waitSec":10},
            {"roster":"day","channels":[],"ackTimeoutSec":300}]})"));
    }

    // Cancel or Escape with a field changed asks first: Cancel to the question keeps the
    // dialog and what was typed, Discard drops it; with nothing changed nothing is asked.
    void aChangedRecordIsKeptUntilDiscarded_data()
    {
        // Each kind of dialog is tested with one of the two ways out, Cancel or Escape, three rows
        // for each.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("escape");
        QTest::newRow("contact, Cancel") << "contact" << false;
        QTest::newRow("roster entries, Escape") << "roster" << true;
        QTest::newRow("roster entry, Cancel") << "entry" << false;
        QTest::newRow("on-call window, Escape") << "window" << true;
        QTest::newRow("policy, Cancel") << "policy" << false;
        QTest::newRow("stage, Escape") << "stage" << true;
    }

    void aChangedRecordIsKeptUntilDiscarded()
    {
        QFETCH(QString, kind);
        QFETCH(bool, escape);
        // The record as opened, how to run its dialog, a change the dialog accepts on OK, and the
        // key whose value that change must alter.
        struct Case {
            QJsonObject record;
            std::function<bool(QJsonObject &)> run;
            std::function<void(QDialog *)> edit;
            QString field;
        };
        // The keys must match the kinds in the data rows. An unknown kind would give a default
        // Case, whose empty run throws when it is called.
        const QMap<QString, Case> cases{
            {"contact",
             {jsonObject(R"({"id":"ann","name":"Ann","email":"ann@plant.example","phone":""})"),
              [](QJsonObject &r) { return runContactDialog(nullptr, r, kContacts, QStringLiteral("ann")); },
              [](QDialog *d) { typeInto(d, "notifyContact_name", QStringLiteral("Ann B")); }, "name"}},
            {"roster",
             {jsonObject(R"({"id":"day","name":"Day","entries":[{"contact":"ann","channels":["email"]}],"fallbackContacts":[]})"),
              [](QJsonObject &r) { return runRosterDialog(nullptr, r, kContacts, kRosters, QStringLiteral("day")); },
              [](QDialog *d) {
                  widgetIn<QListWidget>(d, "notifyRosterEntries_list")->item(0)->setSelected(true);
                  press(d, "notifyRosterEntries_remove");
              },
              "entries"}},
            {"entry",
             {jsonObject(R"({"contact":"ann","channels":["email"],"windows":[]})"),
              [](QJsonObject &r) { return runRosterEntryDialog(nullptr, r, kContacts); },
              [](QDialog *d) {
                  widgetIn<QComboBox>(d, "notifyEntry_contact")->setCurrentIndex(1);
                  // Bob has no address, so email left ticked would raise the question about
                  // reaching him at OK, on top of the one about discarding.
                  tick(d, "notifyEntry_channel_email", false);
                  tick(d, "notifyEntry_channel_sms");
              },
              "contact"}},
            {"window",
             {jsonObject(R"({"days":[1],"start":"08:00","end":"17:00"})"),
              [](QJsonObject &r) { return runWindowDialog(nullptr, r); },
              [](QDialog *d) { typeInto(d, "notifyWindow_end", QStringLiteral("18:00")); }, "end"}},
            {"policy",
             {jsonObject(R"({"id":"esc","name":"","minPriority":"medium","maxRepeats":0,"notifyOnClear":false,
                             "stages":[{"roster":"day","channels":[],"ackTimeoutSec":300}]})"),
              [](QJsonObject &r) {
                  return runPolicyDialog(nullptr, r, kRosters, {}, QStringLiteral("esc"), AgentChoices{});
              },
              [](QDialog *d) { widgetIn<QSpinBox>(d, "notifyPolicy_repeats")->setValue(2); }, "maxRepeats"}},
            {"stage",
             {jsonObject(R"({"roster":"day","channels":[],"ackTimeoutSec":300})"),
              [](QJsonObject &r) { return runStageDialog(nullptr, r, kRosters, AgentChoices{}); },
              [](QDialog *d) { widgetIn<QSpinBox>(d, "notifyStage_ackTimeout")->setValue(60); }, "ackTimeoutSec"}},
        };
        const Case c = cases.value(kind);
        // Leaves the dialog in the way the row asks for. What follows, closing or asking, is for
        // the dialog to decide, so the same lambda serves the three parts below.
        const auto drop = [escape](QDialog *d) {
            if (escape) {
                QTest::keyClick(d, Qt::Key_Escape);
                return;
            }
            const QString prefix = d->objectName().chopped(QStringLiteral("Dialog").size());
            press(d, prefix + QStringLiteral("_cancel"));
        };
        const auto ok = [](QDialog *d) { press(d, d->objectName().chopped(QStringLiteral("Dialog").size()) + "_ok"); };

        // Nothing changed: it closes at once.
        ScriptedPrompts untouched;
        untouched.then(drop);
        QJsonObject record = c.record;
        QVERIFY(!c.run(record));
        QCOMPARE(untouched.messageTitles(), QStringList{});

        // Changed, and the question answered Cancel: still open, and OK writes the change.
        ScriptedPrompts kept;
        // Starts at -1 so that a script that did not run fails the check for 0.
        int closings = -1;
        kept.then([&](QDialog *d) {
            // The spy has to exist before the dialog is left, and the count is taken before OK,
            // because accepting the dialog emits finished as well.
            QSignalSpy finished(d, &QDialog::finished);
            c.edit(d);
            drop(d);
            closings = int(finished.size());
            ok(d);
        });
        QVERIFY(c.run(record));
        QCOMPARE(kept.messageTitles(), QStringList{"Discard changes?"});
        QCOMPARE(closings, 0);
        // The run changed the local copy, so c.record still holds the value from before the edit.
        QVERIFY(record.value(c.field) != c.record.value(c.field));

        // Changed, and Discard: closed, the record as it was.
        ScriptedPrompts discarded;
        discarded.answer(QMessageBox::Discard).then([&](QDialog *d) {
            c.edit(d);
            drop(d);
        });
        // The part above wrote its change into record, so it is set back before the dialog is
        // opened again.
        record = c.record;
        QVERIFY(!c.run(record));
        QCOMPARE(discarded.messageTitles(), QStringList{"Discard changes?"});
        QCOMPARE(record, c.record);
    }

    // The dialogs as the engineer meets them, without a driver: each opens over its owner and
    // the command that opened it returns at once, the nested entry dialog and the channel
    // question over the roster included; a refusal is told the same way. Save on the question
    // keeps the entry, and Discard on the roster's question drops the roster unwritten.
    void theDialogsWaitForNothing()
    {
        // A dialog or box run in a loop of its own is met while the click is still handled:
        // closed there, so the test fails instead of hanging.
        bool pressing = false;
        // Set when a modal window is met during a press. It is checked once near the end, after
        // the nested dialog, the refusal and both questions have been opened.
        bool waited = false;
        QTimer guard;
        connect(&guard, &QTimer::timeout, this, [&] {
            // The timer can fire during a press when events are being handled before the press has
            // returned. Together with an active modal window, that means something is waiting in
            // there.
            if (pressing && QApplication::activeModalWidget()) {
                waited = true;
                if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    modal->reject();
            }
        });
        guard.start(20);
        // The flag is set just around the press. Modal dialogs that stay open between two presses
        // are expected, and the guard leaves them alone.
        const auto click = [&](QWidget *in, const QString &name) {
            pressing = true;
            press(in, name);
            pressing = false;
        };
        // Looks among the children of the window it should stand over, so finding the box also
        // shows who owns it. Hidden ones with the same name are passed over, and null means that
        // none is visible.
        const auto shown = [](QWidget *over, const QString &name) -> QWidget * {
            for (QWidget *w : over->findChildren<QWidget *>(name))
                if (w->isVisible())
                    return w;
            return nullptr;
        };
        // Button texts may hold an ampersand for the shortcut, so it is removed before comparing.
        // The box must be a QMessageBox, as the cast does not check; a text no button has clicks
        // nothing.
        const auto answer = [](QWidget *box, const QString &text) {
            for (QAbstractButton *button : static_cast<QMessageBox *>(box)->buttons())
                if (button->text().remove(QLatin1Char('&')) == text)
                    button->click();
        };

        std::optional<QJsonObject> written;
        // The pointer turns null when the dialog is deleted, which the end of the test waits for.
        const QPointer<QDialog> roster =
            openRosterDialog(nullptr, QJsonObject(), kContacts, kRosters, QString(),
                             [&written](const QJsonObject &r) { written = r; });
        QVERIFY(roster && roster->isVisible());
        typeInto(roster, "notifyRoster_id", QStringLiteral("ops"));

        click(roster, "notifyRosterEntries_add");
        QWidget *entry = shown(roster, "notifyEntryDialog");
        QVERIFY(entry);
        // Ann is already selected as the first contact, so the missing channel is what gets
        // refused. The entry stays open behind the box and is used again below.
        click(entry, "notifyEntry_ok");
        QWidget *refusal = shown(entry, "recordRefusalBox");
        QVERIFY(refusal);
        QCOMPARE(refusal->windowTitle(), QStringLiteral("No channel selected"));
        answer(refusal, QStringLiteral("OK"));
        // Ann has no phone: SMS asks, Save keeps the entry.
        tick(entry, "notifyEntry_channel_sms");
        click(entry, "notifyEntry_ok");
        QWidget *question = shown(entry, "recordQuestionBox");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("Channel cannot reach this contact"));
        answer(question, QStringLiteral("Save"));
        QVERIFY(!entry->isVisible());
        // The entry reached the roster's list through its callback, with no call waiting for it.
        QCOMPARE(widgetIn<QListWidget>(roster, "notifyRosterEntries_list")->count(), 1);

        // The key does not go through the click helper, so the flag is set by hand for the guard.
        pressing = true;
        QTest::keyClick(roster, Qt::Key_Escape);
        pressing = false;
        QWidget *discard = shown(roster, "discardChangesBox");
        QVERIFY(discard);
        answer(discard, QStringLiteral("Discard"));
        QVERIFY(!waited);
        // The dialog may be deleted after the answer has been handled, so this lets events run
        // until the pointer is null, for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!roster, 30000);
        QVERIFY(!written);
    }

    // Enter is OK's whatever button has the focus: with Up or Cancel focused it moved the entry
    // once more, or asked to discard what was typed, while OK looked like the button it pressed.
    void enterPressesOkWhereverTheFocusIs_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::newRow("Up") << "notifyRosterEntries_up";
        QTest::newRow("Cancel") << "notifyRoster_cancel";
    }

    void enterPressesOkWhereverTheFocusIs()
    {
        QFETCH(QString, focused);
        // The two entries for Bob differ in channel, so each position can be told apart. Starting
        // from row 2, one Up gives the order 0, 2, 1; if Enter pressed Up again, it would be 2, 0,
        // 1.
        const QJsonArray entries = jsonArray(R"([{"contact":"ann","channels":["email"],"windows":[]},
                                                 {"contact":"bob","channels":["sms"],"windows":[]},
                                                 {"contact":"bob","channels":["voice"],"windows":[]}])");
        std::optional<QJsonObject> written;
        const QPointer<QDialog> roster =
            openRosterDialog(nullptr, QJsonObject{{"id", "day"}, {"entries", entries}}, kContacts, kRosters,
                             QStringLiteral("day"), [&written](const QJsonObject &r) { written = r; });
        // Removes the dialog when a check fails and leaves early; after a normal close the pointer
        // is null and the delete does nothing. Declared after written, it runs first, so the
        // dialog goes while the variable its callback uses still exists.
        const auto closed = qScopeGuard([&roster] { delete roster.data(); });
        // A button has focus just while its window is active, so the focus check below depends on
        // this.
        QVERIFY(QTest::qWaitForWindowActive(roster));
        widgetIn<QListWidget>(roster, "notifyRosterEntries_list")->setCurrentRow(2);
        press(roster, "notifyRosterEntries_up");
        auto *button = widgetIn<QPushButton>(roster, focused);
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        // The key goes to the focused button itself, which is where a press of Enter by the user
        // would arrive.
        QTest::keyClick(button, Qt::Key_Return);
        // Checked without waiting: the record is handed over while the key is handled, whereas the
        // dialog itself may be gone a little later.
        QVERIFY(written.has_value());
        const QJsonArray moved{entries.at(0), entries.at(2), entries.at(1)};
        QCOMPARE(written->value("entries").toArray(), moved);
        QTRY_VERIFY(!roster);
    }

    // With neither a roster nor an agent, a stage has nothing to point to, so Add warns and the
    // stage dialog does not open. The warning changes nothing in the policy, so Cancel closes it
    // without asking about discarding.
    void noRostersNoAgentsNoStage()
    {
        ScriptedPrompts prompts;
        prompts.then([](QDialog *d) {
            press(d, "notifyPolicyStages_add");
            press(d, "notifyPolicy_cancel");
        });
        QJsonObject policy;
        QVERIFY(!runPolicyDialog(nullptr, policy, {}, {}, QString(), {}));
        QCOMPARE(prompts.messageTitles(), QStringList{"No rosters yet"});
        QCOMPARE(prompts.dialogsRun, QStringList{"notifyPolicyDialog"});
    }
};

TESSAN_TEST(TestNotificationDialogs)

} // namespace notificationdialogs
#include "TestNotificationDialogs.moc"

// The notification editor against the real gateway: contact, roster with an on-call
// window and policy built in the record dialogs and saved; the gateway's warning for
// an SMS entry to a contact without a phone; a save after the session's token was
// refused and a new one handed over; and a stage still naming a removed roster
// refused with the gateway's own line, the edits kept.
#include "ScriptedPrompts.h"
#include "TessanTestRegistry.h"
#include "clients/GatewayFixture.h"

#include "notifications/NotificationEditorWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <utility>

namespace notificationgateway {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tessantest;

namespace {

// Text that fails to parse, or whose top level is not an object, gives an empty object rather than
// an error. A typo in an expected literal therefore shows up as a failed comparison in the caller.
QJsonObject jsonOf(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The section with one more contact of that id.
QJsonObject withContact(QJsonObject section, const char *id)
{
    // toArray() hands back a copy, so the longer array has to be inserted again below. The section
    // itself comes in by value, which lets a test keep its base unchanged beside the edited one.
    QJsonArray contacts = section.value("contacts").toArray();
    contacts.append(QJsonObject{{"id", QString::fromLatin1(id)},
                                {"name", QString()},
                                {"email", QString::fromLatin1(id) + QStringLiteral("@plant.example")},
                                {"phone", QString()}});
    section.insert(QStringLiteral("contacts"), contacts);
    return section;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and they share one gateway and
// one editor. Each test builds on what the earlier ones saved: "ann", "day" and "esc" from the
// first are still needed by the next three. Moving, skipping or renaming a slot's records changes
// what later slots find.
class TestNotificationGateway : public QObject
{
    Q_OBJECT

    GatewayFixture gateway;
    // Built in initTestCase once the gateway runs and released in cleanupTestCase, so the widget,
    // its undo stack and its loaded copy carry over from test to test.
    std::unique_ptr<NotificationEditorWidget> editor;

    template <typename T>
    T *part(const char *name)
    {
        // The lookup matches type and object name together, through all nested children. A control
        // whose name or class changes gives null here, and the callers use the result without a
        // check.
        return editor->findChild<T *>(QString::fromLatin1(name));
    }
    QString status() { return part<QLabel>("notifyEditor_status")->text(); }
    QString saveAndWait()
    {
        part<QPushButton>("notifyEditor_save")->click();
        // Waiting runs the event loop, which the network answer needs to arrive. On a timeout the
        // returned text matches no status the tests expect, so the caller's own check fails and
        // shows it.
        if (!QTest::qWaitFor([this] { return !editor->isBusy(); }, 20000))
            return QStringLiteral("(no answer)");
        return status();
    }
    // The session's token; the first one is signed out on the way.
    QString token;
    QJsonObject stored() const
    {
        // Asks the gateway directly instead of the editor, so it shows what was really written. It
        // uses this class's token, which must be replaced before the next call whenever a test
        // signs that session out. Missing keys fall through as an empty object.
        return httpCall(QStringLiteral("GET"), gateway.baseUrl() + QStringLiteral("/api/config/notifications"), {}, token)
            .json()
            .value("notification")
            .toObject();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gateway.start());
        // Kept apart from gateway.token(), which the third test still reads as the first session's
        // token while this one moves on.
        token = gateway.token();
        editor = std::make_unique<NotificationEditorWidget>();
        editor->show();
        editor->configureKestor(gateway.baseUrl(), gateway.token());
        // Edits must not begin before the first load is in, since they are made on top of the
        // loaded copy.
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 20000);
    }

    void cleanupTestCase() { editor.reset(); }

    void theRoadToAPhoneBookIsSaved()
    {
        ScriptedPrompts prompts;
        // Steps are queued in the order the dialogs open, not the order they close. Pressing add
        // in the roster step opens the entry dialog, whose step in turn opens the window dialog;
        // both finish before the roster's own OK is pressed. The policy and its stage nest the
        // same way.
        prompts
            .then([](QDialog *contact) {
                typeInto(contact, "notifyContact_id", QStringLiteral("ann"));
                typeInto(contact, "notifyContact_name", QStringLiteral("Ann"));
                typeInto(contact, "notifyContact_email", QStringLiteral("ann@plant.example"));
                press(contact, "notifyContact_ok");
            })
            .then([](QDialog *roster) {
                typeInto(roster, "notifyRoster_id", QStringLiteral("day"));
                typeInto(roster, "notifyRoster_name", QStringLiteral("Day shift"));
                press(roster, "notifyRosterEntries_add");
                press(roster, "notifyRoster_ok");
            })
            .then([](QDialog *entry) {
                // No contact is picked here, yet "ann" is expected in the saved entry: the
                // dialog's initial choice is part of what is tested.
                tick(entry, "notifyEntry_channel_email");
                press(entry, "notifyEntryWindows_add");
                press(entry, "notifyEntry_ok");
            })
            .then([](QDialog *window) {
                // Days 1 to 5 are ticked by number, and the same numbers are expected back as
                // "days":[1,2,3,4,5].
                for (int day = 1; day <= 5; ++day)
                    tick(window, QStringLiteral("notifyWindow_day%1").arg(day));
                typeInto(window, "notifyWindow_start", QStringLiteral("00:00"));
                typeInto(window, "notifyWindow_end", QStringLiteral("23:59"));
                press(window, "notifyWindow_ok");
            })
            .then([](QDialog *policy) {
                typeInto(policy, "notifyPolicy_id", QStringLiteral("esc"));
                typeInto(policy, "notifyPolicy_name", QStringLiteral("Escalate"));
                press(policy, "notifyPolicyStages_add");
                // Priority, repeats and the clear notice are left alone, as is everything in the
                // stage dialog. The comparison at the end thus pins the defaults: "medium", 0,
                // false, roster "day", no channels and 300 seconds.
                press(policy, "notifyPolicy_ok");
            })
            .then([](QDialog *stage) { press(stage, "notifyStage_ok"); });
        // The order matters: the roster entry needs a contact to name, and the policy stage needs
        // a roster.
        part<QPushButton>("notifyContacts_add")->click();
        part<QPushButton>("notifyRosters_add")->click();
        part<QPushButton>("notifyPolicies_add")->click();
        // Every queued step was used, so no expected dialog failed to open; the next check adds
        // that no message box came up either.
        QVERIFY(prompts.drained());
        QVERIFY(prompts.messages.isEmpty());
        part<QCheckBox>("notifyEditor_enabled")->setChecked(true);
        QCOMPARE(saveAndWait(), QStringLiteral("Saved. Takes effect immediately — no restart needed."));
        // A plain success leaves the state property empty. The later tests find "error" there,
        // also for a save that went through with a warning.
        QVERIFY(part<QLabel>("notifyEditor_status")->property("state").toString().isEmpty());

        const QJsonObject section = stored();
        QCOMPARE(section.value("enabled").toBool(), true);
        // Whole arrays are compared, so an extra record or an extra key fails too. The order of
        // keys within an object does not matter, and the phone left blank is stored as an empty
        // string, not dropped.
        QCOMPARE(section.value("contacts").toArray(),
                 QJsonArray{jsonOf(R"({"id":"ann","name":"Ann","email":"ann@plant.example","phone":""})")});
        QCOMPARE(section.value("rosters").toArray(),
                 QJsonArray{jsonOf(R"({"id":"day","name":"Day shift","entries":[{"contact":"ann",
                    "channels":["email"],"windows":[{"days":[1,2,3,4,5],"start":"00:00","end":"23:59"}]}]})")});
        QCOMPARE(section.value("policies").toArray(),
                 QJsonArray{jsonOf(R"({"id":"esc","name":"Escalate","minPriority":"medium","maxRepeats":0,
                    "notifyOnClear":false,"stages":[{"roster":"day","channels":[],"ackTimeoutSec":300}]})")});
    }

    void anSmsEntryWithoutAPhoneIsSavedWithTheGatewaysWarning()
    {
        ScriptedPrompts prompts;
        prompts
            .then([](QDialog *roster) {
                press(roster, "notifyRosterEntries_add");
                press(roster, "notifyRoster_ok");
            })
            .then([](QDialog *entry) {
                // The first test left "ann" without a phone, so this entry's only channel has
                // nowhere to go.
                tick(entry, "notifyEntry_channel_sms");
                press(entry, "notifyEntry_ok");
            })
            .answer(QMessageBox::Save);
        auto *rosters = part<QListWidget>("notifyRosters_list");
        rosters->setCurrentRow(0);
        part<QPushButton>("notifyRosters_edit")->click();
        // The warning has already come up and been answered with Save while the dialogs were open,
        // before anything is sent to the gateway.
        QCOMPARE(prompts.messageTitles(), QStringList{"Channel cannot reach this contact"});
        const QString outcome = saveAndWait();
        QVERIFY2(outcome.startsWith(QStringLiteral("Saved, but one thing will not reach anyone — ")), qPrintable(outcome));
        // The section was written, but the status is still marked as an error because somebody
        // will not be reached.
        QCOMPARE(part<QLabel>("notifyEditor_status")->property("state").toString(), QStringLiteral("error"));
        // Two entries: the email one from the first test and the SMS one added here.
        QCOMPARE(stored().value("rosters").toArray().first().toObject().value("entries").toArray().size(), 2);
    }

    void aRefusedTokenThenANewOneSavesTheSameEdits()
    {
        const QString first = gateway.token();
        // The second session is opened before the first is closed, so a valid token is at hand
        // when the editor's own is refused.
        const HttpAnswer login = httpCall(QStringLiteral("POST"), gateway.baseUrl() + QStringLiteral("/api/auth/login"),
                                          R"({"username":"admin","password":"correct horse"})");
        const QString second = login.json().value("token").toString();
        QVERIFY(!second.isEmpty());
        // Integer division accepts any 2xx answer: 200 and 204 both give 2. The editor is not told
        // and still holds the token just signed out.
        QCOMPARE(httpCall(QStringLiteral("POST"), gateway.baseUrl() + QStringLiteral("/api/auth/logout"), "{}", first).status / 100, 2);

        ScriptedPrompts prompts;
        prompts.then([](QDialog *contact) {
            typeInto(contact, "notifyContact_id", QStringLiteral("bob"));
            typeInto(contact, "notifyContact_phone", QStringLiteral("+15555550100"));
            press(contact, "notifyContact_ok");
        });
        part<QPushButton>("notifyContacts_add")->click();
        // Attached before the save so that the one signal it raises is counted.
        QSignalSpy expired(editor.get(), &NotificationEditorWidget::authExpired);
        QVERIFY(saveAndWait().startsWith(QLatin1String("Save failed: ")));
        QCOMPARE(expired.count(), 1);
        // stored() reads this member, so it has to change along with the editor's token.
        token = second;
        editor->setToken(second);
        // Nothing is typed again between the two saves; "bob" comes from the edits the refused
        // save left in place. The warning is still there because the SMS entry for "ann" is.
        QVERIFY(saveAndWait().startsWith(QLatin1String("Saved, but one thing")));
        const QJsonArray contacts = stored().value("contacts").toArray();
        QCOMPARE(contacts.size(), 2);
        QCOMPARE(contacts.last().toObject().value("id").toString(), QStringLiteral("bob"));
    }

    void aStageNamingARemovedRosterIsRefusedAndTheEditsStay()
    {
        ScriptedPrompts prompts;
        // Answers the question that removing the roster raises.
        prompts.answer(QMessageBox::Yes);
        part<QListWidget>("notifyRosters_list")->setCurrentRow(0);
        part<QPushButton>("notifyRosters_remove")->click();
        QCOMPARE(part<QListWidget>("notifyRosters_list")->count(), 0);
        const QString outcome = saveAndWait();
        QVERIFY2(outcome.startsWith(QLatin1String("Save failed: ")), qPrintable(outcome));
        // "day" is the id the policy's stage still names, so the user can tell from the status
        // which reference is in the way.
        QVERIFY2(outcome.contains(QLatin1String("day")), qPrintable(outcome));
        QCOMPARE(part<QLabel>("notifyEditor_status")->property("state").toString(), QStringLiteral("error"));
        // The editor keeps the removal and the policy as edited, while the gateway, checked last,
        // still has its one roster. The refused save changed neither side.
        QCOMPARE(part<QListWidget>("notifyRosters_list")->count(), 0);
        QCOMPARE(part<QListWidget>("notifyPolicies_list")->count(), 1);
        QCOMPARE(stored().value("rosters").toArray().size(), 1);
    }

    // Two designers on one gateway: what one saved after the other loaded is not written over
    // unasked. Cancel keeps both the gateway's copy and the edits; Save writes over it, as asked.
    void anotherDesignersSaveIsNotWrittenOverUnasked()
    {
        // The previous test leaves a roster removal that the gateway refuses; carried along, it
        // would make the saves below fail for the wrong reason.
        editor->discardChanges();
        NotificationEditorWidget other;
        other.configureKestor(gateway.baseUrl(), token);
        QTRY_COMPARE_WITH_TIMEOUT(other.findChild<QLabel *>(QStringLiteral("notifyEditor_status"))->text(),
                                  QStringLiteral("Loaded."), 20000);
        // Both editors load before either saves, so they start from the same copy.
        editor->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 20000);
        const auto addContact = [](const char *id) {
            // Only the pointer is captured. That holds because the ids passed are string literals,
            // which outlive the queued step.
            return [id](QDialog *contact) {
                typeInto(contact, "notifyContact_id", QString::fromLatin1(id));
                typeInto(contact, "notifyContact_email", QString::fromLatin1(id) + QStringLiteral("@plant.example"));
                press(contact, "notifyContact_ok");
            };
        };
        {
            ScriptedPrompts prompts;
            prompts.then(addContact("eve"));
            other.findChild<QPushButton *>(QStringLiteral("notifyContacts_add"))->click();
            QVERIFY(prompts.drained());
            other.findChild<QPushButton *>(QStringLiteral("notifyEditor_save"))->click();
            // No longer busy means only that the save has ended; whether "eve" arrived is read
            // from the gateway below.
            QTRY_VERIFY_WITH_TIMEOUT(!other.isBusy(), 20000);
        }
        const auto storedIds = [this] {
            QStringList ids;
            // Each call of this lambda makes a new request, so it shows the gateway's contacts at
            // that moment.
            for (const QJsonValue &c : stored().value("contacts").toArray())
                ids << c.toObject().value("id").toString();
            return ids;
        };
        QVERIFY(storedIds().contains(QStringLiteral("eve")));

        ScriptedPrompts prompts;
        // One dialog step, then one answer for each of the two saves: the first is cancelled, the
        // second goes ahead.
        prompts.then(addContact("fay")).answer(QMessageBox::Cancel).answer(QMessageBox::Save);
        part<QPushButton>("notifyContacts_add")->click();
        QString outcome = saveAndWait();
        QCOMPARE(prompts.messageTitles(), QStringList{QStringLiteral("Notification settings changed on Kestor")});
        QVERIFY2(outcome.startsWith(QLatin1String("Not saved: ")), qPrintable(outcome));
        QCOMPARE(part<QLabel>("notifyEditor_status")->property("state").toString(), QStringLiteral("error"));
        QVERIFY(storedIds().contains(QStringLiteral("eve")));
        QVERIFY(!storedIds().contains(QStringLiteral("fay")));
        QVERIFY(editor->hasUnsavedChanges());

        // The same edits are saved again. The gateway's copy still differs from the one they were
        // made on, so the question returns and the recorded titles go from one to two.
        outcome = saveAndWait();
        QVERIFY2(outcome.startsWith(QLatin1String("Saved")), qPrintable(outcome));
        QCOMPARE(prompts.messageTitles().size(), 2);
        QVERIFY(storedIds().contains(QStringLiteral("fay")));
        // Save replaces the whole section and merges nothing, so the other designer's "eve" is
        // gone.
        QVERIFY(!storedIds().contains(QStringLiteral("eve")));
        // Nothing changed on the gateway since: the next save asks nothing.
        ScriptedPrompts quiet;
        // Toggling the box gives the save something to write; the fresh prompts object counts
        // messages from this save alone.
        part<QCheckBox>("notifyEditor_enabled")->click();
        outcome = saveAndWait();
        QVERIFY2(outcome.startsWith(QLatin1String("Saved")), qPrintable(outcome));
        QVERIFY(quiet.messages.isEmpty());
    }

    // The session is renewed while the question about another designer's save stands, and
    // the old token signed out: "Save" writes with the new token.
    void aSaveAnsweredAfterTheTokenWasRenewedGoesWithTheNewToken()
    {
        NotificationEditorWidget other;
        other.configureKestor(gateway.baseUrl(), token);
        QTRY_COMPARE_WITH_TIMEOUT(other.findChild<QLabel *>(QStringLiteral("notifyEditor_status"))->text(),
                                  QStringLiteral("Loaded."), 20000);
        // The first test saved enabled as true and the previous one toggled it to false. This
        // click saves true, while the shared editor still holds false.
        other.findChild<QCheckBox *>(QStringLiteral("notifyEditor_enabled"))->click();
        other.findChild<QPushButton *>(QStringLiteral("notifyEditor_save"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!other.isBusy(), 20000);
        const bool enabledByOther = stored().value("enabled").toBool();

        // Runs a callback while a message box is waiting, before the scripted answer is given, so
        // the session can change in the middle of a save.
        struct RenewingPrompts : ScriptedPrompts {
            std::function<void()> whileAsked;
            QMessageBox::StandardButton answerMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton) override
            {
                // The exchange empties the member before the callback runs, so it happens once
                // even if another message follows.
                if (whileAsked)
                    std::exchange(whileAsked, {})();
                return ScriptedPrompts::answerMessage(icon, title, text, buttons, defaultButton);
            }
        } prompts;
        // A copy, because the callback overwrites the member and still needs the old value to sign
        // out.
        const QString old = token;
        prompts.whileAsked = [this, &old] {
            token = httpCall(QStringLiteral("POST"), gateway.baseUrl() + QStringLiteral("/api/auth/login"),
                             R"({"username":"admin","password":"correct horse"})")
                        .json()
                        .value("token")
                        .toString();
            // With the old session gone, a write that still carried its token would be refused,
            // and the checks below would notice.
            httpCall(QStringLiteral("POST"), gateway.baseUrl() + QStringLiteral("/api/auth/logout"), "{}", old);
            editor->setToken(token);
        };
        prompts.then([](QDialog *contact) {
            typeInto(contact, "notifyContact_id", QStringLiteral("gus"));
            typeInto(contact, "notifyContact_email", QStringLiteral("gus@plant.example"));
            press(contact, "notifyContact_ok");
        });
        prompts.answer(QMessageBox::Save);
        part<QPushButton>("notifyContacts_add")->click();
        QSignalSpy expired(editor.get(), &NotificationEditorWidget::authExpired);
        const QString outcome = saveAndWait();
        QCOMPARE(prompts.messageTitles(), QStringList{QStringLiteral("Notification settings changed on Kestor")});
        QVERIFY(token != old && !token.isEmpty());
        QVERIFY2(outcome.startsWith(QLatin1String("Saved")), qPrintable(outcome));
        // No expiry was signalled, so the save did not go out with the old token first and then
        // recover.
        QCOMPARE(expired.count(), 0);
        const QJsonObject now = stored();
        QCOMPARE(now.value("contacts").toArray().last().toObject().value("id").toString(), QStringLiteral("gus"));
        // The editor's own value won: the other designer had stored true, and false is there now.
        QCOMPARE(now.value("enabled").toBool(), !enabledByOther);
        QVERIFY(!editor->hasUnsavedChanges());
    }

    // Edits kept from an earlier run were made on the copy the gateway held then; another
    // designer saved since. The restored page's save asks before writing over that save, as for
    // one made while editing; kept over the copy the gateway still holds, nothing is asked.
    void restoredEditsMadeOnAnOlderCopyAskBeforeWritingOverIt()
    {
        editor->discardChanges();
        editor->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 20000);
        const QJsonObject base = editor->settings();
        const QJsonObject theirs = withContact(base, "ivy");
        // Written straight over HTTP, standing in for another designer. The section is wrapped
        // under "notification", the same key stored() unwraps.
        QCOMPARE(httpCall(QStringLiteral("PUT"), gateway.baseUrl() + QStringLiteral("/api/config/notifications"),
                          QJsonDocument(QJsonObject{{"notification", theirs}}).toJson(), token)
                     .status,
                 200);
        // The editor now holds the copy with "ivy" itself. If the save below asks, it can only be
        // because of the older base handed to restoreEdits.
        editor->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 20000);
        const auto storedIds = [this] {
            QStringList ids;
            for (const QJsonValue &c : stored().value("contacts").toArray())
                ids << c.toObject().value("id").toString();
            return ids;
        };

        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Cancel);
        editor->restoreEdits(withContact(base, "jo"), base);
        QVERIFY(editor->hasUnsavedChanges());
        QString outcome = saveAndWait();
        QCOMPARE(prompts.messageTitles(), QStringList{QStringLiteral("Notification settings changed on Kestor")});
        QVERIFY2(outcome.startsWith(QLatin1String("Not saved: ")), qPrintable(outcome));
        QVERIFY(storedIds().contains(QStringLiteral("ivy")));
        QVERIFY(!storedIds().contains(QStringLiteral("jo")));

        editor->discardChanges();
        // This time the base equals what the gateway holds, so no answer is queued and the message
        // count stays at the one from the cancelled save.
        editor->restoreEdits(withContact(theirs, "jo"), theirs);
        outcome = saveAndWait();
        QVERIFY2(outcome.startsWith(QLatin1String("Saved")), qPrintable(outcome));
        QCOMPARE(prompts.messages.size(), 1);
        QVERIFY(storedIds().contains(QStringLiteral("ivy")));
        QVERIFY(storedIds().contains(QStringLiteral("jo")));
    }

    // The kept base goes with the restore's step. Undone, the edits on screen were made on the
    // copy just loaded, so a save after a new edit asks nothing; redone, the base is back. Edits
    // kept without a base restored over ones kept with it leave no base of the others behind.
    void theRestoredBaseFollowsUndoAndRedoOfTheRestore()
    {
        editor->discardChanges();
        editor->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 20000);
        const QJsonObject loaded = editor->settings();
        QJsonObject older = loaded;
        // Emptying the contacts is enough to make a base that differs from the loaded copy.
        older.insert(QStringLiteral("contacts"), QJsonArray());
        QUndoStack *undo = editor->undoStack();

        editor->restoreEdits(withContact(older, "kit"), older);
        QCOMPARE(editor->editsBase(), older);
        // Without a base, the edits count as made on the loaded copy, and the older base from the
        // restore before must not linger.
        editor->restoreEdits(withContact(loaded, "kim"));
        QCOMPARE(editor->editsBase(), loaded);
        // The two restores are two undo steps. The base goes from loaded to older on the first
        // undo, back to loaded on the second, to older on the redo, and to loaded again on the
        // last undo, which is where the save below starts.
        undo->undo();
        QCOMPARE(editor->editsBase(), older);
        undo->undo();
        QCOMPARE(editor->settings(), loaded);
        QCOMPARE(editor->editsBase(), loaded);
        undo->redo();
        QCOMPARE(editor->editsBase(), older);
        undo->undo();
        QCOMPARE(editor->editsBase(), loaded);

        ScriptedPrompts prompts;
        prompts.then([](QDialog *contact) {
            typeInto(contact, "notifyContact_id", QStringLiteral("lee"));
            typeInto(contact, "notifyContact_email", QStringLiteral("lee@plant.example"));
            press(contact, "notifyContact_ok");
        });
        part<QPushButton>("notifyContacts_add")->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor->hasUnsavedChanges(), 20000);
        const QString outcome = saveAndWait();
        QVERIFY2(outcome.startsWith(QLatin1String("Saved")), qPrintable(outcome));
        // No answer was queued for a message, and none was needed: the base is the gateway's own
        // copy again.
        QCOMPARE(prompts.messages.size(), 0);
        QCOMPARE(stored().value("contacts").toArray().last().toObject().value("id").toString(), QStringLiteral("lee"));

        // Saved over the gateway's copy since: undone and redone, the restore stands on the copy
        // saved, not on the one it was kept on.
        const QJsonObject saved = editor->settings();
        prompts.answer(QMessageBox::Save);
        // The older base differs from what the gateway holds, so this save asks once and is
        // answered with Save.
        editor->restoreEdits(withContact(saved, "max"), older);
        QVERIFY2(saveAndWait().startsWith(QLatin1String("Saved")), qPrintable(status()));
        QCOMPARE(prompts.messages.size(), 1);
        // Taken after the save. Had redo brought back the older base instead, the next save would
        // ask about a copy already written over.
        const QJsonObject savedOver = editor->editsBase();
        undo->undo();
        undo->redo();
        QCOMPARE(editor->editsBase(), savedOver);
    }
};

// Registers the class with the test runner. The .moc include at the end is needed because a
// Q_OBJECT class is defined in a .cpp file.
TESSAN_TEST(TestNotificationGateway)

} // namespace notificationgateway
#include "TestNotificationGateway.moc"

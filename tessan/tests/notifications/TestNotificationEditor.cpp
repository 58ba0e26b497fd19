// The notification editor against a loopback HTTP peer that plays the gateway: load,
// the list rows, edit and remove on the copy, save with warnings and refusals, the
// agent list notes, nothing editable while a load or save is out, and a new token
// taken over without reloading.
#include "ScriptedPrompts.h"
#include "ShellTests.h"
#include "ShownAsText.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "notifications/NotificationEditorWidget.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QUndoStack>
#include <QTest>

#include <memory>

namespace notificationeditor {

using namespace ostrel::tessan;
using namespace tessantest;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;
using ostrel::test::FixtureRequest;

namespace {

// The records differ on purpose: bob has no name, cy no email, p2 neither name nor stages, and
// both stages of esc name the same roster. Ann is named twice, as a roster entry and as a
// fallback, so a rename has two places to follow. Many tests below rest on these ids, counts and
// this order.
const QByteArray kSection = R"({"enabled":true,"quietHours":"kept",
  "contacts":[{"id":"ann","name":"Ann","email":"ann@plant.example"},{"id":"bob","email":"bob@plant.example"},
              {"id":"cy","name":"Cy","phone":"+1"}],
  "rosters":[{"id":"day","name":"Day","entries":[{"contact":"ann","channels":["email"]}],"fallbackContacts":["cy","ann"]}],
  "policies":[{"id":"esc","name":"Escalate","stages":[{"roster":"day"},{"roster":"day"}]},{"id":"p2","minPriority":"high"}]})";

// Gives the value of the first Authorization header in the raw request head, or an empty array
// when there is none.
QByteArray authorizationIn(const FixtureRequest &request)
{
    // Splitting at the line feed leaves a carriage return on the line, which trimmed() takes off.
    // Header names may come in any case, so the match is made on a lowered copy while the value is
    // cut from the line itself.
    for (const QByteArray &line : request.head.split('\n'))
        if (line.toLower().startsWith("authorization:"))
            return line.mid(14).trimmed();
    return {};
}

// The row texts from top to bottom, so that one comparison checks labels, order and count
// together.
QStringList rows(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Answers the contact dialog with a new contact "dee", reached by `field` ("email" or "phone").
std::function<void(QDialog *)> addDee(const char *field, const QString &value)
{
    // The answer runs later, when the dialog opens, so both arguments are captured by value. For
    // `field` that copies the pointer alone: pass a string literal or something else that lives as
    // long.
    return [field, value](QDialog *d) {
        typeInto(d, "notifyContact_id", QStringLiteral("dee"));
        // "phone" becomes the object name "notifyContact_phone". The name field stays empty, which
        // is why the new row later reads just "dee".
        typeInto(d, QString::fromLatin1("notifyContact_%1").arg(QLatin1String(field)), value);
        press(d, "notifyContact_ok");
    };
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so no row
// sees the peer or editor of another. The class is declared in a .cpp file, so Q_OBJECT needs the
// .moc include at the end.
class TestNotificationEditor : public QObject
{
    Q_OBJECT

    FixtureReply agents;
    // The answer to a GET for anything but the agent list. A test may set it before configure() or
    // between requests; a successful save replaces it.
    FixtureReply load;
    // The answer to a request that is not a GET. While its body is empty and it is not silent, the
    // peer echoes what was sent.
    FixtureReply saved;
    // Stands before the editor, so that even without cleanup() the members are destroyed with the
    // editor first and the peer after it.
    std::unique_ptr<FixtureHttpServer> peer;
    std::unique_ptr<NotificationEditorWidget> editor;

    // Looks a child up by type and object name. An unknown name, or one of another type, gives
    // null, which the callers use unchecked; a renamed widget therefore shows up here as a crash
    // rather than a failed comparison.
    template <typename T>
    T *part(const char *name)
    {
        return editor->findChild<T *>(QString::fromLatin1(name));
    }
    // The label's string as it was set, whatever the text format; how it is shown is checked
    // apart, in statusShowsTheGatewaysWordsAsText().
    QString status() { return part<QLabel>("notifyEditor_status")->text(); }
    // Counts the requests that have reached the peer so far. One sent but not yet received is
    // missing, so a test that needs it must wait first.
    int count(const QByteArray &method, const QByteArray &path)
    {
        int n = 0;
        for (const FixtureRequest &r : peer->seen)
            n += r.method == method && r.target == path;
        return n;
    }
    // The agents list is read beside the settings and may reach the peer last.
    FixtureRequest lastOf(const QByteArray &method, const QByteArray &path)
    {
        // Searches from the newest back. The index must be signed: with nothing seen it starts at
        // -1 and the loop is skipped, leaving a default request to return.
        for (qsizetype i = peer->seen.size() - 1; i >= 0; --i)
            if (peer->seen.at(i).method == method && peer->seen.at(i).target == path)
                return peer->seen.at(i);
        return {};
    }
    // Points the editor at the peer and waits until the settings are shown. It does not wait for
    // the agent list, which travels in a request of its own; tests of the agents wait again.
    void configure(const QString &token = QStringLiteral("tok"))
    {
        editor->configureKestor(peer->baseUrl(), token);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 30000);
    }

private slots:
    // Prepares the answers, the peer and the editor but loads nothing, so a test can still replace
    // `load` or `agents` before it calls configure().
    void init()
    {
        // Three cases in one list: no "valid" member, false and true. Just the one marked false is
        // to be left out.
        agents = FixtureReply{200, R"({"agents":[{"name":"triage"},{"name":"broken","valid":false},{"name":"rca","valid":true}]})"};
        load = FixtureReply{200, QByteArray(R"({"notification":)") + kSection + "}"};
        // A default reply selects the echo in the handler below, so a plain save succeeds and
        // stores what was sent.
        saved = FixtureReply{};
        // The handler reads the members when a request arrives, not when it is created; assigning
        // a new reply in the middle of a test changes the next answer.
        peer = std::make_unique<FixtureHttpServer>([this](const FixtureRequest &r) {
            // Must come before the test of the method: the agent list is a GET too and would
            // otherwise be answered with the settings.
            if (r.target == "/api/ai/agents")
                return agents;
            // Whatever gets past this line is treated as a save.
            if (r.method == "GET")
                return load;
            FixtureReply reply = saved;
            // The body is expected as compact JSON with one member. {"notification": takes 16
            // bytes and the closing brace one more, so size - 17 bytes from offset 16 are the
            // section. For {"notification":{}} of 19 bytes that is the 2 bytes {}.
            if (saved.body.isEmpty() && !saved.silent)
                reply = FixtureReply{200, QByteArray(R"({"notification":)") + r.body.mid(16, r.body.size() - 17) + "}"};
            // What a save stored is what the next load reads, as on the gateway.
            if (reply.status / 100 == 2 && !reply.silent &&
                QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("notification")).isObject())
                load = FixtureReply{200, reply.body};
            return reply;
        });
        editor = std::make_unique<NotificationEditorWidget>();
        // rowKeysEditAndRemove() needs a window that can become active and hold the keyboard
        // focus.
        editor->show();
    }

    // The editor is torn down while the peer still exists, so it never outlives the server it
    // talks to.
    void cleanup()
    {
        editor.reset();
        peer.reset();
    }

    // No configure() here: the buttons are pressed on an editor that has no address to send to.
    void nothingBeforeAGatewayIsSet()
    {
        // The spy must exist before the click, since it records just the signals emitted after it
        // was made.
        QSignalSpy finished(editor.get(), &NotificationEditorWidget::saveFinished);
        part<QPushButton>("notifyEditor_refresh")->click();
        part<QPushButton>("notifyEditor_save")->click();
        // Gives anything queued by the clicks one chance to run before the peer is checked for
        // requests.
        QCoreApplication::processEvents();
        QVERIFY(peer->seen.isEmpty());
        // A close waiting for this save hears that nothing was saved.
        QCOMPARE(finished.size(), 1);
        // The first argument of saveFinished tells whether the settings were stored.
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(status(), QString());
        QVERIFY(part<QPushButton>("notifyEditor_save")->isEnabled());
    }

    void loadFillsTheListsAndTheAgents()
    {
        configure();
        QVERIFY(part<QCheckBox>("notifyEditor_enabled")->isChecked());
        // A contact with a name reads "name (id)"; bob has none and reads as the bare id.
        QCOMPARE(rows(part<QListWidget>("notifyContacts_list")), (QStringList{"Ann (ann)", "bob", "Cy (cy)"}));
        // The number is the size of "entries" alone. The two fallback contacts of the roster are
        // not counted.
        QCOMPARE(rows(part<QListWidget>("notifyRosters_list")), QStringList{"Day (day) (1 entries)"});
        // A policy without "minPriority" is shown as medium, as for esc, and one without "stages"
        // as having 0, as for p2.
        QCOMPARE(rows(part<QListWidget>("notifyPolicies_list")),
                 (QStringList{"Escalate (esc) — medium, 2 stage(s)", "p2 — high, 0 stage(s)"}));
        // A row carries its record's id as item data, apart from the label, so the id need not be
        // read back out of the text.
        QCOMPARE(part<QListWidget>("notifyContacts_list")->item(1)->data(Qt::UserRole).toString(), QStringLiteral("bob"));
        // "triage" does not say whether it is valid and is taken; "broken" says false and is left
        // out. The order of the answer is kept.
        QTRY_COMPARE_WITH_TIMEOUT(editor->agentNames(), (QStringList{"triage", "rca"}), 30000);
        QCOMPARE(editor->agentsNote(), QString());
    }

    // The note depends on the kind of refusal: 401 and 403 give the one about rights, 404 and 503
    // the one about a missing feature. A 200 whose agents are all invalid reads like an empty
    // list.
    void agentNotes_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("note");
        const QString admin = QStringLiteral("The agent list needs Ondira administration (AiAdmin), so it is not shown.");
        const QString absent = QStringLiteral("Ondira is not available on this gateway, so the agent list is not shown.");
        QTest::newRow("401") << 401 << QByteArray("{}") << admin;
        QTest::newRow("403") << 403 << QByteArray("{}") << admin;
        QTest::newRow("404") << 404 << QByteArray("{}") << absent;
        QTest::newRow("503") << 503 << QByteArray(R"({"code":"UNAVAILABLE","error":"Ondira is not available."})") << absent;
        QTest::newRow("none valid") << 200 << QByteArray(R"({"agents":[{"name":"a","valid":false}]})")
                                    << "No Ondira agents are defined yet. Author one in Scripting, under Ondira Agents.";
    }

    void agentNotes()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, body);
        agents = FixtureReply{answer, body};
        configure();
        // The note comes with the answer for the agents, which may arrive after configure() has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(!editor->agentsNote().isEmpty(), 30000);
        // QTEST compares with the "note" column of the data row being run.
        QTEST(editor->agentsNote(), "note");
        QVERIFY(editor->agentNames().isEmpty());
    }

    // A gateway that lists agents without end (or names one beyond any valid name) has the
    // stage dialog offer only the first so many: its chooser lays every one out.
    void theAgentListIsBounded()
    {
        // One character over the limit and placed first, so that a name wrongly let through would
        // take the place of "agent-0" below.
        QJsonArray listed{QJsonObject{{"name", QString(NotificationEditorWidget::kMaxAgentNameChars + 1, u'n')}}};
        // With a limit of N choices, 3N names of usual length follow. N of them are to be offered,
        // agent-0 to agent-(N-1), and 2N to be kept aside.
        for (int i = 0; i < 3 * NotificationEditorWidget::kMaxAgentChoices; ++i)
            listed.append(QJsonObject{{"name", QStringLiteral("agent-%1").arg(i)}});
        agents = FixtureReply{200, QJsonDocument(QJsonObject{{"agents", listed}}).toJson(QJsonDocument::Compact)};
        configure();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->agentNames().isEmpty(), 30000);
        QCOMPARE(editor->agentNames().size(), NotificationEditorWidget::kMaxAgentChoices);
        QCOMPARE(editor->agentNames().first(), QStringLiteral("agent-0"));
        QCOMPARE(editor->agentNames().last(),
                 QStringLiteral("agent-%1").arg(NotificationEditorWidget::kMaxAgentChoices - 1));
        QCOMPARE(editor->agentsNote(), QString());
        // The rest are kept, to be named by typing.
        QCOMPARE(editor->moreAgentNames().size(), 2 * NotificationEditorWidget::kMaxAgentChoices);
        QCOMPARE(editor->moreAgentNames().last(),
                 QStringLiteral("agent-%1").arg(3 * NotificationEditorWidget::kMaxAgentChoices - 1));
    }

    // Add, Edit and Remove open their dialog or question without a loop of their own; an answer
    // given after the gateway's copy was loaded anew changes nothing, and the status says so.
    void anAnswerOverAnotherCopyIsDropped_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("add") << "notifyContacts_add";
        QTest::newRow("edit") << "notifyContacts_edit";
        QTest::newRow("remove") << "notifyContacts_remove";
    }
    void anAnswerOverAnotherCopyIsDropped()
    {
        // Holds the object name of the button to press, which decides further down what kind of
        // window is expected and how it is answered.
        QFETCH(QString, command);
        configure();
        auto *contacts = part<QListWidget>("notifyContacts_list");
        // Edit and Remove work on the current row; Add has no need of it.
        contacts->setCurrentRow(0);
        // The temporary byte array lives to the end of the full expression, so the pointer is good
        // for as long as part() uses it.
        part<QPushButton>(command.toLatin1().constData())->click();
        QWidget *asked = nullptr;
        // The dialogs are children of the editor, as are its ordinary widgets, so the search keeps
        // visible top-level ones that are a QDialog. QMessageBox derives from QDialog and is found
        // the same way.
        for (QWidget *shown : editor->findChildren<QWidget *>())
            if (shown->isWindow() && shown->isVisible() && (qobject_cast<QDialog *>(shown)))
                asked = shown;
        QVERIFY2(asked, "nothing opened over the editor");
        QCOMPARE(asked->objectName(),
                 command.endsWith(QLatin1String("remove")) ? QStringLiteral("notifyRemoveQuestion")
                                                           : QStringLiteral("notifyContactDialog"));
        // Becomes null once the dialog is deleted. That is the sign waited for below, since
        // `asked` itself would then dangle.
        const QPointer<QWidget> open(asked);
        // Loads the gateway's copy again under the open dialog. The records come back equal, so
        // the answer has to be dropped because of the reload and not because a value differs.
        editor->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 30000);
        if (auto *box = qobject_cast<QMessageBox *>(asked)) {
            box->button(QMessageBox::Yes)->click();
        } else {
            // Valid input on purpose: the form is accepted and closes, so the change can be
            // stopped by nothing but the newer copy.
            typeInto(asked, "notifyContact_id", QStringLiteral("dee"));
            typeInto(asked, "notifyContact_email", QStringLiteral("dee@plant.example"));
            press(asked, "notifyContact_ok");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!open, 30000);
        QCOMPARE(rows(contacts), (QStringList{"Ann (ann)", "bob", "Cy (cy)"}));
        QCOMPARE(status(), QStringLiteral("The settings were reloaded while the dialog was open; its change was not made."));
        // Not even an empty step may be left, or Undo would be offered for a change that was not
        // made.
        QCOMPARE(editor->undoStack()->count(), 0);
    }

    // The row's record changed by another answer while Edit's dialog or Remove's question stayed
    // open over it: the late answer changes nothing, and the status says so.
    void anAnswerOverAChangedRowIsDropped_data()
    {
        // Both rows open two windows over Ann and answer the second one first. An edit confirmed
        // without changes still moves her record to the end, so the "left" list ends with Ann
        // where the edit wins and lacks her where the removal does.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("edit, then remove") << "notifyContacts_edit" << "notifyContacts_remove"
                                           << QStringList{"bob", "Cy (cy)"};
        QTest::newRow("remove, then edit") << "notifyContacts_remove" << "notifyContacts_edit"
                                           << QStringList{"bob", "Cy (cy)", "Ann (ann)"};
    }
    void anAnswerOverAChangedRowIsDropped()
    {
        QFETCH(QString, first);
        QFETCH(QString, meanwhile);
        configure();
        auto *contacts = part<QListWidget>("notifyContacts_list");
        // Opens a command on the first row and returns the window it brought up, or null if there
        // is none.
        const auto openOne = [this, contacts](const QString &command) -> QWidget * {
            const auto dialogs = [this] {
                QList<QWidget *> shown;
                for (QWidget *w : editor->findChildren<QWidget *>())
                    if (w->isWindow() && w->isVisible() && qobject_cast<QDialog *>(w))
                        shown << w;
                return shown;
            };
            // The first dialog is still visible when the second is opened, so the new one is told
            // apart by comparing the windows before and after the click.
            const QList<QWidget *> before = dialogs();
            contacts->setCurrentRow(0);
            part<QPushButton>(command.toLatin1().constData())->click();
            for (QWidget *shown : dialogs())
                if (!before.contains(shown))
                    return shown;
            return nullptr;
        };
        // Accepts either kind of window: Yes on a question, OK on the form with its fields as they
        // were filled.
        const auto answer = [](QWidget *asked) {
            if (auto *box = qobject_cast<QMessageBox *>(asked))
                box->button(QMessageBox::Yes)->click();
            else
                press(asked, "notifyContact_ok");
        };
        QWidget *late = openOne(first);
        QVERIFY2(late, "nothing opened over the editor");
        const QPointer<QWidget> lateOpen(late);
        QWidget *other = openOne(meanwhile);
        QVERIFY2(other && other != late, "the second command opened nothing");
        const QPointer<QWidget> otherOpen(other);
        // The order matters: the window opened second is answered first, so the other one is left
        // over a row that has changed since.
        answer(other);
        QTRY_VERIFY_WITH_TIMEOUT(!otherOpen, 30000);
        // The first answer makes one undo step, and the count must still be 1 after the late one.
        QCOMPARE(editor->undoStack()->count(), 1);
        answer(late);
        QTRY_VERIFY_WITH_TIMEOUT(!lateOpen, 30000);
        QTEST(rows(contacts), "left");
        QCOMPARE(editor->undoStack()->count(), 1);
        QCOMPARE(status(), QStringLiteral("The settings were reloaded while the dialog was open; its change was not made."));
    }

    void editMovesToTheEndRemoveLeavesReferences()
    {
        configure();
        ScriptedPrompts prompts;
        auto *contacts = part<QListWidget>("notifyContacts_list");
        contacts->setCurrentRow(0);
        // Answers are queued before the command that uses them, because here the dialog is run and
        // answered within the click or signal itself.
        prompts.then([](QDialog *d) { press(d, "notifyContact_ok"); });
        // A double click on a row is its Edit.
        emit contacts->itemDoubleClicked(contacts->item(0));
        // Nothing was changed in the form, yet Ann goes from first to last: a confirmed edit takes
        // the record out and appends it.
        QCOMPARE(rows(contacts), (QStringList{"bob", "Cy (cy)", "Ann (ann)"}));
        // Ann's row moved with the edit, from 0 to 2, so it has to be selected anew.
        contacts->setCurrentRow(2);
        // No comes first, to show that the question can stop the removal: all 3 rows remain.
        prompts.answer(QMessageBox::No);
        part<QPushButton>("notifyContacts_remove")->click();
        QCOMPARE(contacts->count(), 3);
        prompts.answer(QMessageBox::Yes);
        part<QPushButton>("notifyContacts_remove")->click();
        QCOMPARE(prompts.messages.last().title, QStringLiteral("Remove contact"));
        // The question names the contact by its id, not by the name "Ann" shown in the row.
        QCOMPARE(prompts.messages.last().text,
                 QStringLiteral("Remove contact \"ann\"? Any roster entry naming it will no longer be able to reach it."));
        QCOMPARE(rows(contacts), (QStringList{"bob", "Cy (cy)"}));
        // The roster keeps its entry for the removed contact; just the person behind it is gone.
        QCOMPARE(rows(part<QListWidget>("notifyRosters_list")), QStringList{"Day (day) (1 entries)"});
        // Members the editor does not know travel back unchanged.
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Saved. Takes effect immediately — no restart needed."), 30000);
        const QJsonObject sent = QJsonDocument::fromJson(lastOf("PUT", "/api/config/notifications").body).object().value("notification").toObject();
        QCOMPARE(sent.value("quietHours").toString(), QStringLiteral("kept"));
        // The entry naming the removed contact is sent as well, so a removal does not tidy up
        // rosters on the way out either.
        QCOMPARE(sent.value("rosters").toArray().first().toObject().value("entries").toArray().size(), 1);
    }

    // A new id for a contact or roster: what named the old one follows, in the edit's one step.
    void aRenameTakesItsReferencesAlong()
    {
        configure();
        ScriptedPrompts prompts;
        // Kept whole, to show at the end that undoing restores values and order alike, including
        // the place of the edited records.
        const QJsonObject loaded = editor->settings();
        // Reads the settings anew on each call; a stored object would be a copy from before the
        // edit.
        const auto roster = [this] { return editor->settings().value("rosters").toArray().first().toObject(); };
        auto *contacts = part<QListWidget>("notifyContacts_list");
        contacts->setCurrentRow(0);
        prompts.then([](QDialog *d) {
            typeInto(d, "notifyContact_id", QStringLiteral("anna"));
            press(d, "notifyContact_ok");
        });
        part<QPushButton>("notifyContacts_edit")->click();
        QCOMPARE(roster().value("entries").toArray().first().toObject().value("contact").toString(), QStringLiteral("anna"));
        // The renamed id keeps its place in the array: ["cy","ann"] becomes ["cy","anna"],
        // although the contact itself moves to the end of the contacts.
        QCOMPARE(roster().value("fallbackContacts").toArray(), (QJsonArray{"cy", "anna"}));
        // The rename and the two references form one step, so a single Undo can never leave a
        // roster naming an id that is half renamed.
        QCOMPARE(editor->undoStack()->count(), 1);

        auto *rosters = part<QListWidget>("notifyRosters_list");
        rosters->setCurrentRow(0);
        prompts.then([](QDialog *d) {
            typeInto(d, "notifyRoster_id", QStringLiteral("night"));
            press(d, "notifyRoster_ok");
        });
        part<QPushButton>("notifyRosters_edit")->click();
        const QJsonArray stages = editor->settings().value("policies").toArray().first().toObject().value("stages").toArray();
        // Both stages named "day", so this also shows that the change does not stop at the first
        // match.
        QCOMPARE(stages, (QJsonArray{QJsonObject{{"roster", "night"}}, QJsonObject{{"roster", "night"}}}));
        // The roster still lists the renamed contact as it was stored.
        QCOMPARE(roster().value("fallbackContacts").toArray(), (QJsonArray{"cy", "anna"}));
        QCOMPARE(editor->undoStack()->count(), 2);

        // Two undos for two renames: the first takes back "night" in the roster and both stages,
        // the second "anna" in the contact and the roster.
        editor->undoStack()->undo();
        editor->undoStack()->undo();
        QCOMPARE(editor->settings(), loaded);
    }

    // A stored copy with records lacking an id, or sharing one: Edit and Remove change the record
    // the row shows, never the others that read the same id; a rename's references stay with
    // the record still holding the old id.
    void editAndRemoveTouchOnlyTheRowsRecord_data()
    {
        // Rows 0 and 1 have no id, rows 2 and 3 share "c". An empty newId stands for Remove.
        // Editing row 0 sends Ann to the end; editing row 3 leaves the order alone, as C2 was last
        // already. The roster entry stays at "c" throughout, since a record with that id remains
        // in each case.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("newId");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("entryContact");
        QTest::newRow("edit one without id") << 0 << "ann" << QStringList{"Bob", "c1", "C2", "Ann"} << "c";
        QTest::newRow("edit one of two ids") << 3 << "c2" << QStringList{"Ann", "Bob", "c1", "C2"} << "c";
        QTest::newRow("remove one without id") << 0 << QString() << QStringList{"Bob", "c1", "C2"} << "c";
        QTest::newRow("remove one of two ids") << 2 << QString() << QStringList{"Ann", "Bob", "C2"} << "c";
    }
    void editAndRemoveTouchOnlyTheRowsRecord()
    {
        QFETCH(int, row);
        QFETCH(QString, newId);
        QFETCH(QStringList, names);
        QFETCH(QString, entryContact);
        load = FixtureReply{200, R"({"notification":{"contacts":[{"name":"Ann","email":"a@x"},{"name":"Bob","email":"b@x"},
            {"id":"c","name":"c1","email":"c1@x"},{"id":"c","name":"C2","email":"c2@x"}],
            "rosters":[{"id":"r","entries":[{"contact":"c","channels":["email"]}]}]}})"};
        configure();
        const QJsonObject loaded = editor->settings();
        ScriptedPrompts prompts;
        part<QListWidget>("notifyContacts_list")->setCurrentRow(row);
        if (newId.isEmpty()) {
            prompts.answer(QMessageBox::Yes);
            part<QPushButton>("notifyContacts_remove")->click();
        } else {
            prompts.then([newId](QDialog *d) {
                typeInto(d, "notifyContact_id", newId);
                press(d, "notifyContact_ok");
            });
            part<QPushButton>("notifyContacts_edit")->click();
        }
        // All queued answers must have been used. Without this, a command that opened nothing
        // would fail later with a less telling message.
        QVERIFY(prompts.drained());
        // The records are told apart by name, because their ids are missing or the same.
        QStringList now;
        for (const QJsonValue &c : editor->settings().value("contacts").toArray())
            now << c.toObject().value("name").toString();
        QCOMPARE(now, names);
        const QJsonObject entry =
            editor->settings().value("rosters").toArray().first().toObject().value("entries").toArray().first().toObject();
        QCOMPARE(entry.value("contact").toString(), entryContact);
        // One undo must bring the stored copy back exactly, with the record at its old place among
        // others of the same id.
        editor->undoStack()->undo();
        QCOMPARE(editor->settings(), loaded);
    }

    // Names and ids of megabytes in the stored copy: the rows, the Remove question and the undo
    // step show them cut, and the records keep them whole.
    void hugeStoredTextsAreShownCut()
    {
        // About a million characters, used as id and name of the contact and as name of the roster
        // and the policy, so that each list has one such row.
        const QString big(1024 * 1024, QLatin1Char('n'));
        const QJsonObject section{
            {"contacts", QJsonArray{QJsonObject{{"id", big}, {"name", big}, {"email", "x@plant.example"}}}},
            {"rosters", QJsonArray{QJsonObject{{"id", "r"}, {"name", big}, {"entries", QJsonArray{}}}}},
            {"policies", QJsonArray{QJsonObject{{"id", "p"}, {"name", big}, {"stages", QJsonArray{QJsonObject{{"roster", "r"}}}}}}}};
        load = FixtureReply{200, QJsonDocument(QJsonObject{{"notification", section}}).toJson(QJsonDocument::Compact)};
        configure();
        for (const char *name : {"notifyContacts_list", "notifyRosters_list", "notifyPolicies_list"}) {
            // Each list holds one record, so there is one row and no closing "more" row to expect.
            const QStringList shown = rows(editor->findChild<QListWidget *>(QString::fromLatin1(name)));
            QCOMPARE(shown.size(), 1);
            VERIFY_SHOWN_CUT(shown.first(), 1, 400);
        }
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Yes);
        part<QListWidget>("notifyContacts_list")->setCurrentRow(0);
        part<QPushButton>("notifyContacts_remove")->click();
        QCOMPARE(prompts.messages.size(), 1);
        VERIFY_SHOWN_CUT(prompts.messages.first().text, 1, 400);
        // The undo text is checked while the removal is the latest step; the undo() that follows
        // would change it.
        VERIFY_SHOWN_CUT(editor->undoStack()->undoText(), 1, 400);
        editor->undoStack()->undo();
        // Compared with the full string: the cutting is done for display and must not reach the
        // record.
        QCOMPARE(editor->settings().value("contacts").toArray().first().toObject().value("name").toString(), big);
    }

    // Return on a row is its Edit, Delete its Remove, on each of the three lists.
    void rowKeysEditAndRemove_data()
    {
        // The tab index goes with the list, as a list on a tab that is not current is hidden and
        // cannot take the focus.
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("removeTitle");
        QTest::newRow("contacts") << "notifyContacts_list" << 0 << "Remove contact";
        QTest::newRow("rosters") << "notifyRosters_list" << 1 << "Remove roster";
        QTest::newRow("policies") << "notifyPolicies_list" << 2 << "Remove policy";
    }
    void rowKeysEditAndRemove()
    {
        QFETCH(QString, list);
        QFETCH(int, tab);
        QFETCH(QString, removeTitle);
        configure();
        part<QTabWidget>("notifyEditor_tabs")->setCurrentIndex(tab);
        auto *rowsList = editor->findChild<QListWidget *>(list);
        editor->activateWindow();
        // The focus follows window activation, which the platform may grant with a delay; hence a
        // wait for the active window and another for the focus.
        QVERIFY(QTest::qWaitForWindowActive(editor.get(), 30000));
        rowsList->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(rowsList->hasFocus(), 30000);
        rowsList->setCurrentRow(0);
        // Taken before the first key, so that a cancelled edit can be seen to leave the order
        // alone.
        const QStringList before = rows(rowsList);
        ScriptedPrompts prompts;
        // The form is cancelled, the question answered Yes.
        QTest::keyClick(rowsList, Qt::Key_Return);
        QCOMPARE(prompts.dialogsRun.size(), 1);
        QCOMPARE(rows(rowsList), before);
        prompts.answer(QMessageBox::Yes);
        QTest::keyClick(rowsList, Qt::Key_Delete);
        // Return may bring up no question, and Delete exactly one, with the title for this kind of
        // record.
        QCOMPARE(prompts.messageTitles(), QStringList{removeTitle});
        // Just the first row is gone; the others keep their texts and order.
        QCOMPARE(rows(rowsList), before.mid(1));
    }

    // A tab of many records lays out the first so many; its filter finds the others, and Edit
    // and Remove act on the record the row shows.
    void longListsAreLaidOutSoFar_data()
    {
        // The three tabs name their widgets by the same scheme, so one test serves them:
        // "notifyContacts" with "_list", "_filter", "_edit" and "_remove" added.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("idField");
        QTest::addColumn<QString>("removeTitle");
        QTest::newRow("contacts") << "contacts" << "notifyContacts" << 0 << "notifyContact_id" << "Remove contact";
        QTest::newRow("rosters") << "rosters" << "notifyRosters" << 1 << "notifyRoster_id" << "Remove roster";
        QTest::newRow("policies") << "policies" << "notifyPolicies" << 2 << "notifyPolicy_id" << "Remove policy";
    }
    void longListsAreLaidOutSoFar()
    {
        QFETCH(QString, key);
        QFETCH(QString, prefix);
        QFETCH(int, tab);
        QFETCH(QString, idField);
        QFETCH(QString, removeTitle);
        // Has to be more than kMaxListRows, or there would be no closing row to check.
        constexpr int n = 1200;
        constexpr qsizetype max = NotificationEditorWidget::kMaxListRows;
        // The first letter of the key and four digits: for contacts, 7 gives "c0007" and 1150
        // gives "c1150". The fixed width keeps one id from being part of another, so a filter on a
        // full id finds one record.
        const auto idOf = [&key](int i) { return key.left(1) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')); };
        // Just the one list under test is filled; the section leaves the other two out.
        QJsonObject section{{QStringLiteral("enabled"), true}};
        QJsonArray records;
        for (int i = 0; i < n; ++i)
            records.append(QJsonObject{{QStringLiteral("id"), idOf(i)}});
        section.insert(key, records);
        load = FixtureReply{200, QJsonDocument(QJsonObject{{QStringLiteral("notification"), section}}).toJson(QJsonDocument::Compact)};
        configure();
        part<QTabWidget>("notifyEditor_tabs")->setCurrentIndex(tab);
        auto *list = editor->findChild<QListWidget *>(prefix + QStringLiteral("_list"));
        auto *filter = editor->findChild<QLineEdit *>(prefix + QStringLiteral("_filter"));
        QVERIFY(filter);
        // The list holds as many records as the limit allows and one closing row that tells how
        // many of the 1200 are left out.
        QCOMPARE(list->count(), max + 1);
        QVERIFY(list->item(0)->text().startsWith(idOf(0)));
        QCOMPARE(list->item(max)->text(), QStringLiteral("…and %1 more not shown").arg(n - max));
        // Without flags the closing row can be neither selected nor activated, so Edit and Remove
        // cannot be aimed at it.
        QCOMPARE(list->item(max)->flags(), Qt::NoItemFlags);
        // isHidden() asks whether the field itself was hidden, so the answer does not depend on
        // its parents being visible.
        QVERIFY(!filter->isHidden());

        const QString far = idOf(1150);
        filter->setText(far);
        // One match and the closing row. Its number counts what the filter holds back as well:
        // 1200 - 1 = 1199.
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(0)->text().startsWith(far));
        QCOMPARE(list->item(1)->text(), QStringLiteral("…and %1 more not shown").arg(n - 1));
        // Row 0 of the filtered list is record 1150 of the section; the checks below fail if the
        // row number is taken for the record number.
        list->setCurrentRow(0);
        ScriptedPrompts prompts;
        QString opened;
        // Read and cancelled.
        prompts.then([&opened, &idField](QDialog *d) { opened = d->findChild<QLineEdit *>(idField)->text(); });
        editor->findChild<QPushButton *>(prefix + QStringLiteral("_edit"))->click();
        QCOMPARE(opened, far);
        prompts.answer(QMessageBox::Yes);
        editor->findChild<QPushButton *>(prefix + QStringLiteral("_remove"))->click();
        QCOMPARE(prompts.messageTitles(), QStringList{removeTitle});
        QVERIFY(prompts.messages.last().text.contains(QLatin1Char('"') + far + QLatin1Char('"')));
        // Read from the settings rather than the rows, which show just a part: the wanted record
        // must be gone and the first one, which has the same row number, still there.
        QStringList ids;
        for (const QJsonValue &v : editor->settings().value(key).toArray())
            ids << v.toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(ids.size(), n - 1);
        QVERIFY(!ids.contains(far));
        QCOMPARE(ids.first(), idOf(0));
        // The filter is still set and its one match has been removed, so the closing row stands
        // alone.
        QCOMPARE(list->count(), 1);
        filter->clear();
        QCOMPARE(list->count(), max + 1);
        // One record fewer than at the start: 1199 in all, less those laid out.
        QCOMPARE(list->item(max)->text(), QStringLiteral("…and %1 more not shown").arg(n - 1 - max));
    }

    void saveOutcomes_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("state");
        // A warning reads "path: message", or just the one of the two it has, and several are
        // joined with "; ". For a refusal the listed problems are shown in place of the general
        // "error" text; a body that is no JSON gives the status code. Warnings too set the state
        // "error", although the save went through.
        QTest::newRow("one warning")
            << 200 << QByteArray(R"({"notification":{},"warnings":[{"path":"rosters[0]","message":"no phone"}]})")
            << "Saved, but one thing will not reach anyone — rosters[0]: no phone" << QByteArray("error");
        QTest::newRow("three warnings")
            << 200 << QByteArray(R"({"notification":{},"warnings":[{"message":"a"},{"message":"b"},{"path":"c"}]})")
            << "Saved, but 3 things will not reach anyone — a; b; c" << QByteArray("error");
        QTest::newRow("refused with problems")
            << 400 << QByteArray(R"({"error":"Notification configuration has dangling references","errors":[
                                    {"path":"policies[0].stages[0].roster","message":"unknown roster 'x'","severity":"error"}]})")
            << "Save failed: policies[0].stages[0].roster: unknown roster 'x'" << QByteArray("error");
        QTest::newRow("refused without either") << 500 << QByteArray("boom") << "Save failed: Save failed (500)"
                                                << QByteArray("error");
        // Read as an empty section, it would leave nothing in the editor for the next save to send.
        QTest::newRow("saved, answer without the section")
            << 200 << QByteArray("<html>ok</html>") << "Save failed: Unexpected response (no 'notification' object)"
            << QByteArray("error");
    }

    void saveOutcomes()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QByteArray, state);
        configure();
        ScriptedPrompts prompts;
        // Gives the editor an unsaved contact, by which the end of the test can tell kept edits
        // from a copy taken over.
        prompts.then(addDee("email", QStringLiteral("dee@plant.example")));
        part<QPushButton>("notifyContacts_add")->click();
        saved = FixtureReply{answer, body};
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), text, 30000);
        QCOMPARE(part<QLabel>("notifyEditor_status")->property("state").toByteArray(), state);
        // A refused save, or one whose answer holds no section, keeps the edits; a successful one shows
        // what the gateway stored.
        const bool refused = answer >= 400 || !body.startsWith('{');
        // The successful rows answer with an empty section, so the list shows no contacts at all,
        // and "dee" is gone with the others. Where the save failed, "dee" must still be there to
        // be sent again.
        QCOMPARE(rows(part<QListWidget>("notifyContacts_list")).contains(QStringLiteral("dee")), refused);
    }

    // The gateway's problems go into one status line: thousands of them, or one without end, are cut.
    void problemsAreShownCut_data()
    {
        // The "text" column holds just the beginning of the line, as the rest is cut. The number
        // in "5000 things" is that of all warnings, not of those that fit.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused, many problems") << 400 << "errors" << 5000 << "unknown roster" << "Save failed: ";
        QTest::newRow("refused, one long problem") << 400 << "errors" << 1 << QString(100000, u'u') << "Save failed: ";
        QTest::newRow("saved, many warnings") << 200 << "warnings" << 5000 << "no phone" << "Saved, but 5000 things";
        QTest::newRow("saved, one long warning") << 200 << "warnings" << 1 << QString(100000, u'n') << "Saved, but one thing";
    }
    void problemsAreShownCut()
    {
        QFETCH(int, answer);
        QFETCH(QString, member);
        QFETCH(int, count);
        QFETCH(QString, message);
        QFETCH(QString, text);
        configure();
        ScriptedPrompts prompts;
        prompts.then(addDee("email", QStringLiteral("dee@plant.example")));
        part<QPushButton>("notifyContacts_add")->click();
        QJsonArray problems;
        for (int i = 0; i < count; ++i)
            problems.append(QJsonObject{{"path", QStringLiteral("rosters[%1]").arg(i)}, {"message", message}});
        QJsonObject body{{member, problems}};
        // A 200 without the section would count as a failed save, and the warnings would never be
        // shown.
        if (answer == 200)
            body.insert(QStringLiteral("notification"), QJsonObject());
        saved = FixtureReply{answer, QJsonDocument(body).toJson(QJsonDocument::Compact)};
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(text), 30000);
        // Cutting must leave something useful: the first problem's path and the start of its
        // message, here up to 20 characters.
        QVERIFY2(status().contains(QStringLiteral("rosters[0]: ") + message.left(20)), qPrintable(status().left(200)));
        VERIFY_SHOWN_CUT(status(), 21, 600);
    }

    // The gateway's words in the status line are text: markup in them is shown as it came.
    void statusShowsTheGatewaysWordsAsText_data()
    {
        // Both ways into the status line are covered, the text of a refusal and the path and
        // message of a warning.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << 400 << QByteArray(R"({"error":"<b>no</b> <img src=x>"})")
                                 << "Save failed: <b>no</b> <img src=x>";
        QTest::newRow("saved with a warning")
            << 200 << QByteArray(R"({"notification":{},"warnings":[{"path":"<i>r</i>","message":"<a href=x>phone</a>"}]})")
            << "Saved, but one thing will not reach anyone — <i>r</i>: <a href=x>phone</a>";
    }
    void statusShowsTheGatewaysWordsAsText()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        configure();
        saved = FixtureReply{answer, body};
        // There are no edits here; Save sends the copy all the same.
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), text, 30000);
        // The comparison above sees the label's string, which would be the same if it were taken
        // as markup. This one checks what the label shows.
        QCOMPARE(ostrel::tessan::test::shownText(part<QLabel>("notifyEditor_status")), text);
    }

    // What the window asks about on closing: edits since the last load or save, not steps
    // undone again nor a switch turned on and off; a discard goes back to the gateway's copy.
    void unsavedChangesAreTheEditsTheGatewayLacks()
    {
        configure();
        QVERIFY(!editor->hasUnsavedChanges());
        auto *enabled = part<QCheckBox>("notifyEditor_enabled");
        // Switched off and then on again below: the value equals the loaded one, so nothing counts
        // as unsaved, however many steps were made.
        enabled->click();
        QVERIFY(editor->hasUnsavedChanges());
        enabled->click();
        QVERIFY(!editor->hasUnsavedChanges());
        ScriptedPrompts prompts;
        const auto deeByMail = addDee("email", QStringLiteral("dee@plant.example"));
        // Two answers, for two additions: the first is undone, redone and discarded, the second is
        // saved.
        prompts.then(deeByMail).then(deeByMail);
        part<QPushButton>("notifyContacts_add")->click();
        QVERIFY(editor->hasUnsavedChanges());
        editor->undoStack()->undo();
        QVERIFY(!editor->hasUnsavedChanges());
        // Brings the contact back so that the discard has an edit to drop.
        editor->undoStack()->redo();
        editor->discardChanges();
        QVERIFY(!editor->hasUnsavedChanges());
        QVERIFY(!rows(part<QListWidget>("notifyContacts_list")).contains(QStringLiteral("dee")));
        // A step kept from before the discard would apply to a copy that is no longer shown.
        QVERIFY(!editor->undoStack()->canUndo());
        part<QPushButton>("notifyContacts_add")->click();
        QVERIFY(editor->hasUnsavedChanges());
        QSignalSpy finished(editor.get(), &NotificationEditorWidget::saveFinished);
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().toBool(), true);
        // What was saved becomes the new state to compare with, so the added contact no longer
        // counts as a change.
        QVERIFY(!editor->hasUnsavedChanges());
    }

    void nothingChangesTheCopyWhileAReplyIsOut()
    {
        configure();
        // The peer takes the request and never answers, which holds the editor in the middle of a
        // save for as long as the test needs.
        saved.silent = true;
        part<QPushButton>("notifyEditor_save")->click();
        // Busy from the click on, before the event loop has run, so that no second command can
        // slip in between.
        QVERIFY(editor->isBusy());
        // A choice of widgets from the toolbar and the three tabs, the switch included: it too
        // would change the copy being saved.
        for (const char *name : {"notifyEditor_refresh", "notifyEditor_save", "notifyEditor_enabled", "notifyContacts_add",
                                 "notifyContacts_edit", "notifyContacts_remove", "notifyRosters_add", "notifyPolicies_remove"})
            QVERIFY2(!part<QWidget>(name)->isEnabled(), name);
        ScriptedPrompts prompts;
        prompts.then([](QDialog *d) { press(d, "notifyContact_ok"); });
        auto *contacts = part<QListWidget>("notifyContacts_list");
        // The signal is emitted directly and goes past the disabled buttons, so the editor has to
        // refuse the edit by itself.
        emit contacts->itemDoubleClicked(contacts->item(0));
        QVERIFY(prompts.dialogsRun.isEmpty());

        // A new gateway drops the reply still due, which ends that save unsaved, and loads afresh.
        QSignalSpy finished(editor.get(), &NotificationEditorWidget::saveFinished);
        // Back to the echo, so that nothing later in the test meets the silent reply.
        saved = FixtureReply{};
        configure();
        // The save that was cut off still reports its end, once and as not saved; whoever waits
        // for saveFinished is not left waiting.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!editor->isBusy());
        QVERIFY(part<QWidget>("notifyContacts_add")->isEnabled());
        QVERIFY(part<QWidget>("notifyEditor_enabled")->isEnabled());
    }

    // The window's Reload and Save entries reach the editor while its buttons are off. A load or
    // save sent then, on the client of the save on its way, used to take that save's place: the
    // load's answer was shown, and the save's dropped, so the save never ended.
    void reloadAndSaveWaitForTheSaveOnItsWay()
    {
        configure();
        ScriptedPrompts prompts;
        prompts.then(addDee("phone", QStringLiteral("+2")));
        part<QPushButton>("notifyContacts_add")->click();
        // Taken after the first load, so that the count at the end covers just what the save and
        // the refused calls sent.
        const int loads = count("GET", "/api/config/notifications");
        QSignalSpy finished(editor.get(), &NotificationEditorWidget::saveFinished);
        // The save's answer comes after a load's would.
        saved = FixtureReply{200, QByteArray(R"({"notification":)") + kSection + "}"};
        // Keeps the save open long enough for the three calls below to fall into it.
        saved.delayMs = 300;
        editor->save();
        QVERIFY(editor->isBusy());
        // There is an unsaved contact, so outside a save this would ask first. While busy it must
        // neither ask nor load; the empty list of titles below shows the former.
        editor->refreshAskingFirst();
        editor->refresh();
        editor->save();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(prompts.messageTitles(), QStringList{});
        QCOMPARE(status(), QStringLiteral("Saved. Takes effect immediately — no restart needed."));
        // The one look at the gateway's copy before the save's PUT; no load.
        QCOMPARE(count("GET", "/api/config/notifications"), loads + 1);
        // The second save() is dropped, not queued: one PUT in all.
        QCOMPARE(count("PUT", "/api/config/notifications"), 1);
        QVERIFY(!editor->isBusy());
        QVERIFY(prompts.drained());
    }

    void aFailedLoadKeepsTheCopy_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("gateway down") << 500 << QByteArray("down");
        // Taken as an empty section, these would be saved back over the gateway's.
        QTest::newRow("section a number") << 200 << QByteArray(R"({"notification":1})");
        QTest::newRow("section null") << 200 << QByteArray(R"({"notification":null})");
        QTest::newRow("section a list") << 200 << QByteArray(R"({"notification":[]})");
    }

    void aFailedLoadKeepsTheCopy()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, body);
        configure();
        // Replaces the answer after a good load, so there is a copy in the editor to be kept.
        load = FixtureReply{answer, body};
        part<QPushButton>("notifyEditor_refresh")->click();
        // Just the beginning is compared, since the reason behind it differs between the data
        // rows.
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QLatin1String("Could not load: ")), 30000);
        QCOMPARE(part<QListWidget>("notifyContacts_list")->count(), 3);
        QVERIFY(part<QCheckBox>("notifyEditor_enabled")->isChecked());
        // A gateway whose copy cannot be read is not written over: nothing sent, the copy kept.
        const int puts = count("PUT", "/api/config/notifications");
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QLatin1String("Save failed: ")), 30000);
        QCOMPARE(count("PUT", "/api/config/notifications"), puts);
        QCOMPARE(part<QListWidget>("notifyContacts_list")->count(), 3);
        // Once it answers again, what a save sends is still the copy the gateway gave first.
        load = FixtureReply{200, QByteArray(R"({"notification":)") + kSection + "}"};
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Saved. Takes effect immediately — no restart needed."), 30000);
        const QJsonObject sent =
            QJsonDocument::fromJson(lastOf("PUT", "/api/config/notifications").body).object().value("notification").toObject();
        // 3 contacts and 2 policies, as in kSection: neither the failed load nor the failed save
        // emptied the copy.
        QCOMPARE(sent.value("contacts").toArray().size(), 3);
        QCOMPARE(sent.value("policies").toArray().size(), 2);
    }

    // Refresh puts the gateway's copy over the edits and clears their undo steps: with edits
    // not saved it asks first, and Cancel keeps them without a load.
    void refreshAsksBeforeDroppingEdits()
    {
        configure();
        ScriptedPrompts prompts;
        part<QPushButton>("notifyEditor_refresh")->click();
        // Without edits the load starts within the click, and no question has come up.
        QVERIFY(editor->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 30000);
        QCOMPARE(prompts.messageTitles(), QStringList{});

        prompts.then(addDee("phone", QStringLiteral("+2")));
        part<QPushButton>("notifyContacts_add")->click();
        QCOMPARE(part<QListWidget>("notifyContacts_list")->count(), 4);
        // No answer is queued this time, so the question is left without consent and the load must
        // not start.
        part<QPushButton>("notifyEditor_refresh")->click();
        QCOMPARE(prompts.messageTitles(), QStringList{"Discard changes?"});
        QVERIFY(!editor->isBusy());
        QCOMPARE(part<QListWidget>("notifyContacts_list")->count(), 4);
        // The step for the added contact is still there, so the edit can also still be undone.
        QCOMPARE(editor->undoStack()->count(), 1);

        prompts.answer(QMessageBox::Discard);
        part<QPushButton>("notifyEditor_refresh")->click();
        QVERIFY(editor->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 30000);
        // Back to the 3 contacts of the gateway's copy; the added fourth is gone.
        QCOMPARE(part<QListWidget>("notifyContacts_list")->count(), 3);
        QVERIFY(prompts.drained());
    }

    void aNewTokenIsTakenWithoutReloading()
    {
        configure(QStringLiteral("first"));
        // The number of loads before the token changes, to compare with afterwards.
        const int loads = count("GET", "/api/config/notifications");
        ScriptedPrompts prompts;
        prompts.then(addDee("phone", QStringLiteral("+2")));
        part<QPushButton>("notifyContacts_add")->click();
        editor->setToken(QStringLiteral("second"));
        // Nothing reloaded: the edit not yet saved is still there, and goes with the new token.
        QCOMPARE(count("GET", "/api/config/notifications"), loads);
        // New contacts are appended, and one without a name is shown by its id.
        QCOMPARE(rows(part<QListWidget>("notifyContacts_list")).last(), QStringLiteral("dee"));
        part<QPushButton>("notifyEditor_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Saved. Takes effect immediately — no restart needed."), 30000);
        const FixtureRequest put = lastOf("PUT", "/api/config/notifications");
        QCOMPARE(authorizationIn(put), QByteArray("Bearer second"));
        QVERIFY(put.body.contains("dee"));

        // A save on its way when the token changes still finishes, on the client that sent it.
        const QByteArray echo = QByteArray(R"({"notification":)") + kSection + "}";
        saved = FixtureReply{200, echo};
        // Leaves time between the arrival of the PUT and its answer, so that the token can change
        // in between.
        saved.delayMs = 200;
        part<QPushButton>("notifyEditor_save")->click();
        // The first PUT was the save above. Waiting for the second makes sure the request has left
        // with the old token before the new one is set.
        QTRY_COMPARE_WITH_TIMEOUT(count("PUT", "/api/config/notifications"), 2, 30000);
        editor->setToken(QStringLiteral("third"));
        // The change of token must not end the save on its way; compare configure(), which drops
        // it.
        QVERIFY(editor->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Saved. Takes effect immediately — no restart needed."), 30000);
        QVERIFY(!editor->isBusy());
        QVERIFY(part<QWidget>("notifyContacts_add")->isEnabled());
        // Ends the delayed fixed answer, so that it cannot affect a later save.
        saved = FixtureReply{};
        // The save has finished, so there are no edits and the load starts without a question.
        part<QPushButton>("notifyEditor_refresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Loaded."), 30000);
        // The token set during the save is used from the next request on.
        QCOMPARE(authorizationIn(lastOf("GET", "/api/config/notifications")), QByteArray("Bearer third"));
    }
};

// Enters the class in the test registry, without which its slots would be compiled but not run.
TESSAN_TEST(TestNotificationEditor)

} // namespace notificationeditor
#include "TestNotificationEditor.moc"

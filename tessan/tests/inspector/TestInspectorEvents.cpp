// The events dialog on the inspector: when it opens, the ten events and the
// message handlers, every edit one undo step with its text, typed fields written
// once the typing stops (and kept on Escape), and the action fields' sub-forms.
#include "InspectorFixture.h"
#include "ScriptingTestSupport.h"
#include "TessanTestRegistry.h"

#include "editor/ExternalEditor.h"
#include "inspector/EventEditing.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QStandardItemModel>
#include <QUndoStack>

namespace inspectorevents {

using namespace inspectortest;

namespace {

// Reads the component afresh at each call, so a check after an undo or a reload sees the present
// state. A missing "events" and one stored as something other than a map both come back as an
// empty map, so a test that must tell these apart asks the component itself with contains().
QVariantMap eventsOf(PropertyEditor &inspector)
{
    return inspector.currentComponent().value("events").toMap();
}

// value(0) on an empty list gives an invalid QVariant and toMap() turns that into an empty map.
// With no onClick action the checks therefore fail on a comparison instead of reading past the end
// of a list.
QVariantMap firstClickAction(PropertyEditor &inspector)
{
    return eventsOf(inspector).value("onClick").toList().value(0).toMap();
}

// Searches the whole tree under the dialog and gives the first child of that name and type, or
// null. Action names such as "actionType_0" repeat in each message handler's list, so a test that
// means a later handler has to search under that handler's own editor. Structural edits rebuild
// the page, so a pointer from here should be looked up again after one.
template <typename T = QWidget>
T *inDialog(QDialog *dialog, const QString &name)
{
    return dialog->findChild<T *>(name);
}

} // namespace

// Tests share one pattern: load a component into the inspector, drive the dialog through its
// object names, then compare the component the inspector now holds and the number of steps on the
// undo stack. The step count matters as much as the value, since a needless write can leave the
// value unchanged.
class TestInspectorEvents : public QObject
{
    Q_OBJECT

    std::unique_ptr<QUndoStack> m_stack;
    // Holds a plain pointer to the stack. Declared after it, so it is destroyed first if the
    // fixture goes without cleanup().
    std::unique_ptr<PropertyEditor> m_inspector;

    // Opens the dialog on the shown component, runs act in it, then closes it with Escape and
    // waits for it to go, its last edit written.
    void inEventsDialog(std::function<void(QDialog *)> act)
    {
        // A failed check in this helper or in act leaves just the function it stands in, because
        // the QtTest macros return from there. The failure is recorded, yet the calling test goes
        // on to its own comparisons, so the first message reported is the one to read.
        m_inspector->openConfigureEventsDialog();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QDialog *>(QApplication::activeModalWidget()), 30000);
        // The pointer clears itself when the dialog is deleted. The last wait depends on that: it
        // waits for the deletion, not just for the dialog to be hidden.
        const QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        act(dialog);
        // act may have made the dialog go, as when another component is shown under it, so the key
        // is sent just while the dialog exists.
        if (dialog)
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
    }

private slots:
    // Runs before each test, and once per data row. Schemas, screens and pages are set before the
    // component is loaded, so the forms have them when a dialog opens. "b1" starts with no events,
    // and tests that need some load it again with their own.
    void init()
    {
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setComponentSchemas(schemaFixture());
        // One popup view and one other view, so the view box of the popup form has something to
        // list under both of its headings.
        m_inspector->setProjectScreens({QVariantMap{{"name", "Details"}, {"kind", "popup"}}, QVariantMap{{"name", "Main"}}});
        // Gives the project a single dock with the id "nav", which the dock form offers as a
        // choice.
        m_inspector->setProjectPages({QVariantMap{{"dockLeft", QVariantMap{{"view", "Main"}, {"dockId", "nav"}}}}});
        m_inspector->resize(380, 700);
        m_inspector->show();
        m_inspector->populateFromJson("b1", component("b1", "button", {{"label", "Go"}}));
        settle();
    }
    void cleanup()
    {
        // The inspector goes before the stack whose pointer it was given. A test may have deleted
        // the inspector already, and reset() on an empty pointer does nothing.
        m_inspector.reset();
        m_stack.reset();
    }

    void opensOnlyForOneComponent()
    {
        // isHidden() tells whether the widget itself was hidden, whatever the state of its
        // parents, so the check does not depend on the link's section being unfolded or scrolled
        // into view.
        QVERIFY(!m_inspector->findChild<QPushButton *>("inspectorEventsLink")->isHidden());
        // Opened without waiting: up once the call returns.
        const auto opens = [this] {
            // Gives true if a modal window is up right after the call. The window is closed again
            // and its closing worked off before returning, as otherwise the next call could take
            // the old dialog for a new one.
            m_inspector->openConfigureEventsDialog();
            QWidget *modal = QApplication::activeModalWidget();
            if (modal)
                modal->close();
            settle();
            return modal != nullptr;
        };
        // The case that does open comes first: it shows that the helper can see a dialog, which
        // gives the refusals below their meaning.
        QVERIFY(opens());
        // The refusals cover several components at once, a component of type "Session", and the
        // root, which is known by its isRoot member and not by its id.
        m_inspector->populateMultiFromJson({component("a", "label"), component("b", "label")});
        QVERIFY(!opens());
        m_inspector->populateFromJson("s", component("s", "Session"));
        QVERIFY(!opens());
        m_inspector->populateFromJson("root", component("root", "coordinate", {}, {{"isRoot", true}}));
        QVERIFY(!opens());
        // Opening and closing the dialog without an edit must leave no undo step.
        QCOMPARE(m_stack->count(), 0);
    }

    // Asked for again while it is up (the canvas asks too): the one up comes forward, none is
    // stacked over it to show a copy the reloads no longer reach.
    void askedForAgainWhileUpStaysOne()
    {
        m_inspector->openConfigureEventsDialog();
        const QPointer<QWidget> first = QApplication::activeModalWidget();
        QVERIFY(first);
        m_inspector->openConfigureEventsDialog();
        // Compares the widgets themselves: the second call must leave the same dialog on top, not
        // an equal one.
        QCOMPARE(QApplication::activeModalWidget(), first.data());
        // Counts visible dialogs under the inspector, so one stacked below the modal one would be
        // found too, while one hidden and waiting for deletion is left out.
        int shown = 0;
        for (QDialog *dialog : m_inspector->findChildren<QDialog *>())
            shown += dialog->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
        first->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
    }

    // Walks one component through six edits and then compares the whole undo history. Each
    // structural edit makes the page anew, so the test waits for a widget that exists just in the
    // new state before it goes on.
    void eventsAndHandlersAreUndoSteps()
    {
        inEventsDialog([](QDialog *dialog) {
            QCOMPARE(inDialog<QLabel>(dialog, "configureEventsType")->text(), QStringLiteral("button"));
            auto *sidebar = inDialog<QListWidget>(dialog, "configureEventsSidebar");
            // Ten events and, as the last row, the message handlers. That is why row 10 is
            // selected further down.
            QCOMPARE(sidebar->count(), 11);
            QVERIFY(dialog->findChild<QWidget *>("configureEventsPage_onClick"));
            inDialog<QPushButton>(dialog, "configureEventsFirstAction")->click();
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QPushButton>(dialog, "configureEventsRemoveAll"), 30000);
            // The badge is checked with isVisibleTo(), which asks whether it would show if the
            // dialog did, so the check does not depend on the window system having mapped the
            // window.
            QVERIFY(inDialog<QLabel>(dialog, "configureEventsBadge_onClick")->isVisibleTo(dialog));
            inDialog<QPushButton>(dialog, "actionAdd")->click();
            // The second action becomes a message, the first is removed.
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QComboBox>(dialog, "actionType_1"), 30000);
            // Looked up after the wait, since the box belongs to the page built for the added
            // action.
            auto *type = inDialog<QComboBox>(dialog, "actionType_1");
            // Picks the entry by its stored type, so a change in the label shown or in the order
            // of the types does not matter here.
            type->setCurrentIndex(type->findData("sendMessage"));
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QWidget>(dialog, "actionField_messageType"), 30000);
            // Rows are numbered by position. With the first of two actions gone, the message
            // action moves from 1 to 0, so the disappearance of "actionRemove_1" is the sign that
            // the page was made anew.
            inDialog<QPushButton>(dialog, "actionRemove_0")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!inDialog<QWidget>(dialog, "actionRemove_1"), 30000);

            sidebar->setCurrentRow(10);
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QPushButton>(dialog, "configureEventsAddHandler"), 30000);
            inDialog<QPushButton>(dialog, "configureEventsAddHandler")->click();
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QLineEdit>(dialog, "messageHandlerType_0"), 30000);
            // The new handler begins with an empty type, and leaving the field writes what was
            // typed as a step of its own.
            typeAndLeave(inDialog<QLineEdit>(dialog, "messageHandlerType_0"), "alarm");
        });
        // Shows what a change of type gives: the members of the new type with their defaults, an
        // empty messageType and the scope "page", and nothing left of the former type.
        QCOMPARE(eventsOf(*m_inspector).value("onClick").toList(),
                 (QVariantList{QVariantMap{{"type", "sendMessage"}, {"messageType", ""}, {"scope", "page"}}}));
        // A handler without actions is kept, unlike an event without actions, which is dropped as
        // the end of this test shows.
        QCOMPARE(m_inspector->currentComponent().value("messageHandlers").toList(),
                 (QVariantList{QVariantMap{{"messageType", "alarm"}, {"actions", QVariantList{}}}}));
        QStringList texts;
        for (int i = 0; i < m_stack->count(); ++i)
            texts << m_stack->text(i);
        // The first action creates the event and has its own text. Adding the second action,
        // changing its type and removing the first give the three equal texts. Adding the handler
        // and typing its type give the last two.
        QCOMPARE(texts, (QStringList{"Add onClick handler", "Edit onClick actions", "Edit onClick actions", "Edit onClick actions",
                                     "Add message handler", "Edit message handler"}));

        // Removing the last action drops the event, and then the container.
        inEventsDialog([](QDialog *dialog) { inDialog<QPushButton>(dialog, "actionRemove_0")->click(); });
        // Asked of the component directly, because eventsOf() gives an empty map for a missing
        // container as well as for an empty one.
        QVERIFY(!m_inspector->currentComponent().contains("events"));
        // One undo brings back the action, its event and the container together, so their removal
        // was a single step.
        m_stack->undo();
        QCOMPARE(eventsOf(*m_inspector).value("onClick").toList().size(), 1);
    }

    // A reload while the dialog is up: its edits go to the component it opened for, as the reload
    // left it, and are dropped, said on the status line, once another component is shown.
    void anEditAfterAReloadGoesOnlyToItsComponent_data()
    {
        // "steps" also fixes the number of status messages expected, which is 1 - steps: an edit
        // is either written silently or dropped with one message.
        QTest::addColumn<QString>("reloadedId");
        QTest::addColumn<int>("steps");
        QTest::newRow("the same component") << "b1" << 1;
        QTest::newRow("another component") << "b2" << 0;
    }
    void anEditAfterAReloadGoesOnlyToItsComponent()
    {
        QFETCH(QString, reloadedId);
        QFETCH(int, steps);
        const QVariantMap reloaded = component(reloadedId, "button", {{"label", "Reloaded"}});
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        // The dialog opens on "b1" as init() loaded it, and the reload comes while it is up. The
        // click follows without a wait between, so it reaches the dialog in the state the reload
        // just left it in.
        inEventsDialog([this, reloaded](QDialog *dialog) {
            m_inspector->populateFromJson(reloaded.value("id").toString(), reloaded);
            inDialog<QPushButton>(dialog, "configureEventsFirstAction")->click();
        });
        settle();
        QCOMPARE(m_stack->count(), steps);
        // For "b1" this is one step and no message, for "b2" no step and one message.
        QCOMPARE(status.size(), 1 - steps);
        QCOMPARE(m_inspector->currentComponent().value("id").toString(), reloadedId);
        // The label came with the reload. Finding it after the edit shows that the dialog changed
        // the events on the reloaded copy and did not write back the component it had opened with.
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("label").toString(), QStringLiteral("Reloaded"));
        QCOMPARE(eventsOf(*m_inspector).value("onClick").toList().size(), steps);
    }

    // The dialog follows its component: a reload that changes its events shows them, unless a field
    // is being typed in (that edit then goes onto the reloaded copy); once the inspector shows
    // something else the dialog closes, saying so, and writes nothing.
    void theDialogFollowsItsComponent_data()
    {
        // "meanwhile" names what happens under the open dialog, and "closes" says whether the
        // dialog must give way to it.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("closes");
        QTest::newRow("reloaded with other events") << "reload" << false;
        QTest::newRow("reloaded while a field is typed") << "reload while typing" << false;
        QTest::newRow("another component shown") << "another" << true;
        QTest::newRow("several shown") << "several" << true;
        QTest::newRow("nothing shown") << "none" << true;
        QTest::newRow("a page shown") << "page" << true;
    }
    void theDialogFollowsItsComponent()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, closes);
        // A minute's delay keeps the timer from writing during the test, so a typed edit can get
        // to the component just through the closing of the dialog.
        m_inspector->setEventsCommitDelay(60000);
        const QVariantMap script{{"type", "script"}, {"source", ""}};
        m_inspector->populateFromJson("b1", component("b1", "button", {}, {{"events", QVariantMap{{"onClick", QVariantList{script}}}}}));
        settle();
        // The reloaded copy differs in three places: a new label, a second onClick action and a
        // second event. Each one is looked for later, to tell the reloaded copy from the one the
        // dialog opened with.
        const QVariantMap reloaded =
            component("b1", "button", {{"label", "Reloaded"}},
                      {{"events", QVariantMap{{"onClick", QVariantList{script, QVariantMap{{"type", "ackAllAlarms"}}}},
                                              {"onFocus", QVariantList{script}}}}});
        // Read inside the dialog's run, before Escape is sent, since after inEventsDialog() the
        // dialog is gone in each of the cases.
        bool stillUp = false;
        inEventsDialog([&](QDialog *dialog) {
            auto *source = inDialog<QPlainTextEdit>(dialog, "actionField_source");
            QVERIFY(source);
            // Focus and unwritten text together make the field count as being typed in. The plain
            // "reload" row skips this and so expects the page to be built again.
            if (meanwhile == QLatin1String("reload while typing")) {
                source->setFocus();
                QTest::keyClicks(source, QStringLiteral("typed"));
            }
            if (meanwhile.startsWith(QLatin1String("reload")))
                m_inspector->populateFromJson("b1", reloaded);
            else if (meanwhile == QLatin1String("another"))
                m_inspector->populateFromJson("b2", component("b2", "button"));
            else if (meanwhile == QLatin1String("several"))
                m_inspector->populateMultiFromJson({component("a", "label"), component("b", "label")});
            else if (meanwhile == QLatin1String("none"))
                m_inspector->clearJsonSelection();
            else
                m_inspector->loadPageProps("Main", {}, {}, {});
            // Taken directly after the change, so the closing has to come with the change itself
            // and not some time later.
            stillUp = dialog->isVisible();
            if (meanwhile == QLatin1String("reload")) {
                // Built again from the reloaded copy: its second action, and the other event's badge.
                QTRY_VERIFY_WITH_TIMEOUT(inDialog<QComboBox>(dialog, "actionType_1"), 30000);
                // The opening copy had no onFocus, so a visible badge with the number 1 can come
                // just from the reloaded one.
                QVERIFY(inDialog<QLabel>(dialog, "configureEventsBadge_onFocus")->isVisibleTo(dialog));
                QCOMPARE(inDialog<QLabel>(dialog, "configureEventsBadge_onFocus")->text(), QStringLiteral("1"));
            } else if (meanwhile == QLatin1String("reload while typing")) {
                // Not built again under the caret.
                QCOMPARE(inDialog<QPlainTextEdit>(dialog, "actionField_source"), source);
            }
        });
        settle();
        QCOMPARE(stillUp, !closes);
        // The notice is found under the inspector and not under the dialog, which is already
        // deleted here. The pointer is null when no notice was made, so it is tested before use.
        auto *notice = m_inspector->findChild<QMessageBox *>(QStringLiteral("configureEventsClosedBox"));
        QCOMPARE(notice && notice->isVisible(), closes);
        if (closes) {
            // The text has to name the component whose dialog closed, as the inspector shows
            // something else by now.
            QVERIFY(notice->text().contains(QStringLiteral("b1")));
            QCOMPARE(m_stack->count(), 0);
            return;
        }
        if (meanwhile == QLatin1String("reload")) {
            // Following a reload is a matter of display, so building the page again must not
            // itself write a step.
            QCOMPARE(m_stack->count(), 0);
            return;
        }
        // The typed edit lands on the copy the reload left.
        QCOMPARE(m_stack->count(), 1);
        const QVariantMap events = eventsOf(*m_inspector);
        // The dialog opened on a copy with one action. Two actions here, the first with the typed
        // source, show that the edit was merged into the reloaded list.
        QCOMPARE(events.value("onClick").toList().size(), 2);
        QCOMPARE(firstClickAction(*m_inspector).value("source").toString(), QStringLiteral("typed"));
        QVERIFY(events.contains("onFocus"));
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("label").toString(), QStringLiteral("Reloaded"));
    }

    // Covers the two ways a typed field gets written: by closing the dialog while the delay still
    // runs, and by the delay running out while the field keeps the focus.
    void typedFieldsAreOneStepEach()
    {
        // Long enough not to run out while the keys are sent, so the one step expected below comes
        // from closing the dialog.
        m_inspector->setEventsCommitDelay(60000);
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", ""}}}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            auto *source = inDialog<QPlainTextEdit>(dialog, "actionField_source");
            QVERIFY(source);
            source->setFocus();
            // Every key changes the text, yet the whole line must end as a single step. The
            // brackets, quotes and the comment sign also have to come back exactly as typed.
            QTest::keyClicks(source, QStringLiteral("ostrel.write_tag('[default]A', 1) # xxxxxxx"));
            // Nothing written while typing; the page is not rebuilt under the caret.
            QCOMPARE(source, inDialog<QPlainTextEdit>(dialog, "actionField_source"));
        });
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(firstClickAction(*m_inspector).value("source").toString(),
                 QStringLiteral("ostrel.write_tag('[default]A', 1) # xxxxxxx"));

        // Once the typing stops the field is written by itself, the focus and caret where they were.
        m_inspector->setEventsCommitDelay(20);
        inEventsDialog([this](QDialog *dialog) {
            auto *source = inDialog<QPlainTextEdit>(dialog, "actionField_source");
            source->setFocus();
            source->moveCursor(QTextCursor::End);
            // The spy is set up before the key is sent, so a write that comes quickly is not
            // missed.
            QSignalSpy steps(m_stack.get(), &QUndoStack::indexChanged);
            QTest::keyClicks(source, QStringLiteral("!"));
            QVERIFY(steps.wait(30000));
            QVERIFY(source->hasFocus());
            // Rebuilding the field on its own write would put the caret at the start or lose the
            // focus, and the next key would then land in the wrong place.
            QCOMPARE(source->textCursor().position(), source->toPlainText().size());
        });
        // One step for the line typed in the first opening and one for the "!" typed in the
        // second.
        QCOMPARE(m_stack->count(), 2);
        QVERIFY(firstClickAction(*m_inspector).value("source").toString().endsWith("!"));
    }

    // A field's own write leaves the field as it is: typing back to the text it was shown with after
    // a write is an edit too, and is written when the dialog closes.
    void typingBackToTheFirstTextAfterAWriteIsWritten()
    {
        // The first write has to happen while the dialog is still up, hence the short delay.
        m_inspector->setEventsCommitDelay(20);
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", "pass"}}}}}}}));
        settle();
        inEventsDialog([this](QDialog *dialog) {
            auto *source = inDialog<QPlainTextEdit>(dialog, "actionField_source");
            source->setFocus();
            source->moveCursor(QTextCursor::End);
            QSignalSpy steps(m_stack.get(), &QUndoStack::indexChanged);
            QTest::keyClicks(source, QStringLiteral("x"));
            QVERIFY(steps.wait(30000));
            // "pass" with an "x" typed at its end. From now on the stored text is "passx", while
            // the field was first shown with "pass".
            QCOMPARE(firstClickAction(*m_inspector).value("source").toString(), QStringLiteral("passx"));
            QCOMPARE(source, inDialog<QPlainTextEdit>(dialog, "actionField_source"));
            // Back to the opening text. A field that compared itself with the text it was built
            // with would see no change here and leave "passx" stored.
            QTest::keyClick(source, Qt::Key_Backspace);
            QCOMPARE(source->toPlainText(), QStringLiteral("pass"));
        });
        QCOMPARE(firstClickAction(*m_inspector).value("source").toString(), QStringLiteral("pass"));
        // The final value equals the starting one, so it is the count that proves both writes:
        // "pass" to "passx", and "passx" to "pass".
        QCOMPARE(m_stack->count(), 2);
    }

    // A script stored with another system's line ends, only shown and coloured, is no edit.
    void aShownScriptOfOtherLineEndsIsNoEdit()
    {
        // Short, so that a change wrongly taken for an edit would have time to be written while
        // the dialog is up.
        m_inspector->setEventsCommitDelay(20);
        // QPlainTextEdit gives its text back with "\n" alone. The shown text therefore differs
        // from the stored one although nobody typed, and a plain comparison of the two would
        // report an edit.
        const QString stored = QStringLiteral("a = 1\r\nb = 2\r\n");
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", stored}}}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            auto *source = inDialog<QPlainTextEdit>(dialog, "actionField_source");
            // The highlighter's pass says the text changed.
            QTRY_VERIFY_WITH_TIMEOUT(!source->document()->firstBlock().layout()->formats().isEmpty(), 30000);
        });
        QCOMPARE(m_stack->count(), 0);
        // The "\r\n" pairs must still be there, so the shown text was not written back.
        QCOMPARE(firstClickAction(*m_inspector).value("source").toString(), stored);
    }

    // An inline script opened in the external editor: its field goes when the page is made anew or
    // the dialog closes, yet a save there still reaches its action as one step; once its component
    // is no longer shown, a save changes nothing and the status line says so.
    void anExternalSaveReachesItsInlineScriptAfterItsFieldWent()
    {
        const scriptingtest::RenameSavingEditor outside({"print('page')\n", "print('closed')\n", "print('other')\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        // Runs however the test is left, a failed check included, so the editor path set here does
        // not reach the tests that follow.
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        // The message handlers are a text on purpose: a save that rewrites the events must leave a
        // container of another form alone.
        m_inspector->populateFromJson(
            "b1", component("b1", "button", {},
                            {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", "pass"}}}}}},
                             {"messageHandlers", "abc"}}));
        settle();
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        // Fetches the script anew at each call, so the retrying checks can poll it.
        const auto source = [this] { return firstClickAction(*m_inspector).value("source").toString(); };
        inEventsDialog([&](QDialog *dialog) {
            // The button for the external editor sits beside the text field under one parent, so
            // it is looked up there and not in the whole dialog.
            auto *panel = inDialog<QPlainTextEdit>(dialog, "actionField_source")->parentWidget();
            panel->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
            // The save may be let go just after the editor has opened its file, since it has
            // nothing to save to before that.
            QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);
            // Another event's page, then back: the field it was opened from is gone.
            auto *sidebar = inDialog<QListWidget>(dialog, "configureEventsSidebar");
            // Leaving the page and coming back makes it anew, so the field that started the
            // external editor no longer exists when the save comes.
            sidebar->setCurrentRow(1);
            sidebar->setCurrentRow(0);
            outside.go(0);
            QTRY_COMPARE_WITH_TIMEOUT(source(), QStringLiteral("print('page')\n"), 20000);
            QCOMPARE(m_stack->count(), 1);
            // An external save has the same undo text as an edit made in the dialog.
            QCOMPARE(m_stack->undoText(), QStringLiteral("Edit onClick actions"));
            // The page shows it, so typing there goes on from it.
            QTRY_COMPARE_WITH_TIMEOUT(inDialog<QPlainTextEdit>(dialog, "actionField_source")->toPlainText(),
                                      QStringLiteral("print('page')\n"), 20000);
        });
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().first().toString(), QStringLiteral("Inline script saved from external editor."));
        // The dialog is closed now but "b1" is still shown, so the save must find its action
        // through the inspector.
        outside.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(source(), QStringLiteral("print('closed')\n"), 20000);
        QCOMPARE(m_stack->count(), 2);
        // Handlers stored as a text are no list to write back.
        QCOMPARE(m_inspector->currentComponent().value("messageHandlers"), QVariant("abc"));
        // One undo goes back from the second save to the first, so each save is its own step. The
        // redo then puts the second one back, which keeps the count at two for the checks below.
        m_stack->undo();
        QCOMPARE(source(), QStringLiteral("print('page')\n"));
        m_stack->redo();

        // "b2" has an inline script in the same place, an onClick action with the source "pass". A
        // save that looked just at the place and not at the component would overwrite it, and the
        // checks below would see that.
        m_inspector->populateFromJson(
            "b2", component("b2", "button", {},
                            {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", "pass"}}}}}}}));
        settle();
        // Earlier saves have already sent messages, so the test waits for a further one and not
        // for the first.
        const int before = int(status.size());
        outside.go(2);
        QTRY_VERIFY_WITH_TIMEOUT(status.size() > before, 20000);
        QVERIFY(!status.last().first().toString().contains(QStringLiteral("saved from external editor")));
        QCOMPARE(source(), QStringLiteral("pass"));
        // Still the two steps from "b1": loading another component and refusing the save add none.
        QCOMPARE(m_stack->count(), 2);
    }

    // Opened again from its field made anew, an inline script keeps one session: the older one goes
    // with its private file and watch, and the save lands once.
    void openingAgainFromARebuiltFieldKeepsOneSession()
    {
        const scriptingtest::RenameSavingEditor outside({"print('again')\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        m_inspector->populateFromJson(
            "b1", component("b1", "button", {},
                            {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", "pass"}}}}}}}));
        settle();
        // The sessions are direct children of the inspector and not of the field or the dialog,
        // which lets them outlive both. Counting direct children alone gives the number of
        // sessions open at present.
        const auto sessions = [this] {
            return m_inspector->findChildren<QObject *>(QStringLiteral("codeFieldExternalEdit"), Qt::FindDirectChildrenOnly).size();
        };
        inEventsDialog([&](QDialog *dialog) {
            // Looks the field up at each call, because the second opening starts from a field that
            // did not exist at the first.
            const auto open = [dialog] {
                auto *panel = inDialog<QPlainTextEdit>(dialog, "actionField_source")->parentWidget();
                panel->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
            };
            open();
            // The first opening must be complete before the page is made anew. Otherwise there
            // would be no older session to replace.
            QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);
            auto *sidebar = inDialog<QListWidget>(dialog, "configureEventsSidebar");
            sidebar->setCurrentRow(1);
            sidebar->setCurrentRow(0);
            open();
            QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 2, 20000);
            QCOMPARE(sessions(), 1);
            // Each opening gets a file of its own. The older file must be deleted along with its
            // session, while the newer one is the file now being edited.
            QVERIFY(!QFile::exists(outside.openedFiles().at(0)));
            QVERIFY(QFile::exists(outside.openedFiles().at(1)));
            outside.go(0);
            QTRY_COMPARE_WITH_TIMEOUT(firstClickAction(*m_inspector).value("source").toString(),
                                      QStringLiteral("print('again')\n"), 20000);
        });
        // Were the older session still listening, the save could arrive twice and leave a second
        // step.
        QCOMPARE(m_stack->count(), 1);
        // Closing the dialog does not end the session, so a later save can still reach the script.
        QCOMPARE(sessions(), 1);
    }

    // Its script typed over in the page made anew, an inline script takes no save from the external
    // editor opened on it before, and the status line says why.
    void anExternalSaveOverAScriptChangedSinceIsRefused()
    {
        const scriptingtest::RenameSavingEditor outside({"print('late')\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        m_inspector->populateFromJson(
            "b1", component("b1", "button", {},
                            {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "script"}, {"source", "pass"}}}}}}}));
        settle();
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        inEventsDialog([&](QDialog *dialog) {
            auto *panel = inDialog<QPlainTextEdit>(dialog, "actionField_source")->parentWidget();
            panel->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
            QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);
            auto *sidebar = inDialog<QListWidget>(dialog, "configureEventsSidebar");
            sidebar->setCurrentRow(1);
            sidebar->setCurrentRow(0);
            // The field is fetched again after the page change, since the one the external editor
            // was opened from is gone.
            auto *source = inDialog<QPlainTextEdit>(dialog, "actionField_source");
            source->setFocus();
            source->moveCursor(QTextCursor::End);
            QTest::keyClicks(source, QStringLiteral("x"));
            // Writes the typed text at once, without waiting for the delay or for the focus to
            // move. The stored script is then "passx" before the external save comes, which is the
            // conflict under test.
            ostrel::tessan::inspector::flushPendingFieldEdits(dialog);
            QCOMPARE(firstClickAction(*m_inspector).value("source").toString(), QStringLiteral("passx"));
        });
        // The external editor started from "pass" while "passx" is stored now. Taking the save
        // would lose the typed "x" without a word.
        outside.go(0);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 20000);
        QCOMPARE(status.last().first().toString(),
                 QStringLiteral("The inline script the external editor was opened on is no longer there or was changed "
                                "since — the external save was not applied."));
        QCOMPARE(firstClickAction(*m_inspector).value("source").toString(), QStringLiteral("passx"));
        // The single step is the typed edit, so the refused save added none.
        QCOMPARE(m_stack->count(), 1);
    }

    // A line edit cuts a text pasted into it at 32767 characters unless told otherwise: a longer
    // value pasted into an action's field is written whole.
    void aLongPastedValueIsWrittenWhole()
    {
        // 50003 characters, well past the limit. The "END" makes a cut at the tail show up in the
        // comparison.
        const QString pasted = QString(50000, QLatin1Char('r')) + QStringLiteral("END");
        m_inspector->populateFromJson(
            "b1", component("b1", "button", {},
                            {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "writeTag"}, {"tagPath", "[default]A"},
                                                                                          {"writeValue", "1"}, {"releaseValue", "0"}}}}}}}));
        settle();
        inEventsDialog([&](QDialog *dialog) {
            auto *release = inDialog<QLineEdit>(dialog, "actionField_releaseValue");
            QVERIFY(release);
            QApplication::clipboard()->setText(pasted);
            release->setFocus();
            // With the old value selected, the paste replaces the "0" instead of adding to it.
            release->selectAll();
            release->paste();
            // No key or focus change follows the paste, so the signal that makes the field write
            // is sent by hand.
            emit release->editingFinished();
        });
        QCOMPARE(firstClickAction(*m_inspector).value("releaseValue").toString(), pasted);
        // The neighbouring value must stay, so the field writes its own member and not a fresh
        // action.
        QCOMPARE(firstClickAction(*m_inspector).value("writeValue").toString(), QStringLiteral("1"));
    }

    // Fills in the popup form from top to bottom in one opening and then compares the whole
    // action, so a member lost or added on the way is noticed.
    void popupFields()
    {
        m_inspector->setEventsCommitDelay(60000);
        // The view "Gone" is not among the project's screens, and "keep" is a member the form has
        // no field for. One tests how a missing view is shown, the other that unknown members
        // survive.
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "openPopup"}, {"viewName", "Gone"}, {"keep", 1}}}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            auto *views = inDialog<QComboBox>(dialog, "actionField_viewName");
            QStringList items;
            for (int i = 0; i < views->count(); ++i)
                items << views->itemText(i);
            // Index 0 and index 2 are headings, so the views are at 1 and 3, and the stored but
            // missing one comes last. Keeping it in the list lets the box show what is stored
            // instead of passing to another view.
            QCOMPARE(items, (QStringList{"Popup views", "Details", "Other views", "Main", "Gone (missing)"}));
            QCOMPARE(views->currentText(), QStringLiteral("Gone (missing)"));
            // The heading is an item of the same model, so it is disabled to keep it from being
            // chosen as a view.
            QVERIFY(!qobject_cast<QStandardItemModel *>(views->model())->item(0)->isEnabled());
            views->setCurrentIndex(1);

            auto *mode = inDialog<QComboBox>(dialog, "actionField_positionMode");
            auto *x = inDialog<QSpinBox>(dialog, "actionField_positionX");
            // The coordinates belong to the absolute mode and stay hidden until it is chosen.
            QVERIFY(!x->isVisibleTo(dialog));
            mode->setCurrentIndex(mode->findData("absolute"));
            QVERIFY(x->isVisibleTo(dialog));
            x->setFocus();
            x->setValue(40);
            // setValue() does not send editingFinished, which a user causes by leaving the box, so
            // the test sends it.
            emit x->editingFinished();

            auto *presentation = inDialog<QComboBox>(dialog, "actionField_presentation");
            auto *side = inDialog<QComboBox>(dialog, "actionField_side");
            presentation->setCurrentIndex(presentation->findData("panel"));
            side->setCurrentIndex(side->findData("left"));
            // The third entry of this box is the one that stores false, as the expected action
            // below shows.
            inDialog<QComboBox>(dialog, "actionField_modal")->setCurrentIndex(2);

            auto *params = inDialog<QPlainTextEdit>(dialog, "actionField_params");
            // Cut off in the middle, this is not valid JSON. It is flushed in that state, and must
            // neither end up in the action nor keep the whole text set afterwards from being
            // written on closing.
            params->setPlainText("{\"line\": ");
            params->clearFocus();
            ostrel::tessan::inspector::flushPendingFieldEdits(dialog);
            params->setPlainText("{\"line\": 2}");
        });
        const QVariantMap action = firstClickAction(*m_inspector);
        // "keep" is still there, the untouched y is written as 0 beside x, and params is stored as
        // a map, not as the text typed. The false under "modal" is a boolean and not the label of
        // the entry.
        QCOMPARE(action, (QVariantMap{{"type", "openPopup"},
                                      {"viewName", "Details"},
                                      {"keep", 1},
                                      {"position", QVariantMap{{"mode", "absolute"}, {"x", 40}, {"y", 0}}},
                                      {"presentation", "panel"},
                                      {"side", "left"},
                                      {"modal", false},
                                      {"params", QVariantMap{{"line", 2}}}}));
    }

    // The popup's params dialog, up over the events dialog, goes with it when the inspector is
    // deleted under both: once, and nothing is written.
    void popupParamsGoWithTheInspectorDeletedUnderThem()
    {
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "openPopup"}, {"viewName", "Details"}}}}}}}));
        settle();
        // Both outlive the callbacks that fill them and clear themselves when the dialogs are
        // deleted, so the test can ask afterwards whether the two have gone.
        QPointer<QWidget> events;
        QPointer<QWidget> params;
        // The callbacks are set up before the window each one waits for is opened. The inner one
        // takes a modal window other than the events dialog, as that one is still up when it
        // starts looking.
        whenModal([this, &events, &params](QWidget *top) {
            events = top;
            whenModal([this, &params](QWidget *over) {
                params = over;
                // Deletes the inspector while both dialogs are up and code of theirs may still be
                // running further up the call stack.
                m_inspector.reset();
            }, [&events](QWidget *over) { return over != events; });
            auto *edit = inDialog<QPushButton>(qobject_cast<QDialog *>(top), "actionEditPopupParams");
            if (!edit) {
                // Closes the dialog before failing, so no modal window is left over for the tests
                // that follow.
                top->close();
                QFAIL("no Edit… button beside the popup's params");
            }
            edit->click();
        });
        m_inspector->openConfigureEventsDialog();
        // The inspector's pointer is emptied by the inner callback, so this waits for the whole
        // chain of two dialogs to have run.
        QTRY_VERIFY_WITH_TIMEOUT(!m_inspector, 30000);
        QVERIFY(events.isNull() && params.isNull());
        // Works off deletions still queued. A second deletion of either dialog would come to light
        // here and not in some later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The stack belongs to the test and not to the inspector, so it can still be read.
        QCOMPARE(m_stack->count(), 0);
    }

    // An action added with the keys to the second message handler rebuilds the page under the
    // focus: the focus goes to that handler's button again, so the next key adds to it, not to
    // the first handler, whose list has the same names.
    void theKeysStayWithTheMessageHandlerTheyAddTo()
    {
        // Two handlers with empty lists, so each action found later must have come from a key
        // press.
        const QVariantList two{QVariantMap{{"messageType", "a"}, {"actions", QVariantList{}}},
                               QVariantMap{{"messageType", "b"}, {"actions", QVariantList{}}}};
        m_inspector->populateFromJson("b1", component("b1", "button", {{"label", "Go"}}, {{"messageHandlers", two}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            inDialog<QListWidget>(dialog, "configureEventsSidebar")->setCurrentRow(10);
            // Gives null until both lists are built, and looks the button up again at each call
            // because an added action replaces it. The retrying checks can thus poll it while the
            // page is being made.
            const auto secondAdd = [dialog]() -> QPushButton * {
                const auto lists = dialog->findChildren<QWidget *>("actionsListEditor");
                return lists.size() == 2 ? lists.at(1)->findChild<QPushButton *>("actionAdd") : nullptr;
            };
            QTRY_VERIFY_WITH_TIMEOUT(secondAdd(), 30000);
            secondAdd()->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), secondAdd(), 30000);
            QTest::keyClick(secondAdd(), Qt::Key_Space);
            // Counted over the whole dialog: both lists name their first row "actionType_0", so
            // exactly one means that a single handler has got an action.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->findChildren<QWidget *>("actionType_0").size() == 1, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), secondAdd(), 30000);
            // Sent to whichever widget has the focus, as a real key press would be. Sending it to
            // the looked-up button would hide a focus that had moved to the first handler.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->findChildren<QWidget *>("actionType_1").size() == 1, 30000);
        });
        const QVariantList handlers = m_inspector->currentComponent().value("messageHandlers").toList();
        QCOMPARE(handlers.size(), 2);
        // The counts per handler, 0 and 2, confirm that both presses went to the second one.
        QCOMPARE(handlers.at(0).toMap().value("actions").toList().size(), 0);
        QCOMPARE(handlers.at(1).toMap().value("actions").toList().size(), 2);
    }

    // A pass of the wheel over an unfocused type box keeps the action and its fields.
    void theWheelLeavesAnUnfocusedTypeBoxAlone()
    {
        // All members are set, so that a change of type, which replaces the members, could not
        // pass unnoticed.
        const QVariantMap action{{"type", "writeTag"}, {"tagPath", "[default]Tank/Valve"}, {"writeValue", "1"}, {"releaseValue", ""}};
        m_inspector->populateFromJson("b1", component("b1", "button", {}, {{"events", QVariantMap{{"onClick", QVariantList{action}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            // Guarded, because a change of type would rebuild the page and delete this box. The
            // check after the wheel can then fail cleanly instead of touching a deleted widget.
            const QPointer<QComboBox> type = inDialog<QComboBox>(dialog, "actionType_0");
            auto *tag = inDialog<QWidget>(dialog, "actionField_tagPath");
            QVERIFY(type && tag);
            // The focus is put on another field of the same action, since a box that has the focus
            // may well follow the wheel.
            tag->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(tag->hasFocus(), 30000);
            wheelDownOver(type);
            settle();
            QVERIFY(type);
            QCOMPARE(type->currentData().toString(), QStringLiteral("writeTag"));
        });
        QCOMPARE(firstClickAction(*m_inspector), action);
        QCOMPARE(m_stack->count(), 0);
    }

    // An unknown type shows the first type; choosing that one makes the action one of it.
    void choosingTheShownTypeForAnUnknownOneReplacesIt()
    {
        // The type is one the box does not list, and "x" is a member that belongs to no form shown
        // here.
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "legacyThing"}, {"x", 1}}}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            auto *type = inDialog<QComboBox>(dialog, "actionType_0");
            QVERIFY(type);
            // The box stands at index 0 although the action is not of that type, so the index
            // alone does not tell what is stored.
            QCOMPARE(type->currentIndex(), 0);
            // The entry is chosen through the popup as a user would. setCurrentIndex(0) would
            // change nothing, since the box is already there, and no signal would tell of the
            // choice.
            type->showPopup();
            QTRY_VERIFY_WITH_TIMEOUT(type->view()->isVisible(), 30000);
            QTest::keyClick(type->view(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QWidget>(dialog, "actionField_route"), 30000);
        });
        // "x" is gone: the action was replaced by a fresh one of the chosen type and not merely
        // renamed.
        QCOMPARE(firstClickAction(*m_inspector), (QVariantMap{{"type", "navigate"}, {"route", ""}}));
        QCOMPARE(m_stack->count(), 1);
    }

    // What the dialog does not show (a member under another name that is no list of actions, a
    // container of another form) stays as stored through an edit of what it does show.
    void whatTheDialogCannotShowOutlivesAnEdit_data()
    {
        // "stored" goes into the component, "onHandlers" says which part is edited, and "kept"
        // names the container that has to come through it.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("onHandlers");
        QTest::addColumn<QString>("kept");
        const QVariantMap click{{"type", "navigate"}, {"route", ""}};
        const QVariantList handlers{QVariantMap{{"messageType", ""}, {"actions", QVariantList{}}}};
        // Besides the edited onClick there is a member that is an object and one that is an empty
        // list. Neither may be dropped or turned into something else when the events are written.
        QTest::newRow("another event's object")
            << QVariantMap{{"events", QVariantMap{{"onClick", QVariantList{click}}, {"onValueCommit", QVariantMap{{"x", 1}}},
                                                  {"onLater", QVariantList{}}}}}
            << false << "events";
        QTest::newRow("handlers as an object")
            << QVariantMap{{"events", QVariantMap{{"onClick", QVariantList{click}}}},
                           {"messageHandlers", QVariantMap{{"alarm", QVariantList{click}}}}}
            << false << "messageHandlers";
        // Here the events have the odd form, so the edit is made on the handlers, which are a
        // proper list.
        QTest::newRow("events as a list") << QVariantMap{{"events", QVariantList{click}}, {"messageHandlers", handlers}} << true
                                          << "events";
    }
    void whatTheDialogCannotShowOutlivesAnEdit()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, onHandlers);
        QFETCH(QString, kept);
        m_inspector->populateFromJson("b1", component("b1", "button", {}, stored));
        settle();
        inEventsDialog([onHandlers](QDialog *dialog) {
            if (onHandlers)
                inDialog<QListWidget>(dialog, "configureEventsSidebar")->setCurrentRow(10);
            // Both fields are plain line edits, so one typed text serves either case.
            const QString field = onHandlers ? QStringLiteral("messageHandlerType_0") : QStringLiteral("actionField_route");
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QLineEdit>(dialog, field), 30000);
            typeAndLeave(inDialog<QLineEdit>(dialog, field), QStringLiteral("/line-2"));
        });
        QCOMPARE(m_stack->count(), 1);
        const QVariantMap now = m_inspector->currentComponent();
        if (onHandlers)
            QCOMPARE(now.value("messageHandlers").toList().value(0).toMap().value("messageType").toString(), QStringLiteral("/line-2"));
        else
            QCOMPARE(firstClickAction(*m_inspector).value("route").toString(), QStringLiteral("/line-2"));
        // When onClick was edited inside the kept container, the new onClick is copied into the
        // expected map, and what is then compared is everything around it. In the other rows the
        // edit was made elsewhere, so the container must equal the stored one as a whole.
        QVariantMap expected = stored.value(kept).toMap();
        if (kept == QLatin1String("events") && !onHandlers) {
            expected.insert("onClick", now.value("events").toMap().value("onClick"));
            QCOMPARE(now.value(kept).toMap(), expected);
        } else {
            QCOMPARE(now.value(kept), stored.value(kept));
        }
    }

    // A text read as a list would be one entry per character, shown and counted, and an edit
    // elsewhere would write the characters back as the list.
    void aListOfAnotherTypeShowsNoEntries_data()
    {
        // "entry" is a widget that would exist if the text were read as a list. "badge" is left
        // empty for the handler's actions, because there the handler itself is a real entry and is
        // rightly counted.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("badge");
        QTest::newRow("handlers, a text") << QVariantMap{{"messageHandlers", "abc"}} << 10 << "messageHandler_0"
                                          << "configureEventsBadge_Message handlers";
        QTest::newRow("onClick, a text") << QVariantMap{{"events", QVariantMap{{"onClick", "abc"}}}} << 0 << "actionRow_0"
                                         << "configureEventsBadge_onClick";
        QTest::newRow("a handler's actions, a text")
            << QVariantMap{{"messageHandlers", QVariantList{QVariantMap{{"messageType", "m"}, {"actions", "abc"}}}}} << 10
            << "actionRow_0" << QString();
    }
    void aListOfAnotherTypeShowsNoEntries()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(int, page);
        QFETCH(QString, entry);
        QFETCH(QString, badge);
        m_inspector->populateFromJson("b1", component("b1", "button", {}, stored));
        settle();
        inEventsDialog([&](QDialog *dialog) {
            auto *sidebar = inDialog<QListWidget>(dialog, "configureEventsSidebar");
            sidebar->setCurrentRow(page);
            // Looked up as a plain widget, as the name alone matters here. Read by character,
            // "abc" would give three entries, and the first of them would carry this name.
            QVERIFY(!inDialog(dialog, entry));
            if (!badge.isEmpty()) {
                QVERIFY(!inDialog<QLabel>(dialog, badge)->isVisibleTo(dialog));
                QCOMPARE(inDialog<QLabel>(dialog, badge)->text(), QStringLiteral("0"));
            }
            // The edit is made on the double-click event, away from the odd value, to see whether
            // writing one event rewrites the others.
            sidebar->setCurrentRow(1);
            auto *shown = inDialog(dialog, "configureEventsPage_onDoubleClick");
            QVERIFY(shown);
            // Searched under the page now shown, since other pages may hold a button of the same
            // name.
            shown->findChild<QPushButton *>("configureEventsFirstAction")->click();
        });
        const QVariantMap now = m_inspector->currentComponent();
        QVariantMap events = eventsOf(*m_inspector);
        // take() removes the event just added, so what remains can be compared directly with what
        // was stored.
        QCOMPARE(events.take("onDoubleClick").toList().size(), 1);
        QCOMPARE(events, stored.value("events").toMap());
        QCOMPARE(now.value("messageHandlers"), stored.value("messageHandlers"));
    }

    // A component imported with thousands of actions and handlers: each page builds a bounded share
    // of them, again after a structural edit, and the others are kept as stored.
    void longListsShowTheirFirstEntriesAndKeepTheRest()
    {
        namespace inspector = ostrel::tessan::inspector;
        // The entries are numbered in their messageType, so the checks at the end can tell which
        // ones were kept and in what order.
        QVariantList clicks;
        for (int i = 0; i < 3000; ++i)
            clicks << QVariantMap{{"type", "sendMessage"}, {"messageType", QStringLiteral("m%1").arg(i)}, {"scope", "page"}};
        QVariantList handlers;
        for (int i = 0; i < 3000; ++i)
            handlers << QVariantMap{{"messageType", QStringLiteral("h%1").arg(i)}, {"actions", QVariantList{clicks.at(0), clicks.at(1)}}};
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", clicks}}}, {"messageHandlers", handlers}}));
        settle();
        // Counts the action rows that exist as widgets, shown or not. It is the number of widgets
        // made that must stay bounded, since that sets the cost of opening the page.
        const auto typeBoxes = [](QDialog *dialog) {
            int boxes = 0;
            for (QComboBox *box : dialog->findChildren<QComboBox *>())
                boxes += box->objectName().startsWith("actionType_") ? 1 : 0;
            return boxes;
        };
        inEventsDialog([&](QDialog *dialog) {
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QLabel>(dialog, "actionsSummary"), 30000);
            // The "+ 1" is the row of the last action, which is shown in addition to the first
            // ones.
            QVERIFY2(typeBoxes(dialog) <= inspector::kShownActions + 1, qPrintable(QString::number(typeBoxes(dialog))));
            QCOMPARE(inDialog<QLabel>(dialog, "actionsSummary")->text(), QStringLiteral("3000 actions, the first 100 and the last shown"));
            // The badge gives the full number stored and not the number of rows built.
            QCOMPARE(inDialog<QLabel>(dialog, "configureEventsBadge_onClick")->text(), QStringLiteral("3000"));
            // A structural edit on a shortened list: the rows move up by one and "m1" becomes the
            // first. The list must still be written back with its hidden part.
            inDialog<QPushButton>(dialog, "actionRemove_0")->click();
            QTRY_COMPARE_WITH_TIMEOUT(inDialog<QLabel>(dialog, "actionsSummary")->text(),
                                      QStringLiteral("2999 actions, the first 100 and the last shown"), 30000);
            QVERIFY(typeBoxes(dialog) <= inspector::kShownActions + 1);

            inDialog<QListWidget>(dialog, "configureEventsSidebar")->setCurrentRow(10);
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QLabel>(dialog, "messageHandlersSummary"), 30000);
            QCOMPARE(inDialog<QLabel>(dialog, "messageHandlersSummary")->text(),
                     QStringLiteral("3000 message handlers, the first 100 shown"));
            // The bound has two parts: the share of rows that the handlers use in common, and for
            // each handler shown its own small share plus one row for its last action.
            QVERIFY2(typeBoxes(dialog) <= inspector::kShownActions + inspector::kShownHandlers * (inspector::kShownActionsEachHandler + 1),
                     qPrintable(QString::number(typeBoxes(dialog))));
            QVERIFY(dialog->findChildren<QWidget *>("actionsListEditor").size() <= 100);
            typeAndLeave(inDialog<QLineEdit>(dialog, "messageHandlerType_0"), "first");
        });
        const QVariantList actions = eventsOf(*m_inspector).value("onClick").toList();
        // 3000 less the removed one. The last entry equals the original one, so the actions
        // without a row were written back unchanged.
        QCOMPARE(actions.size(), 2999);
        QCOMPARE(actions.first().toMap().value("messageType"), QVariant("m1"));
        QCOMPARE(actions.last(), clicks.last());
        const QVariantList kept = m_inspector->currentComponent().value("messageHandlers").toList();
        // Typing into the first handler's field leaves the number of handlers as it was, including
        // those that got no row.
        QCOMPARE(kept.size(), 3000);
        QCOMPARE(kept.first().toMap().value("messageType"), QVariant("first"));
        QCOMPARE(kept.last(), handlers.last());
    }

    // Handlers past the shared share of rows still get rows of their own, and an action added to a
    // list longer than its share is shown.
    void handlersPastTheShareKeepRowsAndAddedActionsAreShown()
    {
        QVariantList clicks;
        // 150 actions are more than the first 100 shown, so the list is shortened and the row of
        // its last action is the one to watch.
        for (int i = 0; i < 150; ++i)
            clicks << QVariantMap{{"type", "sendMessage"}, {"messageType", QStringLiteral("m%1").arg(i)}, {"scope", "page"}};
        QVariantList handlers;
        // 60 handlers with two actions each make 120 rows, so the common share is used up before
        // the last handler is reached.
        for (int i = 0; i < 60; ++i)
            handlers << QVariantMap{{"messageType", QStringLiteral("h%1").arg(i)}, {"actions", QVariantList{clicks.at(0), clicks.at(1)}}};
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", clicks}}}, {"messageHandlers", handlers}}));
        settle();
        // The editor of the sixtieth handler, looked up under the handlers' page so that the
        // onClick list is not counted along. value(59) gives null while fewer editors exist, which
        // lets the checks below wait for it.
        const auto lastEditor = [](QDialog *dialog) -> QWidget * {
            auto *page = dialog->findChild<QWidget *>("configureEventsPage_messageHandlers");
            return page ? page->findChildren<QWidget *>("actionsListEditor").value(59) : nullptr;
        };
        inEventsDialog([&](QDialog *dialog) {
            // Index 149 is the last of the 150 actions, shown although it lies past the first 100.
            // The action added next gets index 150 and must take over that place.
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QComboBox>(dialog, "actionType_149"), 30000);
            inDialog<QPushButton>(dialog, "actionAdd")->click();
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QComboBox>(dialog, "actionType_150"), 30000);

            inDialog<QListWidget>(dialog, "configureEventsSidebar")->setCurrentRow(10);
            QTRY_VERIFY_WITH_TIMEOUT(lastEditor(dialog), 30000);
            QVERIFY(lastEditor(dialog)->findChild<QComboBox *>("actionType_0"));
            QVERIFY(lastEditor(dialog)->findChild<QComboBox *>("actionType_1"));
            // No summary means nothing is left out: two rows fit into the handler's own share.
            QVERIFY(!lastEditor(dialog)->findChild<QLabel *>("actionsSummary"));
            lastEditor(dialog)->findChild<QPushButton *>("actionAdd")->click();
            // Asks for the editor again at each try, as the one clicked is replaced when the page
            // is made anew.
            QTRY_VERIFY_WITH_TIMEOUT(lastEditor(dialog) && lastEditor(dialog)->findChild<QComboBox *>("actionType_2"), 30000);
        });
        QCOMPARE(eventsOf(*m_inspector).value("onClick").toList().size(), 151);
        const QVariantList kept = m_inspector->currentComponent().value("messageHandlers").toList();
        QCOMPARE(kept.last().toMap().value("actions").toList().size(), 3);
    }

    // Return in a field, or on a sidebar row, ends the edit and nothing more: it used to press the
    // dialog's default button, the page's first one, "Remove all actions", and every action went.
    void returnOnlyEndsTheEdit_data()
    {
        // "written" is the value expected in the component. An invalid QVariant, as for the
        // sidebar row, means that nothing may be written and no step made.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("written");
        QTest::newRow("a text field") << "actionField_route" << 0 << "/x" << QVariant("/x");
        QTest::newRow("the delay") << "actionField_delayMs" << 0 << "500" << QVariant(500);
        QTest::newRow("a handler's message type") << "messageHandlerType_0" << 10 << "alarm" << QVariant("alarm");
        QTest::newRow("a sidebar row") << "configureEventsSidebar" << 0 << "" << QVariant();
    }
    void returnOnlyEndsTheEdit()
    {
        QFETCH(QString, field);
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QVariant, written);
        // Two actions, so a press on "Remove all actions" would be seen in the comparison. The
        // delay is expected on the second one and the route on the first.
        const QVariantList clicks{QVariantMap{{"type", "navigate"}, {"route", ""}}, QVariantMap{{"type", "ackAllAlarms"}}};
        const QVariantList handlers{QVariantMap{{"messageType", ""}, {"actions", QVariantList{QVariantMap{{"type", "signIn"}}}}}};
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", clicks}}}, {"messageHandlers", handlers}}));
        settle();
        bool stillUp = false;
        inEventsDialog([&](QDialog *dialog) {
            inDialog<QListWidget>(dialog, "configureEventsSidebar")->setCurrentRow(row);
            QTRY_VERIFY_WITH_TIMEOUT(inDialog<QWidget>(dialog, field), 30000);
            QWidget *target = inDialog<QWidget>(dialog, field);
            target->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus(), 30000);
            // The named field may be a wrapper that hands its focus to a line edit inside, so the
            // proxy is followed to get at the text. Selecting it makes the typed keys replace the
            // old content.
            if (auto *line = qobject_cast<QLineEdit *>(target->focusProxy() ? target->focusProxy() : target))
                line->selectAll();
            // A spin box shows a number from the start. Unselected, the digits typed would be
            // added to it.
            if (auto *spin = qobject_cast<QSpinBox *>(target))
                spin->selectAll();
            // The keys go to the widget that has the focus, so they pass through the dialog's own
            // key handling as a user's would. For the sidebar row the text is empty and Return
            // alone is sent.
            QTest::keyClicks(QApplication::focusWidget(), typed);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            settle();
            // A handler's actions stay unfolded too (the default there was its disclosure button).
            const auto *actions = inDialog<QWidget>(dialog, "actionsListEditor");
            // Asks for more than an open dialog: Return may also press a button that folds the
            // list of actions, which would leave the dialog up and the data unchanged.
            stillUp = dialog->isVisible() && actions && actions->isVisibleTo(dialog);
        });
        QVERIFY(stillUp);
        const QVariantMap stored = m_inspector->currentComponent();
        // Begins from the stored lists and replaces the one entry the row edits. The sidebar row
        // replaces none, so there both lists must come back exactly as they were.
        QVariantList wantClicks = clicks;
        QVariantList wantHandlers = handlers;
        if (field == QLatin1String("actionField_route"))
            wantClicks[0] = QVariantMap{{"type", "navigate"}, {"route", written}};
        else if (field == QLatin1String("actionField_delayMs"))
            wantClicks[1] = QVariantMap{{"type", "ackAllAlarms"}, {"delayMs", written}};
        else if (field == QLatin1String("messageHandlerType_0"))
            wantHandlers[0] = QVariantMap{{"messageType", written}, {"actions", QVariantList{QVariantMap{{"type", "signIn"}}}}};
        QCOMPARE(stored.value("events").toMap().value("onClick").toList(), wantClicks);
        QCOMPARE(stored.value("messageHandlers").toList(), wantHandlers);
        QCOMPARE(m_stack->count(), written.isValid() ? 1 : 0);
    }

    // A run with no place to break a line (Base64 content, a blob in a script) wraps anywhere, shown
    // or pasted: wrapped at word boundaries, 1 MB of it held the dialog for over a minute. A line
    // of 65 536 blanks never finished wrapping: a field holding a long blank run does not wrap.
    // A run built of several pastes, each shorter than the limit, counts whole.
    void longRunsKeepTheFieldsLaidOut_data()
    {
        // "pasted" is put in piece by piece, "removed" is a text deleted afterwards, and "wrap" is
        // the way the field must wrap lines at the end.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariantMap>("action");
        QTest::addColumn<QStringList>("pasted");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("wrap");
        const QString run(200000, QLatin1Char('Q'));
        // 70000 blanks are past the 65536 that are too many for one line, and the "x" closes the
        // run.
        const QString blanks = QString(70000, QLatin1Char(' ')) + QStringLiteral("x");
        const QVariantMap noContent{{"type", "saveFile"}, {"content", ""}};
        QTest::newRow("stored content") << "actionField_content" << QVariantMap{{"type", "saveFile"}, {"content", run}} << QStringList{}
                                        << QString() << "anywhere";
        QTest::newRow("stored script") << "actionField_source" << QVariantMap{{"type", "script"}, {"source", "x = '" + run + "'"}}
                                       << QStringList{} << QString() << "anywhere";
        QTest::newRow("stored params") << "actionField_params" << QVariantMap{{"type", "navigate"}, {"params", QVariantMap{{"a", run}}}}
                                       << QStringList{} << QString() << "anywhere";
        QTest::newRow("pasted content") << "actionField_content" << noContent << QStringList{"data:" + run} << QString() << "anywhere";
        QTest::newRow("stored blanks") << "actionField_source" << QVariantMap{{"type", "script"}, {"source", blanks}} << QStringList{}
                                       << QString() << "none";
        QTest::newRow("pasted blanks") << "actionField_content" << noContent << QStringList{blanks} << QString() << "none";
        // 100000 characters, but with a blank after each word. It is the length of a run that
        // changes the wrapping, not the length of the text.
        QTest::newRow("a script of words") << "actionField_source"
                                           << QVariantMap{{"type", "script"}, {"source", QString("pass ").repeated(20000)}} << QStringList{}
                                           << QString() << "words";
        // Two halves of 1500 make a run of 3000. Looking just at the piece pasted last would miss
        // it, so the text around the paste has to be counted in.
        const QString halfRun(1500, QLatin1Char('Q'));
        const QString halfBlanks(1500, QLatin1Char(' '));
        QTest::newRow("a run of two pastes") << "actionField_content" << noContent << QStringList{halfRun, halfRun} << QString() << "anywhere";
        QTest::newRow("blanks of two pastes") << "actionField_content" << noContent << QStringList{halfBlanks, halfBlanks + "x"}
                                              << QString() << "none";
        QTest::newRow("blanks pasted one by one") << "actionField_content" << noContent
                                                  << QStringList(3, QString(1000, QLatin1Char(' '))) << QString() << "none";
        // Nothing is pasted here: deleting the "x" joins two runs of 1500 blanks to one of 3000,
        // so a removal has to be looked at as well as an insertion.
        QTest::newRow("blanks joined by a removal")
            << "actionField_content" << QVariantMap{{"type", "saveFile"}, {"content", halfBlanks + "x" + halfBlanks + "y"}}
            << QStringList{} << "x" << "none";
    }
    void longRunsKeepTheFieldsLaidOut()
    {
        QFETCH(QString, field);
        QFETCH(QVariantMap, action);
        QFETCH(QStringList, pasted);
        QFETCH(QString, removed);
        QFETCH(QString, wrap);
        m_inspector->setEventsCommitDelay(60000);
        m_inspector->populateFromJson("b1", component("b1", "button", {}, {{"events", QVariantMap{{"onClick", QVariantList{action}}}}}));
        settle();
        QString shownWrap;
        inEventsDialog([&](QDialog *dialog) {
            auto *edit = inDialog<QPlainTextEdit>(dialog, field);
            QVERIFY(edit);
            edit->setFocus();
            // Each paste leaves the caret at its end, so the pieces follow one another without a
            // gap and form one run.
            for (const QString &text : pasted) {
                QApplication::clipboard()->setText(text);
                edit->paste();
            }
            if (!removed.isEmpty()) {
                // The cursor found has the text selected, so one press of Delete removes just
                // that.
                const QTextCursor found = edit->document()->find(removed);
                QVERIFY(!found.isNull());
                edit->setTextCursor(found);
                QTest::keyClick(edit, Qt::Key_Delete);
            }
            // NoWrap is asked first: the word wrap mode is a separate setting and keeps some value
            // even when lines are not wrapped at all.
            shownWrap = edit->lineWrapMode() == QPlainTextEdit::NoWrap                 ? "none"
                        : edit->wordWrapMode() == QTextOption::WrapAnywhere ? "anywhere"
                                                                             : "words";
        });
        QCOMPARE(shownWrap, wrap);
        // The way of wrapping is a matter of display, so the stored text must be exactly what was
        // pasted or left after the removal. In the rows without an edit the whole action must be
        // as it was, the long run included.
        if (!removed.isEmpty())
            QCOMPARE(firstClickAction(*m_inspector).value("content").toString(), action.value("content").toString().remove(removed));
        else if (!pasted.isEmpty())
            QCOMPARE(firstClickAction(*m_inspector).value("content").toString(), pasted.join(QString()));
        else
            QCOMPARE(firstClickAction(*m_inspector), action);
    }

    void dockAndDelayForms()
    {
        // The dock id "old" is not a dock of the project's pages, and the delay sits on the second
        // action, so the two forms are tested in one opening.
        m_inspector->populateFromJson("b1", component("b1", "button", {},
                                                     {{"events", QVariantMap{{"onClick", QVariantList{QVariantMap{{"type", "toggleDock"}, {"dockId", "old"}},
                                                                                                      QVariantMap{{"type", "ackAllAlarms"}, {"delayMs", 300}}}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            auto *dock = inDialog<QComboBox>(dialog, "actionField_dockId");
            QStringList items;
            for (int i = 0; i < dock->count(); ++i)
                items << dock->itemText(i);
            // "nav" comes from the page set in init(), and "old" is offered because the action
            // holds it. Without that entry the box could not show what is stored.
            QCOMPARE(items, (QStringList{"nav", "old"}));
            dock->setCurrentIndex(0);
            // QComboBox sends activated() for a user's choice and not for setCurrentIndex(), so
            // the test sends it itself.
            emit dock->activated(0);
            auto *delay = inDialog<QSpinBox>(dialog, "actionField_delayMs");
            // A delay of 0 means none, and is stored by leaving delayMs out, as the last
            // comparison shows.
            delay->setValue(0);
            emit delay->editingFinished();
        });
        const QVariantList actions = eventsOf(*m_inspector).value("onClick").toList();
        QCOMPARE(actions.at(0).toMap().value("dockId"), QVariant("nav"));
        QCOMPARE(actions.at(1).toMap(), (QVariantMap{{"type", "ackAllAlarms"}}));
    }

    // A delay the box cannot show (over its range, negative, a text) stays as stored when the
    // box is only passed through; a typed one is written, even the number the box shows.
    void leavingTheDelayUnchangedKeepsIt_data()
    {
        // A spin box keeps its value within its range and holds numbers alone, so it has to show
        // something else for each of these. "typed" is entered in the second opening, and
        // "written" is the number it must give.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("written");
        // Typing 60000 is the hard case: it is the number the box already shows for 90000, so
        // comparing the box before and after would find no change, though the stored value
        // differs.
        QTest::newRow("over the range") << QVariant(90000) << "60000" << 60000;
        QTest::newRow("negative") << QVariant(-5) << "250" << 250;
        QTest::newRow("text") << QVariant(QStringLiteral("soon")) << "250" << 250;
    }
    void leavingTheDelayUnchangedKeepsIt()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, typed);
        QFETCH(int, written);
        const QVariantMap action{{"type", "ackAllAlarms"}, {"delayMs", stored}};
        m_inspector->populateFromJson("b1", component("b1", "button", {}, {{"events", QVariantMap{{"onClick", QVariantList{action}}}}}));
        settle();
        inEventsDialog([](QDialog *dialog) {
            auto *delay = inDialog<QSpinBox>(dialog, "actionField_delayMs");
            QVERIFY(delay);
            // Focus followed by editingFinished is what passing through with Tab amounts to. The
            // box must know that nothing was typed, as writing the number it shows would replace
            // the stored delay.
            delay->setFocus(Qt::TabFocusReason);
            emit delay->editingFinished();
        });
        QCOMPARE(m_stack->count(), 0);
        // Compares the whole action, so the stored delay must have kept its type too, the text
        // "soon" for instance.
        QCOMPARE(firstClickAction(*m_inspector), action);
        inEventsDialog([typed](QDialog *dialog) {
            auto *delay = inDialog<QSpinBox>(dialog, "actionField_delayMs");
            // The keys go to the line edit inside the spin box, with its text selected, so the
            // typed number replaces the one shown.
            auto *line = delay->findChild<QLineEdit *>();
            delay->setFocus(Qt::TabFocusReason);
            line->selectAll();
            QTest::keyClicks(line, typed);
            emit delay->editingFinished();
        });
        // One step for both openings together: the first wrote nothing and the second wrote once.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(firstClickAction(*m_inspector).value("delayMs"), QVariant(written));
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the code moc makes for it is included at the
// end, after the class is complete and outside the namespace.
TESSAN_TEST(TestInspectorEvents)

} // namespace inspectorevents
#include "TestInspectorEvents.moc"

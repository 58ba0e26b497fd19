// Each page of the designer keeps its own undo history, with real keys on a real X
// server against the real gateway: Ctrl+Z and Ctrl+Shift+Z act on the page in view and
// never on another page's edits; every edit of a named query, of the notification
// settings and of a script's trigger is one step with a readable text; a save after an
// undo sends the undone value; a pipeline step taken back from another page leaves the
// open pipeline's graph steps and its own redo.
#include "ScriptedPrompts.h"
#include "TessanTestRegistry.h"
#include "ModalDriver.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "model/NamedQuery.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "notifications/NotificationEditorWidget.h"
#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineScene.h"
#include "scripting/ScriptRecords.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace pageundoroad {

using namespace ostrel::tessan;
using namespace windowtest;
using namespace tessantest;

namespace {

// Upper limit in milliseconds for one wait. The waits poll and go on as soon as their condition
// holds, so a large value costs time only when a test is failing.
constexpr int kWaitMs = 30000;

} // namespace

// Holds one gateway, one window and one status recorder for the whole run. Qt Test runs the
// private slots in the order they are declared, and the cases build on each other: "Levels" comes
// from initTestCase, "tick" from the first trigger case, "Tank road" and "Pump road" from the
// pipeline cases. Moving a case, or running one by itself, can take away what it starts from. An
// edit is mostly checked twice, in the page's own copy through query() or settings(), and in the
// gateway through storedQuery() or storedNotifications().
class TestPageUndoRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    // Declared after the gateway and the page, so C++ destroys it before them; cleanupTestCase
    // keeps the same order by hand.
    std::unique_ptr<TessanMainWindow> window;
    std::unique_ptr<StatusRecorder> status;

    // Looks the action up by object name at each call. findChild gives null for an unknown name
    // and callers use the result directly, so a renamed action shows up as a crash here rather
    // than as a failed check.
    QAction *action(const char *name) const { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    NamedQueryEditorWidget *queries() const { return window->findChild<NamedQueryEditorWidget *>(); }
    NotificationEditorWidget *notes() const { return window->findChild<NotificationEditorWidget *>(); }
    // Searches all levels below root for a child with both this type and this object name. The
    // type may be a base class, as in click(), which asks for QAbstractButton whatever the actual
    // button is.
    template <typename T>
    T *in(QWidget *root, const char *name) const
    {
        return root->findChild<T *>(QString::fromLatin1(name));
    }
    QTableWidget *parameters() const { return in<QTableWidget>(queries(), "namedQueryParameters"); }

    // A snapshot of the editor's queries in memory, saved or not. Being plain JSON, two snapshots
    // can be compared as a whole, which catches a change in any query and not just the one being
    // edited.
    QJsonArray queryState() const
    {
        QJsonArray array;
        for (const NamedQuery &query : queries()->queries())
            array.append(namedQueryToJson(query));
        return array;
    }
    // Gives an empty object when no query has the name. That is how the data-driven test finds out
    // that "Flows" still has to be created.
    QJsonObject query(const QString &name) const
    {
        for (const QJsonValue &entry : queryState())
            if (entry.toObject().value(QStringLiteral("name")).toString() == name)
                return entry.toObject();
        return {};
    }
    // The gateway's side of query(): it fetches the project at each call, so inside a QTRY macro
    // it polls until a save has arrived.
    QJsonObject storedQuery(const QString &name) const
    {
        for (const QJsonValue &entry : gw.project(QStringLiteral("Plant")).value(QStringLiteral("namedQueries")).toArray())
            if (entry.toObject().value(QStringLiteral("name")).toString() == name)
                return entry.toObject();
        return {};
    }
    // Reads the settings back over the gateway's own interface and unwraps the "notification"
    // object, so the editor's copy plays no part in the answer.
    QJsonObject storedNotifications() const
    {
        return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/config/notifications"))
            .json()
            .value(QStringLiteral("notification"))
            .toObject();
    }
    QStringList viewNames() const
    {
        QStringList names;
        for (const QVariant &view : window->bridge()->listScreens())
            names << view.toMap().value(QStringLiteral("name")).toString();
        return names;
    }
    bool hasProjectScript(const QString &name) const
    {
        for (const QVariant &script : window->bridge()->listProjectScripts())
            if (script.toMap().value(QStringLiteral("name")).toString() == name)
                return true;
        return false;
    }
    // Waits for a save already on its way and returns at once when there is none. It knows nothing
    // of a save still held by a timer, so a test that depends on a delayed save must first wait
    // for the timer to stop or for the stored value to change.
    bool savedNow() const
    {
        return QTest::qWaitFor([this] { return !window->bridge()->saveInFlight(); }, kWaitMs);
    }

    // Key presses go to the focus widget, and a widget has the focus only while its window is
    // active, hence the activation first. Returns false on a timeout, so callers wrap it in
    // QVERIFY instead of typing into the wrong widget.
    bool focusOn(QWidget *widget)
    {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get(), kWaitMs))
            return false;
        widget->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([widget] { return widget->hasFocus(); }, kWaitMs);
    }
    // A key as the user types it, to whatever has the focus.
    static void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    static void undoKey() { key(Qt::Key_Z, Qt::ControlModifier); }
    static void redoKey() { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
    // The text of the shared action, which follows the page in view: "Undo " and the step's text
    // when there is a step, the bare word "Undo" when there is none. Comparing it therefore shows
    // which page's history the key would act on.
    QString undoText() const { return action("actionUndo")->text(); }
    QString redoText() const { return action("actionRedo")->text(); }

    // Checks at once, without waiting: the page must be in view and on the query by the time
    // openNamedQueryEditor returns.
    bool showQueries(const QString &name)
    {
        window->openNamedQueryEditor(name);
        return queries()->isVisible() && queries()->currentQueryName() == name;
    }
    // Waits for the page to be idle as well as visible, because the undo action is disabled while
    // the page is busy with the gateway.
    bool showNotifications()
    {
        window->activateWorkspace(QStringLiteral("twilio"));
        return QTest::qWaitFor([this] { return notes()->isVisible() && !notes()->isBusy(); }, kWaitMs);
    }
    // Where the user stands when pressing the undo keys: the page's list, not a text field.
    QWidget *queryList() const { return in<QListWidget>(queries(), "namedQueryList"); }
    QWidget *contactList() const { return in<QListWidget>(notes(), "notifyContacts_list"); }
    // The project browser's tree of the workspace shown, in its dock.
    QWidget *browserTree() const
    {
        // The panel can hold several trees, of which the visible one belongs to the workspace in
        // view. With none visible the panel itself is returned, so callers never get null.
        for (QTreeView *tree : window->projectBrowser()->findChildren<QTreeView *>())
            if (tree->isVisible())
                return tree;
        return window->projectBrowser();
    }

    // Queues the name before triggering the action, so the answer is ready when the prompt opens.
    // The wait on currentQueryName then shows that the new query was made and selected. On failure
    // the QTRY macros return from this helper only; the calling test is marked failed but runs on.
    void addQuery(const QString &name)
    {
        ModalDriver driver;
        driver.then(ModalDriver::type(name));
        action("actionNewNamedQuery")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(queries()->currentQueryName(), name, kWaitMs);
    }
    // Edits a cell of the parameter table with the keyboard: F2, the new text, Return.
    bool typeInCell(int row, int column, const QString &text)
    {
        QTableWidget *table = parameters();
        if (!focusOn(table))
            return false;
        // Column 0 holds the parameter's name and column 2 its default value. Column 1 holds a
        // widget for the type, which the tests drive through cellWidget() instead of this helper.
        table->setCurrentCell(row, column);
        key(Qt::Key_F2);
        // F2 moves the focus to the cell's editor, so the focus widget is the editor if one
        // opened; the cast gives null otherwise. QPointer is needed because the view deletes the
        // editor, and its turning null is what the last line waits for.
        QPointer<QLineEdit> editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        if (!editor)
            return false;
        // Selects the old text so that the typing replaces it: "param1" becomes "line", not the
        // two run together.
        key(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        key(Qt::Key_Return);
        // The view commits and closes its editor a turn of the event loop later.
        return QTest::qWaitFor([editor] { return editor.isNull(); }, kWaitMs);
    }
    // The notification switch, toggled from the keyboard.
    bool toggleNotifications()
    {
        auto *box = in<QCheckBox>(notes(), "notifyEditor_enabled");
        const bool was = box->isChecked();
        if (!focusOn(box))
            return false;
        key(Qt::Key_Space);
        // Compares with the state before the key, so the helper works in both directions and
        // returns false when the key did not reach the box.
        return box->isChecked() != was;
    }
    // Only queues the answer; the dialog opens when the caller then clicks the add button. The id
    // and name are captured by value because the lambda runs later, after this function has
    // returned.
    static void addContact(ScriptedPrompts &prompts, const QString &id, const QString &name)
    {
        prompts.then([id, name](QDialog *contact) {
            typeInto(contact, "notifyContact_id", id);
            typeInto(contact, "notifyContact_name", name);
            typeInto(contact, "notifyContact_email", id + QStringLiteral("@plant.example"));
            press(contact, "notifyContact_ok");
        });
    }
    // Sends real mouse events, which can move the focus to the button. A test that needs the focus
    // to stay in a field calls the button's click() instead.
    void click(QWidget *root, const char *name) { QTest::mouseClick(in<QAbstractButton>(root, name), Qt::LeftButton); }
    // Sets the current row and the selection, so that both agree on which contact the edit and
    // remove buttons act on. There must be at least one contact, as item(0) is null in an empty
    // list.
    void selectFirstContact()
    {
        auto *list = in<QListWidget>(notes(), "notifyContacts_list");
        list->setCurrentRow(0);
        list->item(0)->setSelected(true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        // The administrator may write the gateway's notification settings.
        window = openStandInWindow(gw, page, gw.adminToken());
        QVERIFY(window);
        status = std::make_unique<StatusRecorder>(window.get());
        // The settings arrive from the gateway some time after the window opens. Waiting for this
        // text keeps the cases from editing a copy that the load would still replace.
        QTRY_COMPARE_WITH_TIMEOUT(in<QLabel>(notes(), "notifyEditor_status")->text(), QStringLiteral("Loaded."), kWaitMs);
        addQuery(QStringLiteral("Levels"));
        // savedNow() by itself could return before a delayed save has started, so the query must
        // first be seen in the gateway.
        QTRY_VERIFY_WITH_TIMEOUT(!storedQuery(QStringLiteral("Levels")).isEmpty(), kWaitMs);
        QVERIFY(savedNow());
    }

    void cleanupTestCase()
    {
        // The recorder was made on the window and goes before it; the window goes while the
        // gateway it talks to still exists.
        status.reset();
        window.reset();
        // The variable belongs to the process, so it is cleared to keep it from reaching whatever
        // runs after this class.
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    // Makes all four edits first and only then undoes them, page by page, so that each undo has
    // the other pages' steps to get wrong. After every key it checks the page's own value and
    // those of the others.
    void eachPageUndoesOnlyItsOwnEdits()
    {
        // One edit on each of four pages.
        QVERIFY(window->renameView(QStringLiteral("Pumps"), QStringLiteral("Pumps 2")));
        QVERIFY(savedNow());
        QVERIFY(window->createProjectScript(QStringLiteral("tools")));
        QVERIFY(savedNow());
        QVERIFY(showQueries(QStringLiteral("Levels")));
        click(queries(), "namedQueryAddParameter");
        QCOMPARE(query(QStringLiteral("Levels")).value("parameters").toArray().size(), 1);
        QVERIFY(showNotifications());
        auto *enabled = in<QCheckBox>(notes(), "notifyEditor_enabled");
        // The switch must start off, because the step's text depends on the direction: this toggle
        // has to read "Turn notifications on".
        QVERIFY(!enabled->isChecked());
        QVERIFY(toggleNotifications());
        // True while the edits outside the notification page hold. The argument is the number of
        // parameters expected on "Levels", 1 while the added one stands and 0 once it is undone;
        // the view's new name and the script must be there in both cases.
        const auto othersStand = [this](int parameters) {
            return query(QStringLiteral("Levels")).value("parameters").toArray().size() == parameters &&
                   viewNames().contains(QStringLiteral("Pumps 2")) && hasProjectScript(QStringLiteral("tools"));
        };

        // The notification page takes back its own switch and nothing else, then has nothing left.
        QVERIFY(focusOn(contactList()));
        QCOMPARE(undoText(), QStringLiteral("Undo Turn notifications on"));
        undoKey();
        QVERIFY(!enabled->isChecked());
        QVERIFY(othersStand(1));
        // The page's history is now empty although three newer or older steps wait on other pages.
        // With one shared history the text here would name the added parameter.
        QCOMPARE(undoText(), QStringLiteral("Undo"));
        QCOMPARE(redoText(), QStringLiteral("Redo Turn notifications on"));
        // Cleared so that the message looked for next can come only from the coming key press.
        status->messages.clear();
        // The press that tells separate histories from a shared one: the pages are undone in the
        // reverse order of the edits, so a shared history would pass the first undo but take back
        // the parameter here.
        undoKey();
        QVERIFY(status->seen(QStringLiteral("Nothing to undo.")));
        QVERIFY(othersStand(1));

        // The named-query page: its parameter, undone and redone, and nothing of the others.
        QVERIFY(showQueries(QStringLiteral("Levels")));
        QVERIFY(focusOn(queryList()));
        QCOMPARE(undoText(), QStringLiteral("Undo Add parameter \"param1\" to \"Levels\""));
        undoKey();
        QVERIFY(othersStand(0));
        QCOMPARE(parameters()->rowCount(), 0);
        redoKey();
        QVERIFY(othersStand(1));
        QCOMPARE(parameters()->rowCount(), 1);
        // Undoes the parameter a second time after the redo, leaving it at 0. The last check of
        // this case relies on that count to show that undoing the view's rename brought nothing
        // back.
        undoKey();
        QVERIFY(!enabled->isChecked());

        // The scripting page takes back the new script; the view keeps its new name.
        window->activateWorkspace(QStringLiteral("scripting"));
        // Moving to the tree gives the key a place on the page outside any text field, since a
        // field with the focus may use Ctrl+Z for its own text.
        QVERIFY(focusOn(browserTree()));
        QCOMPARE(undoText(), QStringLiteral("Undo New project script \"tools\""));
        undoKey();
        QVERIFY(!hasProjectScript(QStringLiteral("tools")));
        QVERIFY(viewNames().contains(QStringLiteral("Pumps 2")));
        QVERIFY(savedNow());

        // The views' page has the rename, which it alone takes back.
        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY(focusOn(browserTree()));
        QCOMPARE(undoText(), QStringLiteral("Undo Rename view \"Pumps\" to \"Pumps 2\""));
        undoKey();
        QVERIFY(viewNames().contains(QStringLiteral("Pumps")));
        QVERIFY(!hasProjectScript(QStringLiteral("tools")));
        QCOMPARE(query(QStringLiteral("Levels")).value("parameters").toArray().size(), 0);
        QVERIFY(savedNow());
    }

    void aTriggerChangedOnTheScriptPageIsAStep()
    {
        // The last argument is the interval, 10, which is the value that the checks below start
        // from.
        QVERIFY(window->createEventScript(QStringLiteral("timer"), QStringLiteral("tick"), false, QString(), 10));
        QVERIFY(savedNow());
        window->openScript(false, QStringLiteral("tick"));
        auto *interval = window->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QVERIFY(interval);
        QTRY_VERIFY_WITH_TIMEOUT(interval->isVisible(), kWaitMs);
        QCOMPARE(interval->value(), 10);
        // Reads the interval from the project data held by the bridge, not from the panel, so the
        // two can be compared. The result is -1 when "tick" is missing, which cannot be mistaken
        // for one of the expected values.
        const auto stored = [this] {
            for (const QVariant &script : window->bridge()->listScripts())
                if (script.toMap().value(QStringLiteral("name")).toString() == QLatin1String("tick"))
                    return script.toMap().value(QStringLiteral("intervalSeconds")).toInt();
            return -1;
        };
        QVERIFY(focusOn(interval));
        // One press steps the spin box from 10 to 11, and the project has the new value at once,
        // without Return or a loss of focus.
        key(Qt::Key_Up);
        QCOMPARE(stored(), 11);
        QVERIFY(savedNow());

        // Leaves the spin box first, so that Ctrl+Z reaches the page's history and not the box's
        // own text editing.
        QVERIFY(focusOn(browserTree()));
        QCOMPARE(undoText(), QStringLiteral("Undo Trigger of \"tick\""));
        undoKey();
        QCOMPARE(stored(), 10);
        // The panel shows what the project holds, so its next edit starts from there.
        QCOMPARE(interval->value(), 10);
        // Ends on 11, which the next case takes as its starting value.
        redoKey();
        QCOMPARE(stored(), 11);
        QCOMPARE(interval->value(), 11);
        QVERIFY(savedNow());
    }

    // The trigger set by keys in the project browser's trigger dialog: the shown script's panel follows.
    void aTriggerSetInItsDialogShowsOnTheScriptPage()
    {
        window->openScript(false, QStringLiteral("tick"));
        // Found before the dialog opens, because the dialog's spin box has the same object name
        // and a search then would not say which of the two it returned.
        auto *interval = window->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QVERIFY(interval);
        QTRY_VERIFY_WITH_TIMEOUT(interval->isVisible(), kWaitMs);
        QCOMPARE(interval->value(), 11);
        // Emits the panel's signal in place of using its menu. The call must come back while the
        // dialog is still open, as the keys that fill it in are sent further down.
        emit window->projectBrowser()->scriptTriggerRequested(QStringLiteral("tick"));
        // A guarded pointer, because the dialog may be deleted when it closes; the wait after
        // Return accepts either a deleted dialog or a hidden one.
        QPointer<QWidget> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = QApplication::activeModalWidget()) &&
                                     dialog->objectName() == QLatin1String("scriptTriggerDialog"),
                                 kWaitMs);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Script trigger — tick"));
        QVERIFY(QTest::qWaitForWindowActive(dialog, 30000));
        // Searched from the dialog, not the window, to get the dialog's own field and not the
        // panel's field of the same name.
        auto *field = dialog->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        field->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), kWaitMs);
        // Selects the present 11 so that typing 30 replaces it instead of adding digits to it.
        key(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("30"));
        key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), kWaitMs);
        QCOMPARE(findScriptRecord(window->bridge()->latestProjectScreens(), false, QStringLiteral("tick"))
                     .value(QStringLiteral("intervalSeconds"))
                     .toInt(),
                 30);
        // The panel was open on "tick" all along and was not touched, so 30 can appear here only
        // if the change made through the dialog was passed on to it.
        QCOMPARE(interval->value(), 30);
        QVERIFY(savedNow());
    }

    // A pipeline renamed from the project browser is a step of the views' history (the pipeline
    // page keeps its graph's own): taken back from the views, it shows the pipeline page.
    void aStepOnAnotherPagesResourceShowsThatPage()
    {
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Tank road")));
        action("actionNewPipeline")->trigger();
        auto *pipelines = window->findChild<PipelineEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(pipelines->isVisible(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !pipelines->module().pipelines.isEmpty(), kWaitMs);
        const auto names = [pipelines] {
            QStringList out;
            for (const auto &pipeline : pipelines->module().pipelines)
                out << pipeline.name;
            return out;
        };
        QCOMPARE(names(), QStringList{QStringLiteral("Tank road")});
        // Carries the old name and the new one, as the panel would after its own prompt, so no
        // answer needs to be queued for this rename.
        emit window->projectBrowser()->pipelineRenameRequested(QStringLiteral("Tank road"), QStringLiteral("Tank road 2"));
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{QStringLiteral("Tank road 2")}, kWaitMs);
        QVERIFY(savedNow());

        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY(focusOn(browserTree()));
        // The step is named after the pipeline as it was called before the rename, and it is found
        // on the views' page although the resource is shown on another.
        QCOMPARE(undoText(), QStringLiteral("Undo Rename pipeline \"Tank road\""));
        undoKey();
        // No workspace is activated here: the undo itself must bring the pipeline page into view.
        QTRY_VERIFY_WITH_TIMEOUT(pipelines->isVisible(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{QStringLiteral("Tank road")}, kWaitMs);
        QVERIFY(savedNow());
    }

    // Another pipeline's rename taken back from the views, after a card was moved on the open one:
    // the pipeline page keeps the open pipeline and the move, and can still do the rename again.
    void aPipelineStepTakenBackElsewhereKeepsTheGraphsSteps()
    {
        auto *pipelines = window->findChild<PipelineEditorWidget *>();
        auto *chooser = pipelines->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser"));
        const auto names = [pipelines] {
            QStringList out;
            for (const auto &pipeline : pipelines->module().pipelines)
                out << pipeline.name;
            return out;
        };
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Pump road")));
        action("actionNewPipeline")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Pump road")), kWaitMs);
        // Goes back to "Tank road", so that the rename below concerns a pipeline that is not the
        // open one. Only then can the test show that undoing it leaves the open graph alone.
        window->openPipeline(QStringLiteral("Tank road"));
        QTRY_COMPARE_WITH_TIMEOUT(chooser->currentText(), QStringLiteral("Tank road"), kWaitMs);
        QVERIFY(savedNow());
        emit window->projectBrowser()->pipelineRenameRequested(QStringLiteral("Pump road"), QStringLiteral("Pump road 2"));
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Pump road 2")), kWaitMs);
        QVERIFY(savedNow());
        QVERIFY(!pipelines->scene()->nodeItems().isEmpty());
        // Leaves just one node selected, so the arrow key moves a single card and makes a single
        // "Move node" step.
        pipelines->scene()->clearSelection();
        pipelines->scene()->nodeItems().first()->setSelected(true);
        QVERIFY(focusOn(pipelines->view()));
        key(Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(pipelines->undoStack()->undoText(), QStringLiteral("Move node"), kWaitMs);
        // The move is saved after a pause. The timer has to stop first and savedNow() comes
        // second; the other way round, savedNow() could pass before the save had even begun.
        auto *held = window->findChild<QTimer *>(QStringLiteral("pipelineSaveTimer"));
        QTRY_VERIFY_WITH_TIMEOUT(!held->isActive(), kWaitMs);
        QVERIFY(savedNow());

        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY(focusOn(browserTree()));
        // The newest edit is the move, but that belongs to the graph's steps, so the views' page
        // still offers the rename.
        QCOMPARE(undoText(), QStringLiteral("Undo Rename pipeline \"Pump road\""));
        undoKey();
        QTRY_VERIFY_WITH_TIMEOUT(pipelines->isVisible(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Pump road")), kWaitMs);
        QCOMPARE(chooser->currentText(), QStringLiteral("Tank road"));
        QVERIFY(focusOn(pipelines->view()));
        // Both directions are open at once: the move can be undone and the rename, taken back from
        // the other page, can be redone. An undo made elsewhere has neither removed the move nor
        // replaced the redo.
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo Move node"), kWaitMs);
        QCOMPARE(redoText(), QStringLiteral("Redo Rename pipeline \"Pump road\""));
        redoKey();
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Pump road 2")), kWaitMs);
        QCOMPARE(chooser->currentText(), QStringLiteral("Tank road"));
        // Redoing the rename leaves the move as the next undo, so the project's step has not been
        // put on top of the graph's.
        QCOMPARE(undoText(), QStringLiteral("Undo Move node"));

        // Taken back there once more, then the card moved on in the same run of presses: that is
        // a new edit, after which the rename can no longer be done again.
        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY(focusOn(browserTree()));
        QCOMPARE(undoText(), QStringLiteral("Undo Rename pipeline \"Pump road\""));
        undoKey();
        QTRY_VERIFY_WITH_TIMEOUT(pipelines->isVisible(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Pump road")), kWaitMs);
        pipelines->scene()->clearSelection();
        pipelines->scene()->nodeItems().first()->setSelected(true);
        QVERIFY(focusOn(pipelines->view()));
        // Makes sure that the redo is on offer just before the key, so its disappearance
        // afterwards is due to the move.
        QCOMPARE(redoText(), QStringLiteral("Redo Rename pipeline \"Pump road\""));
        key(Qt::Key_Right);
        // A new edit drops the redo even though it is the rename of another pipeline. The bare
        // "Redo" shows that nothing is left to do again.
        QTRY_COMPARE_WITH_TIMEOUT(redoText(), QStringLiteral("Redo"), kWaitMs);
        // The second move joins the first into one step, so the count stays at 1. The redo must be
        // dropped all the same, which a check on the number of steps alone would miss.
        QCOMPARE(pipelines->undoStack()->count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!held->isActive(), kWaitMs);
        QVERIFY(savedNow());
        // The rename stays undone, and the next case opens the pipeline under this name.
        QVERIFY(names().contains(QStringLiteral("Pump road")));
    }

    // The pipeline editor's own rename is a step of the project's history too: it stays to be
    // taken back and done again once another pipeline was shown and the graph's steps started afresh.
    void theEditorsRenameOutlivesAnotherPipelineShown()
    {
        auto *pipelines = window->findChild<PipelineEditorWidget *>();
        auto *chooser = pipelines->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser"));
        const auto names = [pipelines] {
            QStringList out;
            for (const auto &pipeline : pipelines->module().pipelines)
                out << pipeline.name;
            return out;
        };
        window->openPipeline(QStringLiteral("Tank road"));
        QTRY_COMPARE_WITH_TIMEOUT(chooser->currentText(), QStringLiteral("Tank road"), kWaitMs);
        QVERIFY(savedNow());
        ModalDriver driver;
        // Renames through the editor's own action and prompt, unlike the earlier cases, which send
        // the browser's signal.
        driver.then(ModalDriver::type(QStringLiteral("Tank road 3")));
        action("actionRenamePipeline")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Tank road 3")), kWaitMs);
        QVERIFY(savedNow());
        // Showing another pipeline and coming back replaces the graph's steps. What can still be
        // undone after this must therefore come from the project's history.
        window->openPipeline(QStringLiteral("Pump road"));
        QTRY_COMPARE_WITH_TIMEOUT(chooser->currentText(), QStringLiteral("Pump road"), kWaitMs);
        window->openPipeline(QStringLiteral("Tank road 3"));
        QTRY_COMPARE_WITH_TIMEOUT(chooser->currentText(), QStringLiteral("Tank road 3"), kWaitMs);

        QVERIFY(focusOn(pipelines->view()));
        QCOMPARE(undoText(), QStringLiteral("Undo Rename pipeline \"Tank road\""));
        undoKey();
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Tank road")), kWaitMs);
        // The open pipeline is the one being renamed, so the chooser must follow the name both
        // ways: "Tank road" after the undo and "Tank road 3" after the redo.
        QCOMPARE(chooser->currentText(), QStringLiteral("Tank road"));
        QVERIFY(savedNow());
        redoKey();
        QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("Tank road 3")), kWaitMs);
        QCOMPARE(chooser->currentText(), QStringLiteral("Tank road 3"));
        QVERIFY(savedNow());
    }

    // A rename from the project browser that cannot be made (the pipeline went with a reload while
    // the prompt was open, or the name is another's) says which, and makes no step.
    void aBrowserRenameThatCannotBeMadeSaysWhy()
    {
        auto *pipelines = window->findChild<PipelineEditorWidget *>();
        const auto names = [pipelines] {
            QStringList out;
            for (const auto &pipeline : pipelines->module().pipelines)
                out << pipeline.name;
            return out;
        };
        const QStringList before = names();
        // With fewer than two pipelines first() and last() would be the same entry, and the second
        // request would no longer ask for another pipeline's name. The failure text lists the
        // names that were found.
        QVERIFY2(before.size() >= 2, qPrintable(before.join(", ")));
        // Kept to show that neither refused rename adds a step: a new one would change the text of
        // the next undo.
        const QString undoBefore = undoText();
        emit window->projectBrowser()->pipelineRenameRequested(QStringLiteral("Gone road"), QStringLiteral("Any road"));
        // On failure the recorded messages are printed, so a changed wording can be told from a
        // missing message.
        QVERIFY2(status->seen(QStringLiteral("Could not rename \"Gone road\": it is no longer in the project.")),
                 qPrintable(status->messages.join('\n')));
        emit window->projectBrowser()->pipelineRenameRequested(before.first(), before.last());
        QVERIFY2(status->seen(QStringLiteral("Could not rename \"%1\": the name \"%2\" is taken.").arg(before.first(), before.last())),
                 qPrintable(status->messages.join('\n')));
        QCOMPARE(names(), before);
        QCOMPARE(undoText(), undoBefore);
    }

    void queryAndNotificationEditsUndoAndRedo_data()
    {
        // The step's text without "Undo " or "Redo ", as QUndoStack gives it; the test puts the
        // word in front when it compares the actions.
        QTest::addColumn<QString>("undoText");
        // In order, each on what the row before left.
        QTest::newRow("add parameter") << "Add parameter \"param1\" to \"Flows\"";
        // From here on the parameter is called "line", and the rows below name it so. Dropping or
        // moving a row breaks those that follow it.
        QTest::newRow("rename parameter") << "Rename parameter \"param1\" of \"Flows\" to \"line\"";
        QTest::newRow("default value") << "Default value of parameter \"line\" of \"Flows\"";
        QTest::newRow("parameter type") << "Type of parameter \"line\" of \"Flows\"";
        QTest::newRow("query type") << "Query type of \"Flows\"";
        QTest::newRow("description") << "Description of \"Flows\"";
        QTest::newRow("typed SQL") << "Edit SQL of \"Flows\"";
        QTest::newRow("remove parameter") << "Remove parameter \"line\" from \"Flows\"";
        QTest::newRow("notifications on") << "Turn notifications on";
        QTest::newRow("add contact") << "Add contact \"bob\"";
        QTest::newRow("edit contact") << "Edit contact \"bob\"";
        QTest::newRow("add roster") << "Add roster \"day\"";
        QTest::newRow("remove contact") << "Remove contact \"bob\"";
    }
    void queryAndNotificationEditsUndoAndRedo()
    {
        QFETCH(QString, undoText);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        // The row's name decides the page: one that mentions a notification, a contact or a roster
        // runs on the notification page, all others on the queries. A new row must be named to fit
        // this.
        const bool onQueries = !row.contains(QLatin1String("notification")) && !row.contains(QLatin1String("contact")) &&
                               !row.contains(QLatin1String("roster"));
        // Creates "Flows" for the first query row only. The later rows find it there, with what
        // the earlier ones left in it.
        if (onQueries && query(QStringLiteral("Flows")).isEmpty())
            addQuery(QStringLiteral("Flows"));
        QVERIFY(onQueries ? showQueries(QStringLiteral("Flows")) : showNotifications());
        QUndoStack *stack = onQueries ? queries()->undoStack() : notes()->undoStack();
        // Both kinds of state are wrapped in QJsonValue, an array on one page and an object on the
        // other, so the same comparisons serve both.
        const auto state = [this, onQueries] {
            return onQueries ? QJsonValue(queryState()) : QJsonValue(notes()->settings());
        };
        const QJsonValue before = state();
        // The index and not the count is compared, because undo and redo move the index while the
        // undone step stays on the stack.
        const int steps = stack->index();

        ScriptedPrompts prompts;
        if (row == QLatin1String("add parameter")) {
            click(queries(), "namedQueryAddParameter");
        } else if (row == QLatin1String("rename parameter")) {
            QVERIFY(typeInCell(0, 0, QStringLiteral("line")));
        } else if (row == QLatin1String("default value")) {
            QVERIFY(typeInCell(0, 2, QStringLiteral("7")));
        } else if (row == QLatin1String("parameter type")) {
            QVERIFY(focusOn(parameters()->cellWidget(0, 1)));
            key(Qt::Key_Down);
        } else if (row == QLatin1String("query type")) {
            QVERIFY(focusOn(in<QComboBox>(queries(), "namedQueryType")));
            key(Qt::Key_Down);
        } else if (row == QLatin1String("description")) {
            QVERIFY(focusOn(in<QLineEdit>(queries(), "namedQueryDescription")));
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Flow rates"));
            key(Qt::Key_Return);
        } else if (row == QLatin1String("typed SQL")) {
            // Every key is a change of the query; the run of them is one step.
            QVERIFY(focusOn(in<QPlainTextEdit>(queries(), "namedQuerySql")));
            // Eight keys are typed, yet the check below wants the index to rise by exactly one.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("SELECT 1"));
        } else if (row == QLatin1String("remove parameter")) {
            // The remove button works on the table's current cell, so the parameter's row is
            // chosen first.
            parameters()->setCurrentCell(0, 0);
            click(queries(), "namedQueryRemoveParameter");
        } else if (row == QLatin1String("notifications on")) {
            QVERIFY(toggleNotifications());
        } else if (row == QLatin1String("add contact")) {
            addContact(prompts, QStringLiteral("bob"), QStringLiteral("Bob"));
            click(notes(), "notifyContacts_add");
        } else if (row == QLatin1String("edit contact")) {
            selectFirstContact();
            // Only the name is changed; the id stays "bob", and that is what the step's text
            // shows.
            prompts.then([](QDialog *contact) {
                typeInto(contact, "notifyContact_name", QStringLiteral("Robert"));
                press(contact, "notifyContact_ok");
            });
            click(notes(), "notifyContacts_edit");
        } else if (row == QLatin1String("add roster")) {
            // Rosters are on tab 1 and contacts on tab 0. The tab has to be in front before its
            // button can be clicked.
            in<QTabWidget>(notes(), "notifyEditor_tabs")->setCurrentIndex(1);
            prompts.then([](QDialog *roster) {
                typeInto(roster, "notifyRoster_id", QStringLiteral("day"));
                press(roster, "notifyRoster_ok");
            });
            click(notes(), "notifyRosters_add");
        } else if (row == QLatin1String("remove contact")) {
            in<QTabWidget>(notes(), "notifyEditor_tabs")->setCurrentIndex(0);
            selectFirstContact();
            prompts.answer(QMessageBox::Yes);
            click(notes(), "notifyContacts_remove");
        }
        // The dialogs have to be answered by the time the click returns, so this is checked
        // without a wait.
        QVERIFY(prompts.drained());
        const QJsonValue after = state();
        // Rules out an edit that made a step but changed nothing, for which the comparisons after
        // undo and redo would prove little.
        QVERIFY(after != before);
        QCOMPARE(stack->index(), steps + 1);
        QCOMPARE(stack->undoText(), undoText);

        // Undone from the contacts: a step of another tab brings its tab to the front.
        auto *tabs = in<QTabWidget>(notes(), "notifyEditor_tabs");
        tabs->setCurrentIndex(0);
        QVERIFY(focusOn(onQueries ? queryList() : contactList()));
        QCOMPARE(this->undoText(), QStringLiteral("Undo ") + undoText);
        undoKey();
        QCOMPARE(state(), before);
        QCOMPARE(redoText(), QStringLiteral("Redo ") + undoText);
        if (row == QLatin1String("add roster")) {
            // Starting from tab 0, the undo has brought the rosters to the front. The focus then
            // goes back to the contacts, so the redo too is done from the other tab.
            QCOMPARE(tabs->currentIndex(), 1);
            tabs->setCurrentIndex(0);
            QVERIFY(focusOn(contactList()));
        }
        redoKey();
        // The row ends with its edit in place, since the next row starts from it.
        QCOMPARE(state(), after);
        QCOMPARE(this->undoText(), QStringLiteral("Undo ") + undoText);
    }

    // Typing taken as a step (by Return or a save) and then taken back in its field: the next
    // Ctrl+Z takes back that step, not the field's text made a step of its own.
    void aDescriptionUndoneInItsFieldThenUndoesItsStep_data()
    {
        QTest::addColumn<QString>("taken");
        QTest::newRow("return") << "return";
        QTest::newRow("save") << "save";
    }
    void aDescriptionUndoneInItsFieldThenUndoesItsStep()
    {
        QFETCH(QString, taken);
        QVERIFY(showQueries(QStringLiteral("Levels")));
        QVERIFY(savedNow());
        auto *description = in<QLineEdit>(queries(), "namedQueryDescription");
        const QString before = description->text();
        // The row's word is part of what is typed, so the two rows look for different texts,
        // "read, then return" and "read, then save".
        const QString typed = before + QStringLiteral("read, then ") + taken;
        QUndoStack *stack = queries()->undoStack();
        const int steps = stack->index();
        QVERIFY(focusOn(description));
        key(Qt::Key_End);
        QTest::keyClicks(description, QStringLiteral("read, then ") + taken);
        if (taken == QLatin1String("return"))
            key(Qt::Key_Return);
        else
            key(Qt::Key_S, Qt::ControlModifier);
        // Return and Ctrl+S must both turn the typing into a step at once, while the focus stays
        // in the field. That focus is what lets the field take the first Ctrl+Z.
        QCOMPARE(stack->index(), steps + 1);
        QCOMPARE(query(QStringLiteral("Levels")).value("description").toString(), typed);
        QVERIFY(description->hasFocus());

        // The field's own undo first, then the page's step.
        undoKey();
        // The field goes back to its old text in one press, but the page's index does not move:
        // its history still has the step. Leaving the field's change to become another step would
        // raise the index at the next press.
        QCOMPARE(description->text(), before);
        QCOMPARE(stack->index(), steps + 1);
        undoKey();
        // The index is back at its start and not at one more, which shows that the second press
        // removed the old step and recorded no new one.
        QCOMPARE(stack->index(), steps);
        QCOMPARE(description->text(), before);
        QCOMPARE(query(QStringLiteral("Levels")).value("description").toString(), before);
        QCOMPARE(redoText(), QStringLiteral("Redo Description of \"Levels\""));
        QVERIFY(savedNow());
    }

    // The pause's save after another edit sends that edit, not the description still being typed:
    // the typing becomes one step when it is confirmed.
    void theSavesPauseLeavesADescriptionBeingTyped()
    {
        QVERIFY(showQueries(QStringLiteral("Levels")));
        QVERIFY(savedNow());
        auto *timer = window->findChild<QTimer *>(QStringLiteral("namedQuerySaveTimer"));
        QVERIFY(timer);
        auto *description = in<QLineEdit>(queries(), "namedQueryDescription");
        const QString before = description->text();
        // What the gateway has now is the base for the counts below, so the case does not depend
        // on how many parameters earlier cases left.
        const int parametersBefore = int(storedQuery(QStringLiteral("Levels")).value("parameters").toArray().size());
        QUndoStack *stack = queries()->undoStack();
        const int steps = stack->index();
        // An edit, and the typing begun before its pause is over (the button leaves the focus where
        // it is).
        QVERIFY(focusOn(description));
        // Set up before the edit that starts the timer, so that its timeout cannot be missed.
        QSignalSpy paused(timer, &QTimer::timeout);
        in<QAbstractButton>(queries(), "namedQueryAddParameter")->click();
        key(Qt::Key_End);
        QTest::keyClicks(description, QStringLiteral("half"));
        // The typing must fall within the pause. If the timer had already run out, the save would
        // have gone before the typing and the case would show nothing.
        QVERIFY(timer->isActive());
        QVERIFY(paused.wait(kWaitMs));
        QVERIFY(savedNow());
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(QStringLiteral("Levels")).value("parameters").toArray().size(),
                                  parametersBefore + 1, kWaitMs);
        QCOMPARE(storedQuery(QStringLiteral("Levels")).value("description").toString(), before);
        // One step for the parameter and none yet for the description, although the save has
        // already run.
        QCOMPARE(stack->index(), steps + 1);
        QVERIFY(description->hasFocus());
        QCOMPARE(description->text(), before + QStringLiteral("half"));

        QTest::keyClicks(description, QStringLiteral(" and whole"));
        key(Qt::Key_Return);
        // "half" was typed before the save and " and whole" after it, and together they make one
        // step: the index goes from steps + 1 to steps + 2.
        QCOMPARE(stack->index(), steps + 2);
        QCOMPARE(query(QStringLiteral("Levels")).value("description").toString(), before + QStringLiteral("half and whole"));
        // Left as found.
        QVERIFY(focusOn(queryList()));
        // The first press takes back the description and the second the parameter, which brings
        // the index from steps + 2 to steps.
        undoKey();
        undoKey();
        QCOMPARE(stack->index(), steps);
        // Waits for the delayed save of the undone state too, so that it does not run into the
        // next case.
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(QStringLiteral("Levels")).value("parameters").toArray().size(),
                                  parametersBefore, kWaitMs);
    }

    void aSaveAfterUndoSendsTheUndoneValue()
    {
        // The named query: its delayed save carries what the undo put back.
        QVERIFY(showQueries(QStringLiteral("Levels")));
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(QStringLiteral("Levels")).value("queryType").toString(), QStringLiteral("select"),
                                  kWaitMs);
        QVERIFY(focusOn(in<QComboBox>(queries(), "namedQueryType")));
        key(Qt::Key_Down);
        // The gateway must be seen holding "update" before the undo. Otherwise the final "select"
        // could be the old value that was never overwritten.
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(QStringLiteral("Levels")).value("queryType").toString(), QStringLiteral("update"),
                                  kWaitMs);
        QVERIFY(focusOn(queryList()));
        undoKey();
        QCOMPARE(query(QStringLiteral("Levels")).value("queryType").toString(), QStringLiteral("select"));
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(QStringLiteral("Levels")).value("queryType").toString(), QStringLiteral("select"),
                                  kWaitMs);

        // The notification settings: saved with a contact, the contact undone, saved again.
        QVERIFY(showNotifications());
        ScriptedPrompts prompts;
        addContact(prompts, QStringLiteral("ann"), QStringLiteral("Ann"));
        click(notes(), "notifyContacts_add");
        QVERIFY(prompts.drained());
        // Lists the ids in their order, so comparing two lists also checks that the contacts were
        // stored in the same sequence.
        const auto contactIds = [](const QJsonObject &settings) {
            QStringList ids;
            for (const QJsonValue &contact : settings.value(QStringLiteral("contacts")).toArray())
                ids << contact.toObject().value(QStringLiteral("id")).toString();
            return ids;
        };
        const QStringList withAnn = contactIds(notes()->settings());
        QVERIFY(withAnn.contains(QStringLiteral("ann")));
        click(notes(), "notifyEditor_save");
        // While the save is on its way its answer replaces the copy: no step may change it.
        QVERIFY(notes()->isBusy());
        QVERIFY(!action("actionUndo")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!notes()->isBusy(), kWaitMs);
        QVERIFY(action("actionUndo")->isEnabled());
        QCOMPARE(contactIds(storedNotifications()), withAnn);

        QVERIFY(focusOn(contactList()));
        // The step outlives the save: the answer has replaced the page's copy, and the contact can
        // still be taken back.
        QCOMPARE(undoText(), QStringLiteral("Undo Add contact \"ann\""));
        undoKey();
        QVERIFY(!contactIds(notes()->settings()).contains(QStringLiteral("ann")));
        click(notes(), "notifyEditor_save");
        // The second save has to finish before the gateway is read, or the contact from the first
        // save would still be there.
        QTRY_VERIFY_WITH_TIMEOUT(!notes()->isBusy(), kWaitMs);
        QVERIFY(in<QLabel>(notes(), "notifyEditor_status")->text().startsWith(QStringLiteral("Saved")));
        QVERIFY(!contactIds(storedNotifications()).contains(QStringLiteral("ann")));
    }

    // What was typed into a query belongs to the project it was typed in: another project opened
    // with the same queries (a copy) shows them with no step, neither the page's nor the SQL
    // field's own, so Ctrl+Z there changes nothing. Runs last: it leaves the window on the copy.
    void anotherProjectWithTheSameQueriesTakesNoStepOfThisOne()
    {
        QVERIFY(showQueries(QStringLiteral("Levels")));
        auto *sql = in<QPlainTextEdit>(queries(), "namedQuerySql");
        QVERIFY(focusOn(sql));
        // Moves to the end of the whole text, so the typing is added after the last line wherever
        // the cursor was.
        key(Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(sql, QStringLiteral(" -- typed here"));
        // The text must have reached the gateway before the copy is made, because the twin is
        // built from the stored project.
        QTRY_VERIFY_WITH_TIMEOUT(storedQuery(QStringLiteral("Levels")).value("sql").toString().endsWith(QStringLiteral(" -- typed here")),
                                 kWaitMs);
        QVERIFY(savedNow());
        // Shows that the field has something of its own to undo here; without it the later check
        // for an empty field history would pass for nothing.
        QVERIFY(sql->document()->isUndoAvailable());

        const QJsonObject plant = gw.project(QStringLiteral("Plant"));
        // Uses the same query names and the same text, so neither the query's name nor its content
        // tells the editor that the project has changed.
        const QJsonObject twin{{"name", "Twin"},
                               {"screens", plant.value("screens")},
                               {"namedQueries", plant.value("namedQueries")}};
        // Integer division accepts any success status: 200 and 201 both give 2, while 404 gives 4.
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Twin"), twin).status / 100, 2);
        const auto twinQueries = [this] { return gw.project(QStringLiteral("Twin")).value("namedQueries").toArray(); };
        const QJsonArray stored = twinQueries();

        // Connected before the switch, so that a load finishing early is still counted.
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(switchedTo(window.get(), QStringLiteral("Twin")));
        QTRY_VERIFY_WITH_TIMEOUT(complete.count() >= 1, 90000);
        QCOMPARE(window->projectName(), QStringLiteral("Twin"));
        window->activateWorkspace(QStringLiteral("named-queries"));
        QTRY_VERIFY_WITH_TIMEOUT(queries()->isVisible(), kWaitMs);
        QCOMPARE(queries()->currentQueryName(), QStringLiteral("Levels"));
        QVERIFY(!queries()->undoStack()->canUndo());
        // The field is the same widget as before, now filled with the same text, so its old typing
        // history must have been dropped on the switch.
        QVERIFY(!sql->document()->isUndoAvailable());

        const QString typed = query(QStringLiteral("Levels")).value("sql").toString();
        QVERIFY(typed.endsWith(QStringLiteral(" -- typed here")));
        QVERIFY(focusOn(sql));
        undoKey();
        QCOMPARE(query(QStringLiteral("Levels")).value("sql").toString(), typed);
        QVERIFY(savedNow());
        // The key has been pressed with the SQL field in focus; the gateway's copy must equal the
        // one read just after the twin was made, so no altered query was sent.
        QCOMPARE(twinQueries(), stored);
    }
};

TESSAN_TEST(TestPageUndoRoad)

} // namespace pageundoroad
#include "TestPageUndoRoad.moc"

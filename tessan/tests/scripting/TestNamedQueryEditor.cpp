/*
 * Drives NamedQueryEditorWidget through its child widgets, found by object name, and through its
 * public methods, then checks the stored list, the queriesChanged signal and the undo stack. A
 * test loads a list with setQueries, acts on one query and compares queries() with what should
 * have changed and what should not. Name prompts and questions do not block, so a command returns
 * first and the test answers it afterwards, with answerName and then dismissWarning where a
 * refusal is due. A second setQueries in mid-test stands for a reload or another project, which
 * prompts, undo steps, suggestions and external saves still under way must cope with.
 */
#include "TessanTestRegistry.h"

#include "ScriptingTestSupport.h"

#include "editor/CodeEditorPanel.h"
#include "editor/ExternalEditor.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "window/ModalDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QUndoStack>
#include <QSignalSpy>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTableWidget>
#include <QTextCursor>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace namedqueryeditor {

using namespace ostrel::tessan;

namespace {

// Fields other than the name and SQL keep NamedQuery's own defaults, so a test that depends on the
// type, description or parameters has to set them itself.
NamedQuery namedQuery(const QString &name, const QString &sql = QString())
{
    NamedQuery query;
    query.name = name;
    query.sql = sql;
    return query;
}

// The search is recursive and needs both the object name and the type to match; otherwise it
// returns null. Callers use the result directly, so the object names in the widget are part of
// what these tests rely on. Rename and Delete are looked up under toolbarWidget() instead of the
// editor.
template <typename T>
T *nqChild(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// The name prompt the last command opened, answered: `text` typed (null keeps the proposal).
void answerName(QWidget *editor, const QString &text, QString *proposed = nullptr)
{
    // A prompt answered earlier may still be a child of the editor, so visibility picks out the
    // one that is open now.
    QInputDialog *input = nullptr;
    for (QInputDialog *candidate : editor->findChildren<QInputDialog *>())
        if (candidate->isVisible())
            input = candidate;
    // A failed check here records the failure and leaves this helper only; the calling test
    // carries on to its next line.
    QVERIFY(input);
    if (proposed)
        *proposed = input->textValue();
    // Null and empty differ here: a default QString() accepts the proposal untouched, while an
    // empty but non-null string would clear the field.
    if (!text.isNull())
        input->setTextValue(text);
    // Accepting signals the editor synchronously, which is why callers can compare the list on the
    // very next line without running the event loop.
    input->accept();
}

// The refusal shown over the editor, closed; empty when none is up.
QString dismissWarning(QWidget *editor)
{
    // Boxes closed earlier can still be found by this name, so hidden ones are passed over.
    for (QMessageBox *box : editor->findChildren<QMessageBox *>(QStringLiteral("namedQueryRefusedBox")))
        if (box->isVisible()) {
            // Copied before the box is accepted, since closing it may also dispose of it.
            const QString text = box->text();
            box->accept();
            return text;
        }
    // A caller expecting a refusal compares this empty result with the message and fails, so a
    // missing warning does not go unnoticed.
    return {};
}

// Names come in stored order, so comparing with a list checks the position of the queries as well
// as which ones exist.
QStringList listedNames(NamedQueryEditorWidget &editor)
{
    QStringList names;
    for (const NamedQuery &q : editor.queries())
        names << q.name;
    return names;
}

} // namespace

// Qt Test runs the private slots one by one. A slot ending in _data supplies rows for the slot of
// the same name, which then runs once per row. The tests share no members; each builds its own
// editor.
class TestNamedQueryEditor : public QObject
{
    Q_OBJECT
private slots:
    // Loading and selecting are not edits: neither may emit queriesChanged, even when the form has
    // to show a substitute for a value it has no entry for. Without a selected query the form is
    // disabled, both before the first load and after an empty one.
    void setQueriesSelectsTheFirstAndEmitsNothing()
    {
        NamedQueryEditorWidget editor;
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        QVERIFY(!nqChild<QWidget>(&editor, "namedQueryForm")->isEnabled());
        editor.setQueries({});
        QVERIFY(!nqChild<QWidget>(&editor, "namedQueryForm")->isEnabled());
        // "UPDATE" in capitals and the parameter type "weird" are two values the combo boxes
        // cannot show as they stand.
        NamedQuery shouted = namedQuery(QStringLiteral("Loud"), QStringLiteral("UPDATE t SET x = 1"));
        shouted.queryType = QStringLiteral("UPDATE");
        shouted.parameters = {{QStringLiteral("p"), QStringLiteral("weird"), QStringLiteral("1")}};
        editor.setQueries({namedQuery(QStringLiteral("First"), QStringLiteral("select 1")), shouted});
        QCOMPARE(editor.currentQueryName(), QStringLiteral("First"));
        QCOMPARE(nqChild<QPlainTextEdit>(&editor, "namedQuerySql")->toPlainText(), QStringLiteral("select 1"));
        QVERIFY(nqChild<QWidget>(&editor, "namedQueryForm")->isEnabled());
        QCOMPARE(changed.size(), 0);

        // Shown as the form can hold them; stored so only once their own field is edited.
        editor.selectQueryByName(QStringLiteral("Loud"));
        // The combos fall back to "select" and "string", yet queries() still holds "UPDATE".
        // Writing the whole form back on selection would turn an update query into a select
        // without anyone having touched it.
        QCOMPARE(nqChild<QComboBox>(&editor, "namedQueryType")->currentText(), QStringLiteral("select"));
        auto *parameters = nqChild<QTableWidget>(&editor, "namedQueryParameters");
        QCOMPARE(qobject_cast<QComboBox *>(parameters->cellWidget(0, 1))->currentText(), QStringLiteral("string"));
        QCOMPARE(editor.queries().at(1).queryType, QStringLiteral("UPDATE"));
        QCOMPARE(changed.size(), 0);
        // An SQL edit writes the SQL alone. It emits once, and the type and parameter type, shown
        // as substitutes, keep their stored values.
        nqChild<QPlainTextEdit>(&editor, "namedQuerySql")->appendPlainText(QStringLiteral(" "));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(editor.queries().at(1).queryType, QStringLiteral("UPDATE"));
        QCOMPARE(editor.queries().at(1).parameters.at(0).type, QStringLiteral("weird"));
        // Picking an entry in a combo is an edit of that field, so now the form's spelling
        // replaces the stored one: "UPDATE" becomes "update" and "weird" becomes "integer".
        nqChild<QComboBox>(&editor, "namedQueryType")->setCurrentText(QStringLiteral("update"));
        qobject_cast<QComboBox *>(parameters->cellWidget(0, 1))->setCurrentText(QStringLiteral("integer"));
        QCOMPARE(editor.queries().at(1).queryType, QStringLiteral("update"));
        QCOMPARE(editor.queries().at(1).parameters.at(0).type, QStringLiteral("integer"));
        // An unknown name leaves the selection where it was; it does not clear it.
        editor.selectQueryByName(QStringLiteral("Nobody"));
        QCOMPARE(editor.currentQueryName(), QStringLiteral("Loud"));
    }

    // Passing through a query, or editing one of its fields, writes back nothing else of it: a
    // parameter type the form does not offer, the SQL's line ends, a padded description stay.
    void aQueryKeepsWhatItsFormDidNotChange()
    {
        // The stored data is awkward on purpose: CRLF in the SQL, spaces around the description, a
        // label on one parameter, an unnamed parameter in the middle, and a second query with most
        // fields absent.
        const QList<NamedQuery> stored = namedQueriesFromJson(QJsonDocument::fromJson(R"([
            {"name":"Shift","description":" padded ","database":"default","queryType":"select",
             "sql":"select :since,\r\n  :line from t","parameters":[
                {"name":"since","type":"dateTime","defaultValue":"","label":"Since"},
                {"name":"limit","type":"number","defaultValue":"5"},
                {"name":"","type":"string","defaultValue":""},
                {"name":"line","type":"string","defaultValue":"L1"}]},
            {"name":"Other","sql":"select 1"}])").array());
        // The reference is the parsed list written out again, not the literal above, so defaults
        // filled in while reading or writing do not count as changes.
        const QJsonArray before = namedQueriesToJson(stored);
        NamedQueryEditorWidget editor;
        editor.setQueries(stored);
        auto *list = nqChild<QListWidget>(&editor, "namedQueryList");
        // Moving from the first row to the second leaves the first query's form. That must neither
        // alter the stored JSON nor push an undo step.
        list->setCurrentRow(1);
        QCOMPARE(editor.currentQueryName(), QStringLiteral("Other"));
        QCOMPARE(namedQueriesToJson(editor.queries()), before);
        QCOMPARE(editor.undoStack()->count(), 0);

        list->setCurrentRow(0);
        auto *parameters = nqChild<QTableWidget>(&editor, "namedQueryParameters");
        // Column 0 is the name, column 1 the type combo and column 2 the default value, so this
        // changes "limit" from 5 to 6.
        parameters->item(1, 2)->setText(QStringLiteral("6"));
        // Remove acts on the table's current row. Row 3 is "line", the last of the four, which
        // leaves "since", "limit" and the unnamed parameter.
        parameters->setCurrentCell(3, 0);
        QTest::mouseClick(nqChild<QPushButton>(&editor, "namedQueryRemoveParameter"), Qt::LeftButton);
        // Typing at the end makes the SQL an edited field, so it is taken from the text widget,
        // whose line ends are plain \n. That is why the expected SQL below has lost its \r
        // although nobody edited that line break.
        nqChild<QPlainTextEdit>(&editor, "namedQuerySql")->moveCursor(QTextCursor::End);
        nqChild<QPlainTextEdit>(&editor, "namedQuerySql")->insertPlainText(QStringLiteral(" where x"));
        const QJsonObject shift = namedQueriesToJson(editor.queries()).at(0).toObject();
        QCOMPARE(shift.value("description"), QJsonValue(QStringLiteral(" padded ")));
        QCOMPARE(shift.value("sql"), QJsonValue(QStringLiteral("select :since,\n  :line from t where x")));
        const QJsonArray kept = shift.value("parameters").toArray();
        QCOMPARE(kept.size(), 3);
        // The neighbour of the edited row is compared as a whole object, so losing its label or
        // changing its type would show here.
        QCOMPARE(kept.at(0), before.at(0).toObject().value("parameters").toArray().at(0));
        QCOMPARE(kept.at(1).toObject(), (QJsonObject{{"name", "limit"}, {"type", "number"}, {"defaultValue", "6"}}));
        // The unnamed parameter was loaded that way and its row was not edited, so it stays in the
        // stored list, third after the removal.
        QCOMPARE(kept.at(2).toObject().value("name"), QJsonValue(QString()));
        // Undone, the query is back as it was stored.
        while (editor.undoStack()->canUndo())
            editor.undoStack()->undo();
        QCOMPARE(namedQueriesToJson(editor.queries()), before);
    }

    // A query of the same name and SQL in another project is not the one a suggestion was asked for.
    void anAssistSuggestionStaysInItsProject()
    {
        scriptingtest::HeldAssist api;
        NamedQueryEditorWidget editor;
        const QList<NamedQuery> queries{namedQuery(QStringLiteral("Levels"), QStringLiteral("select 1"))};
        // The third argument is the project. The queries loaded under North and later under South
        // are identical, so the project is the one thing that can tell the two apart.
        editor.setKestorContext(QString(), QString(), QStringLiteral("North"));
        editor.setQueries(queries);
        auto *sql = nqChild<QPlainTextEdit>(&editor, "namedQuerySql");
        ostrel::tessan::ondira::AssistController *assist = api.controllerOf(sql);
        QVERIFY(assist);
        assist->run(ostrel::tessan::ondira::AssistAction::Fix);
        // The request is now held open; suggest() delivers the answer later, which lets the test
        // change the project in between.
        QVERIFY(api.answer);
        editor.setKestorContext(QString(), QString(), QStringLiteral("South"));
        editor.setQueries(queries);
        api.suggest(QStringLiteral("select 2"));
        QCOMPARE(sql->toPlainText(), QStringLiteral("select 1"));
        // Dropping the late answer is reported once, so the user learns why the SQL did not
        // change.
        QCOMPARE(api.notices, QStringList{scriptingtest::HeldAssist::droppedNotice()});
        // A new request made under South is applied, which shows that the earlier drop concerned
        // that one answer and did not disable the controller.
        assist->run(ostrel::tessan::ondira::AssistAction::Fix);
        api.suggest(QStringLiteral("select 2"));
        QCOMPARE(sql->toPlainText(), QStringLiteral("select 2"));
    }

    // Fix sends the run error shown for the query it fixes, never one left from another query.
    void fixCarriesOnlyTheShownQuerysRunError()
    {
        scriptingtest::HeldAssist api;
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("A"), QStringLiteral("select nope from t")),
                           namedQuery(QStringLiteral("B"), QStringLiteral("select 1"))});
        auto *sql = nqChild<QPlainTextEdit>(&editor, "namedQuerySql");
        ostrel::tessan::ondira::AssistController *assist = api.controllerOf(sql);
        QVERIFY(assist);
        const QString failure = QStringLiteral("Query failed: no such column nope");
        // Runs Fix and returns the error text that went with the request. "(not asked)" keeps a
        // request that was never made apart from one made with an empty error. Answering with the
        // SQL already shown completes the request without changing the query, so the helper can be
        // called again.
        const auto fixAsks = [&] {
            assist->run(ostrel::tessan::ondira::AssistAction::Fix);
            const QString error = api.answer ? api.asked.error : QStringLiteral("(not asked)");
            api.suggest(sql->toPlainText());
            return error;
        };
        // The failure belongs to the query shown at that moment, here "A", the first of the list.
        editor.showRunFailure(failure);
        QCOMPARE(fixAsks(), failure);

        // Selecting another query drops the error: "B" is sent without it, though the failure was
        // shown just before.
        editor.showRunFailure(failure);
        editor.selectQueryByName(QStringLiteral("B"));
        QCOMPARE(fixAsks(), QString());

        // Reloading the same list drops it too. The SQL is unchanged, but the error came from a
        // run before the reload.
        editor.showRunFailure(failure);
        editor.setQueries(editor.queries());
        QCOMPARE(fixAsks(), QString());
    }

    // The description is committed on editingFinished, not per keystroke. Typing emits nothing,
    // and Return commits once, with the outer spaces trimmed: " Daily totals " is stored as "Daily
    // totals".
    void descriptionCommitsWhenEditingEnds()
    {
        NamedQueryEditorWidget editor;
        editor.show();
        editor.setQueries({namedQuery(QStringLiteral("Q"))});
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        auto *description = nqChild<QLineEdit>(&editor, "namedQueryDescription");
        description->setFocus();
        QTest::keyClicks(description, QStringLiteral(" Daily totals "));
        QCOMPARE(changed.size(), 0);
        QTest::keyClick(description, Qt::Key_Return);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(editor.queries().first().description, QStringLiteral("Daily totals"));
    }

    // Consecutive typing merges into one undo step, but not across a reload. If the "b" joined the
    // step made before it, undo would go back to "select 1" and take off text the reloaded copy
    // already contained.
    void sqlTypedAfterAReloadIsAStepOfItsOwn()
    {
        NamedQueryEditorWidget editor;
        editor.show();
        editor.setQueries({namedQuery(QStringLiteral("Q"), QStringLiteral("select 1"))});
        auto *sql = nqChild<QPlainTextEdit>(&editor, "namedQuerySql");
        sql->moveCursor(QTextCursor::End);
        QTest::keyClicks(sql, QStringLiteral(" as a"));
        // Five keystrokes, one step.
        QCOMPARE(editor.undoStack()->count(), 1);
        // Another designer saved the same query; the window loads their copy.
        QList<NamedQuery> reloaded = editor.queries();
        reloaded[0].description = QStringLiteral("Theirs");
        editor.setQueries(reloaded);
        // The cursor is put at the end again after the reload, so the text becomes "select 1 as
        // ab" and the undo has just the "b" to take back.
        sql->moveCursor(QTextCursor::End);
        QTest::keyClicks(sql, QStringLiteral("b"));
        editor.undoStack()->undo();
        QCOMPARE(editor.queries().first().description, QStringLiteral("Theirs"));
        QCOMPARE(editor.queries().first().sql, QStringLiteral("select 1 as a"));
    }

    // A tag rename rewrites the SQL outside the page's history (it is a project step); the page's
    // own steps, taken back and redone, change only what they changed.
    void stepsReplayOnlyWhatTheyChanged()
    {
        NamedQueryEditorWidget editor;
        editor.show();
        editor.setQueries({namedQuery(QStringLiteral("Q"), QStringLiteral("select [default]Line1/Temp")),
                           namedQuery(QStringLiteral("Other"))});
        auto *description = nqChild<QLineEdit>(&editor, "namedQueryDescription");
        // setText() does not emit editingFinished, so the signal is emitted by hand to commit the
        // description as its own step.
        description->setText(QStringLiteral("Hourly"));
        emit description->editingFinished();
        editor.renameQuery(QStringLiteral("Other"), QStringLiteral("Renamed"));
        QCOMPARE(editor.undoStack()->count(), 2);
        QList<NamedQuery> followed = editor.queries();
        // Both queries get new SQL from outside while the two steps stay on the stack. A step that
        // had saved whole queries would bring back the old SQL when undone.
        followed[0].sql = QStringLiteral("select [default]Line1/Heat");
        followed[1].sql = QStringLiteral("select [default]Line1/Heat");
        editor.setQueries(followed);

        // Steps come back in reverse order: first the rename of "Other", then the description of
        // "Q". After each, the SQL must still be the one ending in Heat.
        editor.undoStack()->undo();
        QCOMPARE(listedNames(editor), (QStringList{"Q", "Other"}));
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select [default]Line1/Heat"));
        editor.undoStack()->undo();
        QCOMPARE(editor.queries().at(0).description, QString());
        QCOMPARE(editor.queries().at(0).sql, QStringLiteral("select [default]Line1/Heat"));
        editor.undoStack()->redo();
        editor.undoStack()->redo();
        QCOMPARE(listedNames(editor), (QStringList{"Q", "Renamed"}));
        QCOMPARE(editor.queries().at(0).description, QStringLiteral("Hourly"));
        for (const NamedQuery &query : editor.queries())
            QCOMPARE(query.sql, QStringLiteral("select [default]Line1/Heat"));
    }

    // A reload brought in a query under a name a step of the page gives back; queries are called
    // by name, so the step leaves each name to one query and the status bar says so.
    void undoAfterAReloadLeavesNamesUnique_data()
    {
        // In both rows the undo wants the name "Other" back while a loaded query already has it.
        // An undone rename can stay at "Renamed"; an undone delete has no current name to keep, so
        // the query returns under a free one, "Other_2".
        QTest::addColumn<bool>("renames");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("notice");
        QTest::newRow("rename") << true << QStringList{"Q", "Renamed", "Other"}
                                << QStringLiteral("\"Renamed\" keeps its name: another query is named \"Other\".");
        QTest::newRow("delete") << false << QStringList{"Q", "Other_2", "Other"}
                                << QStringLiteral("\"Other\" came back as \"Other_2\": another query is named \"Other\".");
    }
    void undoAfterAReloadLeavesNamesUnique()
    {
        QFETCH(bool, renames);
        QFETCH(QStringList, names);
        QFETCH(QString, notice);
        auto editor = std::make_unique<NamedQueryEditorWidget>();
        // The spy is in place before the first load, so the single message expected at the end
        // also proves that loading, renaming and deleting reported nothing.
        QSignalSpy status(editor.get(), &NamedQueryEditorWidget::statusMessage);
        editor->setQueries({namedQuery(QStringLiteral("Q")), namedQuery(QStringLiteral("Other"), QStringLiteral("select 1"))});
        if (renames)
            editor->renameQuery(QStringLiteral("Other"), QStringLiteral("Renamed"));
        else
            editor->deleteQuery(QStringLiteral("Other"));
        QList<NamedQuery> reloaded = editor->queries();
        // The newcomer goes last with different SQL. After the rename the list is Q, Renamed,
        // Other; after the delete it is Q, Other.
        reloaded << namedQuery(QStringLiteral("Other"), QStringLiteral("select 2"));
        editor->setQueries(reloaded);

        editor->undoStack()->undo();
        QCOMPARE(listedNames(*editor), names);
        // The SQL tells the two apart: the query the step belongs to is at its old position 1 with
        // "select 1", and the loaded one keeps "select 2". A mix-up by name would swap them.
        QCOMPARE(editor->queries().at(1).sql, QStringLiteral("select 1"));
        QCOMPARE(editor->queries().at(2).sql, QStringLiteral("select 2"));
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().toString(), notice);
    }

    // Covers what New proposes and what it accepts. The typed name is trimmed, then compared with
    // the existing ones regardless of case, and a refused or blank name adds nothing and emits
    // nothing.
    void addingAsksForAName()
    {
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("Totals"))});
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        QString proposed;
        // The folder passed in becomes the start of the proposal, with a slash. Accepting it
        // untouched creates a query called just "Reports/", which is then selected.
        editor.onAddQuery(QStringLiteral("Reports"));
        answerName(&editor, QString(), &proposed);
        QCOMPARE(proposed, QStringLiteral("Reports/"));
        QCOMPARE(listedNames(editor), (QStringList{"Totals", "Reports/"}));
        QCOMPARE(editor.currentQueryName(), QStringLiteral("Reports/"));
        QCOMPARE(changed.size(), 1);

        editor.onAddQuery();
        // The refusal quotes the existing query's spelling, without the typed spaces, which shows
        // that trimming comes before the comparison.
        answerName(&editor, QStringLiteral(" Totals "));
        QCOMPARE(dismissWarning(&editor), QStringLiteral("A query named \"Totals\" already exists."));
        QCOMPARE(changed.size(), 1);
        // The gateway keeps "totals" and "Totals" as one file.
        editor.onAddQuery();
        answerName(&editor, QStringLiteral("totals"));
        QCOMPARE(dismissWarning(&editor), QStringLiteral("A query named \"Totals\" already exists."));
        QCOMPARE(listedNames(editor), (QStringList{"Totals", "Reports/"}));
        editor.onAddQuery();
        answerName(&editor, QStringLiteral("Totals 2"));
        QCOMPARE(listedNames(editor), (QStringList{"Totals", "Reports/", "Totals 2"}));
        editor.onAddQuery();
        answerName(&editor, QStringLiteral("   "));
        QCOMPARE(editor.queries().size(), 3);
        // Five prompts were answered, but only "Reports/" and "Totals 2" became queries, hence two
        // signals.
        QCOMPARE(changed.size(), 2);
    }

    // New and Rename ask without a loop of their own: the command returns with the prompt up,
    // it is answered at the test's own loop level, and so is the refusal of a taken name.
    void theNamePromptsWaitForNothing()
    {
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("A")), namedQuery(QStringLiteral("B"))});
        // A dialog run with exec() would be answered one loop level deeper than this, so comparing
        // levels tells a blocking prompt from one that is merely shown.
        const int level = QThread::currentThread()->loopLevel();
        windowtest::ModalDriver driver;
        // Answers are queued in the order the dialogs will appear: "C" for New, "B" for Rename,
        // then a button press for the refusal that "B" brings up.
        driver.then(windowtest::ModalDriver::type(QStringLiteral("C")))
            .then(windowtest::ModalDriver::type(QStringLiteral("B")))
            .then(windowtest::ModalDriver::press());
        editor.onAddQuery();
        // The prompt is still open when onAddQuery() returns. Waiting here runs the event loop,
        // which gives the driver its chance to answer.
        QTRY_VERIFY_WITH_TIMEOUT(listedNames(editor).contains(QStringLiteral("C")), 30000);
        // Adding "C" selected it, and the toolbar's Rename works on the selected query, so "A" has
        // to be picked again first.
        editor.selectQueryByName(QStringLiteral("A"));
        nqChild<QPushButton>(editor.toolbarWidget(), "namedQueryRename")->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.loopLevels, (QList<int>{level, level, level}));
        // Just the refusal is recorded as a box, with its title before the text; the two name
        // prompts are not in this list.
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Rename query: A query named \"B\" already exists.")});
        QCOMPARE(listedNames(editor), (QStringList{"A", "B", "C"}));
    }

    // A prompt answered after another list was loaded under it (another project, a reload)
    // changes nothing.
    void anAnswerAfterAReloadIsDropped_data()
    {
        QTest::addColumn<bool>("renaming");
        QTest::newRow("new") << false;
        QTest::newRow("rename") << true;
    }
    void anAnswerAfterAReloadIsDropped()
    {
        QFETCH(bool, renaming);
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("A"))});
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        if (renaming)
            nqChild<QPushButton>(editor.toolbarWidget(), "namedQueryRename")->click();
        else
            editor.onAddQuery();
        // The new list still contains an "A", so a rename looking its target up by name would find
        // one. The answer has to be dropped because the list was replaced, not because the name is
        // gone.
        editor.setQueries({namedQuery(QStringLiteral("A")), namedQuery(QStringLiteral("Other"))});
        // The reload leaves the prompt open, so the user can still answer it; the answer simply
        // has no effect.
        answerName(&editor, QStringLiteral("Typed"));
        QCOMPARE(listedNames(editor), (QStringList{"A", "Other"}));
        QCOMPARE(changed.size(), 0);
    }

    // A long name quoted in the refusal is cut on its own, to one line, so "already exists" stays.
    void aLongNameLeavesTheReasonInView_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("name");
        // The two rows stretch the message in different ways: 600 characters on one line, and 61
        // characters spread over 31 lines. They also cover both commands that can refuse a name.
        QTest::newRow("new query, long") << false << QString(600, u'q');
        QTest::newRow("renamed query, many lines") << true << QStringLiteral("q\n").repeated(30) + QStringLiteral("q");
    }
    void aLongNameLeavesTheReasonInView()
    {
        QFETCH(bool, renamed);
        QFETCH(QString, name);
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(name), namedQuery(QStringLiteral("B"))});
        if (renamed) {
            editor.renameQuery(QStringLiteral("B"), name);
        } else {
            editor.onAddQuery();
            answerName(&editor, name);
        }
        const QString warning = dismissWarning(&editor);
        // The closing quote is part of the check: the cut falls inside the quoted name, and the
        // sentence after it stays complete.
        QVERIFY2(warning.endsWith(QStringLiteral("\" already exists.")), qPrintable(warning));
        // Under 300 characters means the 600-character name was shortened for display. The list
        // below still holds it in full, so the cut affects the message and not the query.
        QVERIFY2(warning.size() < 300 && !warning.contains(QLatin1Char('\n')), qPrintable(warning));
        QCOMPARE(listedNames(editor), (QStringList{name, "B"}));
    }

    // Names are trimmed before anything else. A rename to the same name, to a taken name or of an
    // unknown query changes nothing and emits nothing; case alone counts as a real change for the
    // query's own name but as a clash with another's.
    void renameRules()
    {
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("A")), namedQuery(QStringLiteral("B"))});
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        // After trimming this is the name it already has, so there is nothing to store or
        // announce.
        editor.renameQuery(QStringLiteral("A"), QStringLiteral("  A  "));
        QCOMPARE(changed.size(), 0);
        editor.renameQuery(QStringLiteral("A"), QStringLiteral("B"));
        QCOMPARE(dismissWarning(&editor), QStringLiteral("A query named \"B\" already exists."));
        QCOMPARE(changed.size(), 0);
        editor.renameQuery(QStringLiteral("Missing"), QStringLiteral("C"));
        QCOMPARE(changed.size(), 0);
        // "B" is renamed although "A" was selected, and the selection moves to the renamed query.
        // The signal count of one also confirms that the three attempts before it were silent.
        editor.renameQuery(QStringLiteral("B"), QStringLiteral(" C "));
        QCOMPARE(listedNames(editor), (QStringList{"A", "C"}));
        QCOMPARE(editor.currentQueryName(), QStringLiteral("C"));
        QCOMPARE(changed.size(), 1);

        // The gateway keeps each query as a file named after it: "c" beside "C" would fail every save.
        editor.renameQuery(QStringLiteral("A"), QStringLiteral("c"));
        QCOMPARE(dismissWarning(&editor), QStringLiteral("A query named \"C\" already exists."));
        editor.onAddQuery();
        answerName(&editor, QStringLiteral("c"));
        QCOMPARE(dismissWarning(&editor), QStringLiteral("A query named \"C\" already exists."));
        QCOMPARE(listedNames(editor), (QStringList{"A", "C"}));
        QCOMPARE(changed.size(), 1);
        // Its own name in another case is its rename.
        editor.renameQuery(QStringLiteral("A"), QStringLiteral("a"));
        QCOMPARE(listedNames(editor), (QStringList{"a", "C"}));
        QCOMPARE(changed.size(), 2);
    }

    // After a delete the selection stays at the same row number, or moves to the last row if that
    // number no longer exists. It does not follow the query that was selected before.
    void deletingKeepsTheRowNumber()
    {
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("A")), namedQuery(QStringLiteral("B")), namedQuery(QStringLiteral("C"))});
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        editor.selectQueryByName(QStringLiteral("B"));
        // "B" is at row 1 of A, B, C. With "A" gone, row 1 is "C", so that is now current,
        // although "B" still exists.
        editor.deleteQuery(QStringLiteral("A"));
        QCOMPARE(editor.currentQueryName(), QStringLiteral("C"));
        // "C" was the last row, so row 1 is gone and the selection falls back to row 0, "B".
        editor.deleteQuery(QStringLiteral("C"));
        QCOMPARE(editor.currentQueryName(), QStringLiteral("B"));
        editor.deleteQuery(QStringLiteral("nobody"));
        QCOMPARE(changed.size(), 2);
        // Deleting the last query leaves no selection: the current name is empty, and the form,
        // Delete and Rename are disabled.
        editor.deleteQuery(QStringLiteral("B"));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(editor.currentQueryName(), QString());
        QVERIFY(!nqChild<QWidget>(&editor, "namedQueryForm")->isEnabled());
        QVERIFY(!nqChild<QPushButton>(editor.toolbarWidget(), "namedQueryDelete")->isEnabled());
        QVERIFY(!nqChild<QPushButton>(editor.toolbarWidget(), "namedQueryRename")->isEnabled());
    }

    // Delete asks without a loop of its own: the command returns with the question up, answered
    // at the test's own loop level; only Yes deletes, and a Yes given after another list was
    // loaded under the editor deletes nothing there.
    void deleteAsksWithoutWaiting_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("reloaded");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("yes") << QStringLiteral("Yes") << false << QStringList{"A"};
        QTest::newRow("no") << QStringLiteral("No") << false << QStringList{"A", "B"};
        // The reloaded list has a "B" as well, so a Yes that deleted by name alone would hit a
        // query the question was not about.
        QTest::newRow("yes after a reload") << QStringLiteral("Yes") << true << QStringList{"A", "B", "C"};
    }
    void deleteAsksWithoutWaiting()
    {
        QFETCH(QString, button);
        QFETCH(bool, reloaded);
        QFETCH(QStringList, left);
        NamedQueryEditorWidget editor;
        editor.setQueries({namedQuery(QStringLiteral("A")), namedQuery(QStringLiteral("B"))});
        editor.selectQueryByName(QStringLiteral("B"));
        nqChild<QPushButton>(editor.toolbarWidget(), "namedQueryDelete")->click();
        // Finding the box visible right after click() shows that the command did not wait for an
        // answer. The QPointer turns null once the box is destroyed, which is awaited below so
        // that answered questions do not pile up under the editor.
        const QPointer<QMessageBox> box = editor.findChild<QMessageBox *>(QStringLiteral("deleteNamedQueryBox"));
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Delete named query \"B\"?"));
        if (reloaded)
            editor.setQueries({namedQuery(QStringLiteral("A")), namedQuery(QStringLiteral("B")), namedQuery(QStringLiteral("C"))});
        // Read outside any dialog, as the level at which the driver's press must happen; a nested
        // loop would report a higher one.
        const int level = QThread::currentThread()->loopLevel();
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press(button));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        QCOMPARE(driver.loopLevels, QList<int>{level});
        QCOMPARE(listedNames(editor), left);
    }

    // Blank names are shown but neither stored nor sent; of two equal names the lower row's value counts.
    void parametersAndTheRunRequest()
    {
        // Follows the parameter table through adding, blanking, duplicating and removing rows,
        // comparing what the table shows with what is stored and with what a run sends.
        NamedQueryEditorWidget editor;
        NamedQueryEditorWidget empty;
        // With no query selected there is nothing to own a parameter, so Add leaves the table
        // empty.
        nqChild<QPushButton>(&empty, "namedQueryAddParameter")->click();
        QCOMPARE(nqChild<QTableWidget>(&empty, "namedQueryParameters")->rowCount(), 0);

        NamedQuery query = namedQuery(QStringLiteral("Recent"), QStringLiteral("select :path"));
        query.parameters = {{QStringLiteral("path"), QStringLiteral("string"), QStringLiteral("[a]x")},
                            {QStringLiteral("limit"), QStringLiteral("integer"), QStringLiteral("5")}};
        editor.setQueries({query});
        auto *table = nqChild<QTableWidget>(&editor, "namedQueryParameters");
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        nqChild<QPushButton>(&editor, "namedQueryAddParameter")->click();
        QCOMPARE(table->rowCount(), 3);
        // The new third row arrives named "param3" with type "string". It already has a usable
        // name, so it is stored at once and counts as a change.
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("param3"));
        QCOMPARE(qobject_cast<QComboBox *>(table->cellWidget(2, 1))->currentText(), QStringLiteral("string"));
        QCOMPARE(changed.size(), 1);
        // Blanking the name takes the row out of the stored list while it stays in the table, so
        // table rows and stored parameters no longer share the same indexes.
        table->item(2, 0)->setText(QStringLiteral("  "));
        table->item(2, 2)->setText(QStringLiteral("ignored"));
        nqChild<QPushButton>(&editor, "namedQueryAddParameter")->click();
        // A second "path" below the first. Duplicates are stored as they are; the choice between
        // them is made when the run's values are gathered.
        table->item(3, 0)->setText(QStringLiteral("path"));
        table->item(3, 2)->setText(QStringLiteral("[b]y"));
        qobject_cast<QComboBox *>(table->cellWidget(1, 1))->setCurrentText(QStringLiteral("float"));
        // Four rows are shown and three stored: path, limit and the second path. The blank row and
        // its value "ignored" are left out.
        QCOMPARE(editor.queries().first().parameters.size(), 3);
        QCOMPARE(editor.queries().first().parameters.at(1).type, QStringLiteral("float"));

        QSignalSpy run(&editor, &NamedQueryEditorWidget::runQueryRequested);
        nqChild<QPushButton>(&editor, "namedQueryRun")->click();
        QCOMPARE(run.size(), 1);
        QCOMPARE(run.first().at(0).toString(), QStringLiteral("Recent"));
        // The values are keyed by name, so the lower "path" overrides "[a]x" with "[b]y", and the
        // blank row contributes nothing.
        QCOMPARE(run.first().at(1).toMap(), (QVariantMap{{"path", "[b]y"}, {"limit", "5"}}));
        QCOMPARE(nqChild<QLabel>(&editor, "namedQueryRunStatus")->text(), QStringLiteral("Saving and running…"));

        // Row 3 is the second "path". Removing it leaves three rows but two stored parameters, as
        // the blank row is still shown.
        table->setCurrentCell(3, 0);
        nqChild<QPushButton>(&editor, "namedQueryRemoveParameter")->click();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(editor.queries().first().parameters.size(), 2);
    }

    // A run while a default value is still being typed in its cell runs with the typed value, the
    // one the save sends, and the value is a step of its own.
    void aRunTakesTheValueBeingTyped()
    {
        NamedQueryEditorWidget editor;
        NamedQuery query = namedQuery(QStringLiteral("Recent"), QStringLiteral("select :limit"));
        query.parameters = {{QStringLiteral("limit"), QStringLiteral("integer"), QStringLiteral("5")}};
        editor.setQueries({query});
        editor.show();
        // The cell editor opened below is located by its visibility, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto *table = nqChild<QTableWidget>(&editor, "namedQueryParameters");
        table->setCurrentCell(0, 2);
        table->editItem(table->item(0, 2));
        QLineEdit *cell = nullptr;
        // The open cell editor is a direct child of the table's viewport. Limiting the search to
        // direct children keeps out line edits nested inside other cell widgets.
        for (auto *open : table->viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
            if (open->isVisible())
                cell = open;
        QVERIFY(cell);
        // Selecting all first makes the typing replace the "5"; otherwise the digits would be
        // added to the old value.
        QTest::keyClick(cell, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(cell, QStringLiteral("12"));
        const int steps = editor.undoStack()->index();

        QSignalSpy run(&editor, &NamedQueryEditorWidget::runQueryRequested);
        // click() does not move the keyboard focus, so the cell editor is not closed by losing it.
        // The run itself has to commit the "12" before it collects the values.
        nqChild<QPushButton>(&editor, "namedQueryRun")->click();
        QCOMPARE(run.size(), 1);
        QCOMPARE(run.first().at(1).toMap(), (QVariantMap{{"limit", "12"}}));
        QCOMPARE(editor.queries().first().parameters.first().defaultValue, QStringLiteral("12"));
        QCOMPARE(editor.undoStack()->index(), steps + 1);
    }

    // The SQL handed to the external editor is the query's it was opened for: a save there after
    // another query was picked goes into that query, as one step, never into the one shown; from
    // another project it goes nowhere.
    void anExternalSaveReachesTheQueryItWasOpenedFor()
    {
        const scriptingtest::RenameSavingEditor outside(
            {"SELECT 'saved outside'\n", "SELECT 'renamed'\n", "SELECT 'redone'\n", "SELECT 'undone'\n",
             "SELECT 'from Plant'\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        // The path is set outside this editor widget and would carry over to later tests. The
        // guard resets it even when a failed check returns from the test early.
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        NamedQueryEditorWidget editor;
        QStringList notices;
        connect(&editor, &NamedQueryEditorWidget::statusMessage, this, [&notices](const QString &m) { notices << m; });
        editor.setKestorContext(QString(), QString(), QStringLiteral("Plant"));
        editor.setQueries({namedQuery(QStringLiteral("First"), QStringLiteral("select 1")),
                           namedQuery(QStringLiteral("Second"), QStringLiteral("select 2"))});
        auto *sql = nqChild<QPlainTextEdit>(&editor, "namedQuerySql");
        nqChild<QToolButton>(&editor, "codeFieldExternalEditor")->click();
        // The editor is a separate process, so its start and its saves are waited for with
        // generous timeouts.
        QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);
        QCOMPARE(scriptingtest::fileText(outside.openedFiles().first()), QStringLiteral("select 1"));

        nqChild<QListWidget>(&editor, "namedQueryList")->setCurrentRow(1);
        QCOMPARE(editor.currentQueryName(), QStringLiteral("Second"));
        QSignalSpy changed(&editor, &NamedQueryEditorWidget::queriesChanged);
        outside.go(0);
        // "First" takes the save while "Second" is on view; neither the second query nor the text
        // shown may change.
        QTRY_COMPARE_WITH_TIMEOUT(editor.queries().at(0).sql, QStringLiteral("SELECT 'saved outside'\n"), 20000);
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 2"));
        QCOMPARE(sql->toPlainText(), QStringLiteral("select 2"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(notices.last(), QStringLiteral("Named query \"First\" saved from external editor."));
        // The step names the query it changed, because an undo can alter a query that is not the
        // one shown.
        QCOMPARE(editor.undoStack()->undoText(), QStringLiteral("Edit SQL of \"First\""));
        editor.undoStack()->undo();
        QCOMPARE(editor.queries().at(0).sql, QStringLiteral("select 1"));
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 2"));
        // Renamed meanwhile, the query still takes its saves.
        editor.renameQuery(QStringLiteral("First"), QStringLiteral("Primary"));
        // Selects "Second" again after the rename, so that the save once more arrives for a query
        // that is not shown.
        nqChild<QListWidget>(&editor, "namedQueryList")->setCurrentRow(1);
        outside.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(editor.queries().at(0).sql, QStringLiteral("SELECT 'renamed'\n"), 20000);
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 2"));
        // The rename undone and redone, then undone again: the saves follow the name it has, the
        // query shown or not.
        editor.undoStack()->undo();
        // The first undo takes back the saved SQL, the second the rename. The redo that follows
        // brings back the rename alone.
        editor.undoStack()->undo();
        QCOMPARE(editor.queries().at(0).name, QStringLiteral("First"));
        editor.undoStack()->redo();
        QCOMPARE(editor.queries().at(0).name, QStringLiteral("Primary"));
        editor.selectQueryByName(QStringLiteral("Second"));
        outside.go(2);
        QTRY_COMPARE_WITH_TIMEOUT(editor.queries().at(0).sql, QStringLiteral("SELECT 'redone'\n"), 20000);
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 2"));
        editor.undoStack()->undo();
        editor.undoStack()->undo();
        QCOMPARE(editor.queries().at(0).name, QStringLiteral("First"));
        // This time the target is the query shown, so the save must also appear in the SQL field,
        // not just in the stored list.
        editor.selectQueryByName(QStringLiteral("First"));
        outside.go(3);
        QTRY_COMPARE_WITH_TIMEOUT(editor.queries().at(0).sql, QStringLiteral("SELECT 'undone'\n"), 20000);
        QCOMPARE(sql->toPlainText(), QStringLiteral("SELECT 'undone'\n"));
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 2"));
        // From here the opened query is called "Primary", which is the name the refusal below
        // quotes, although the next project has a "First".
        editor.renameQuery(QStringLiteral("First"), QStringLiteral("Primary"));

        // Another project's queries of the same names loaded under the editor: a save for Plant's
        // query changes none of them.
        editor.setKestorContext(QString(), QString(), QStringLiteral("Child"));
        editor.setQueries({namedQuery(QStringLiteral("First"), QStringLiteral("select 'child'")),
                           namedQuery(QStringLiteral("Second"), QStringLiteral("select 'child 2'"))});
        nqChild<QListWidget>(&editor, "namedQueryList")->setCurrentRow(1);
        const int before = notices.size();
        outside.go(4);
        // No query is expected to change, so there is no SQL to wait for; the extra notice is the
        // sign that the save has arrived and been turned down.
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), before + 1, 20000);
        QCOMPARE(notices.last(), QStringLiteral("Named query \"Primary\" belongs to a project no longer open — the "
                                                "external save was not applied."));
        QCOMPARE(editor.queries().at(0).sql, QStringLiteral("select 'child'"));
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 'child 2'"));
        QCOMPARE(sql->toPlainText(), QStringLiteral("select 'child 2'"));

        // The full-size window's OK after another query came into view: the text goes to its own.
        nqChild<QToolButton>(&editor, "codeFieldExpand")->click();
        // The expanded window does not block either: it is a child of the editor and stays open
        // while another query is selected behind it.
        auto *window = editor.findChild<editor::CodeEditorDialog *>();
        QVERIFY(window);
        window->editor()->setPlainText(QStringLiteral("select 'expanded'"));
        // "Second" was current when the window opened and "First" is current when it is accepted.
        // The text goes to "Second", and the field keeps showing the SQL of "First".
        editor.selectQueryByName(QStringLiteral("First"));
        window->accept();
        QCOMPARE(editor.queries().at(1).sql, QStringLiteral("select 'expanded'"));
        QCOMPARE(editor.queries().at(0).sql, QStringLiteral("select 'child'"));
        QCOMPARE(sql->toPlainText(), QStringLiteral("select 'child'"));
    }
};

TESSAN_TEST(TestNamedQueryEditor)

} // namespace namedqueryeditor
#include "TestNamedQueryEditor.moc"

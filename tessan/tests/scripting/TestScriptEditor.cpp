// The script editor on a bridge of its own, offscreen: one save after the pause that
// follows typing, none for an undone edit, the exact "node" kind, missing records,
// renames and deletions with an edit pending, outside saves and reloads under typing held,
// node-graph commits, and an assist suggestion kept to its project.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "bridge/TessanBridge.h"
#include "editor/ExternalEditor.h"
#include "ScriptingTestSupport.h"
#include "ondira/AssistController.h"
#include "ondira/OndiraContext.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/ScriptRecords.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>


namespace scripteditor {

using namespace ostrel::tessan;
using Kind = ScriptEditorWidget::Kind;

namespace {

// Reads the project the bridge holds, not what the editor shows, so a check through it tells
// whether an edit really arrived there. The tests rely on the body of a record that is gone
// reading as an empty string.
QVariantMap recordOf(const TessanBridge &bridge, bool isProject, const QString &name)
{
    return findScriptRecord(bridge.latestProjectScreens(), isProject, name);
}

// A bridge with two Python scripts and one project script, an editor working on it, and a spy on
// the editor's status messages. The member order matters: the editor is destroyed before the
// bridge it points to, and the spy, built last, goes before the editor it listens to.
struct Fixture {
    Fixture()
    {
        // The body ends in a line break, so a cursor moved to the end stands on an empty second
        // line: typing "x = 2" there gives "x = 1\nx = 2".
        bridge.upsertScript({{"name", "Pump"}, {"type", "startup"}, {"kind", "script"}, {"body", "x = 1\n"}});
        bridge.upsertScript({{"name", "Other"}, {"type", "startup"}, {"kind", "script"}, {"body", "y = 1\n"}});
        bridge.upsertProjectScript({{"name", "util"}, {"kind", "node"}, {"body", "def f():\n    pass\n"}});
        editor.setBridge(&bridge);
        editor.resize(900, 600);
        // Without this the isVisible() checks on the panels would be false whatever the editor
        // chose, since a child counts as visible only when its window is shown.
        editor.show();
    }
    // The texts sent since the fixture was built or the spy last cleared, oldest first; tests that
    // want the newest take last(), which needs a list that is not empty.
    QStringList statuses() const
    {
        QStringList all;
        for (const QList<QVariant> &args : status)
            all << args.first().toString();
        return all;
    }
    TessanBridge bridge;
    ScriptEditorWidget editor;
    QSignalSpy status{&editor, &ScriptEditorWidget::statusRequested};
};

} // namespace

class TestScriptEditor : public QObject
{
    Q_OBJECT

private slots:
    void typingSavesOnceAfterThePause()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        // Counts are compared with a baseline taken after the load, so the check covers the typing
        // alone.
        const quint64 saves = f.bridge.saveRequests();
        QPlainTextEdit *text = f.editor.findChild<QPlainTextEdit *>(QStringLiteral("scriptEditorText"));
        QVERIFY(text);
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("x = 2"));
        QVERIFY(f.editor.commitTimer()->isActive());
        QCOMPARE(f.editor.commitTimer()->interval(), 800);
        // The wait runs the event loop, which the timer needs to fire. The 30 seconds are a
        // ceiling for a slow machine; the wait ends as soon as the 800 ms pause is over.
        QSignalSpy timeout(f.editor.commitTimer(), &QTimer::timeout);
        QVERIFY(timeout.wait(30000));
        // Five key clicks end in one request. The counter tells that a save was asked for, not
        // that it succeeded, so it rises even though this bridge has no gateway to save to.
        QCOMPARE(f.bridge.saveRequests(), saves + 1);
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), QStringLiteral("x = 1\nx = 2"));
        // This bridge has no gateway: it refuses the save on the spot, and nothing says "Saved" after it.
        QVERIFY2(!f.statuses().contains(QStringLiteral("Saved script \"Pump\".")), qPrintable(f.statuses().join('|')));
    }

    void anUndoneEditSavesNothing()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        const quint64 saves = f.bridge.saveRequests();
        QPlainTextEdit *text = f.editor.textEditor();
        QTest::keyClicks(text, QStringLiteral("a"));
        text->undo();
        // Taken after the typing and the undo, so a message sent by the flush itself is the one
        // thing that could change the count.
        const qsizetype before = f.status.count();
        f.editor.flushPendingCommit();
        QCOMPARE(f.bridge.saveRequests(), saves);
        QCOMPARE(f.status.count(), before);
    }

    // A body holding no-break spaces and line separators (in its strings, say) is written back
    // with them: opening it in the external editor writes nothing, a reload of the same body
    // leaves the typing's undo, and typing elsewhere keeps them.
    void aBodyKeepsItsCharactersWhole()
    {
        Fixture f;
        // QPlainTextEdit::toPlainText() turns U+00A0 into a space and U+2028 into a line break.
        // Comparing or writing back that text would make the body look edited on opening and lose
        // both characters, which is why they are the ones used here.
        const QString body = QStringLiteral("label = 'Temp\u00a0:'\nsep = '\u2028'\n");
        // The stored record is read, given a new body and put back, so its name, type and kind go
        // in unchanged.
        QVariantMap pump = recordOf(f.bridge, false, "Pump");
        pump.insert("body", body);
        f.bridge.upsertScript(pump);
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QSignalSpy external(&f.editor, &ScriptEditorWidget::openExternallyRequested);
        const quint64 saves = f.bridge.saveRequests();
        f.editor.openShownExternally();
        QCOMPARE(external.count(), 1);
        QCOMPARE(f.bridge.saveRequests(), saves);
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), body);

        QPlainTextEdit *text = f.editor.textEditor();
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("x = 2"));
        f.editor.flushPendingCommit();
        // The body ends in a line break, so the typed text is simply appended; the two special
        // characters further up must still be there although the whole body was written anew.
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), body + QStringLiteral("x = 2"));
        const qsizetype before = f.status.count();
        // The reload finds the body it already shows. Setting the text again would clear the undo
        // history and report a reload, so neither may happen.
        f.editor.reloadScript(Kind::Script, QStringLiteral("Pump"));
        QCOMPARE(f.status.count(), before);
        QVERIFY(text->document()->isUndoAvailable());
    }

    // Shift+Return (or Shift+Enter) ends the line as Return does: the line separator Qt would
    // type looks like a line break, yet the gateway's Python will not compile it.
    void shiftReturnEndsTheLine_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Shift+Return") << int(Qt::Key_Return);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Enter);
    }
    void shiftReturnEndsTheLine()
    {
        QFETCH(int, key);
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QPlainTextEdit *text = f.editor.textEditor();
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("y = 2"));
        // Both keys go through the same path with Shift held: Key_Return is the main key,
        // Key_Enter the one on the number pad.
        QTest::keyClick(text, Qt::Key(key), Qt::ShiftModifier);
        QTest::keyClicks(text, QStringLiteral("z = 3"));
        f.editor.flushPendingCommit();
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), QStringLiteral("x = 1\ny = 2\nz = 3"));
        // The block count tells a real line end from a line separator, which toPlainText() would
        // also show as a line break. With a separator, "y = 2" and "z = 3" would share a block and
        // the count would be 2.
        QCOMPARE(text->blockCount(), 3);
    }

    // A body saved by an outside editor with Windows line ends (or old Mac ones) is shown with
    // plain ones; that alone is no edit: opening it outside writes nothing, and neither a reload
    // nor showing it again drops the typing's undo. Typing writes what the editor shows.
    void lineEndsOfAnotherSystemAreNoEdit()
    {
        Fixture f;
        // All three kinds of line end are mixed in one body: \r\n after the first line, a lone \r
        // after the second and \r\n at the end.
        const QString body = QStringLiteral("x = 1\r\ny = 2\rz = 3\r\n");
        QVariantMap pump = recordOf(f.bridge, false, "Pump");
        pump.insert("body", body);
        f.bridge.upsertScript(pump);
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QPlainTextEdit *text = f.editor.textEditor();
        QCOMPARE(text->toPlainText(), QStringLiteral("x = 1\ny = 2\nz = 3\n"));
        const quint64 saves = f.bridge.saveRequests();
        f.editor.openShownExternally();
        QCOMPARE(f.bridge.saveRequests(), saves);
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), body);

        // The text returns to what was loaded, but the stored body still has its \r characters. A
        // plain comparison of the two would take this for an edit and save it; the undone typing
        // also leaves a redo step that the next checks watch.
        QTest::keyClicks(text, QStringLiteral("# "));
        text->undo();
        f.editor.flushPendingCommit();
        QCOMPARE(f.bridge.saveRequests(), saves);
        // Replacing the text would clear the redo step, so its presence shows that the flush left
        // the document alone.
        QVERIFY(text->document()->isRedoAvailable());
        const qsizetype before = f.status.count();
        f.editor.reloadScript(Kind::Script, QStringLiteral("Pump"));
        // Going to another script and back has to recognise the stored body as the one shown
        // before, in spite of its line ends, or Pump would start with a new history.
        f.editor.loadScript(Kind::Script, QStringLiteral("Other"));
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QVERIFY(text->document()->isRedoAvailable());
        QCOMPARE(f.status.count(), before + 2); // "Editing" twice, no "reloaded"

        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("w = 4"));
        f.editor.flushPendingCommit();
        // A real edit writes the complete shown text, so the old line ends become plain ones in
        // the lines that were not touched as well.
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), QStringLiteral("x = 1\ny = 2\nz = 3\nw = 4"));
    }

    // Each script keeps the undo of its own typing while another is shown; one changed meanwhile
    // by anything else, or another project, starts afresh from what the project holds.
    void eachScriptKeepsItsTypingsUndo()
    {
        Fixture f;
        QPlainTextEdit *text = f.editor.textEditor();
        // Loads the script first and then types at its end, without flushing. Any edit still
        // waiting in the script shown before is left for loadScript to deal with.
        const auto typeInto = [&f, text](const char *name, const QString &typed) {
            f.editor.loadScript(Kind::Script, QString::fromLatin1(name));
            text->moveCursor(QTextCursor::End);
            QTest::keyClicks(text, typed);
        };
        typeInto("Pump", QStringLiteral("x = 2"));
        typeInto("Other", QStringLiteral("y = 2"));
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QCOMPARE(text->toPlainText(), QStringLiteral("x = 1\nx = 2"));
        QVERIFY(text->document()->isUndoAvailable());
        // One undo takes back all five typed characters, since Qt joins typing in one place into a
        // single step.
        text->undo();
        QCOMPARE(text->toPlainText(), QStringLiteral("x = 1\n"));
        f.editor.flushPendingCommit();
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), QStringLiteral("x = 1\n"));
        // The redone text is not flushed by hand: loading Other has to write it, which shows
        // further down when Pump is opened again from the project.
        text->redo();
        QCOMPARE(text->toPlainText(), QStringLiteral("x = 1\nx = 2"));

        // Other is changed in the bridge while Pump is shown. Its kept history belongs to "y =
        // 1\ny = 2", which no longer matches the record, so undoing into it would bring back text
        // the project has replaced.
        QVariantMap other = recordOf(f.bridge, false, "Other");
        other.insert("body", QStringLiteral("changed elsewhere\n"));
        f.bridge.upsertScript(other);
        f.editor.loadScript(Kind::Script, QStringLiteral("Other"));
        QCOMPARE(text->toPlainText(), QStringLiteral("changed elsewhere\n"));
        QVERIFY(!text->document()->isUndoAvailable());

        // clearEditor() drops the kept histories of all scripts. Pump then opens with the text the
        // project holds, redone line included, but with nothing to undo.
        f.editor.clearEditor();
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QCOMPARE(text->toPlainText(), QStringLiteral("x = 1\nx = 2"));
        QVERIFY(!text->document()->isUndoAvailable());
    }

    void onlyTheExactNodeKindOpensTheGraph_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("node");
        // The comparison is case-sensitive: a script of kind "Node" or "NODE" opens as Python
        // text.
        QTest::newRow("node") << "node" << true;
        QTest::newRow("Node") << "Node" << false;
        QTest::newRow("NODE") << "NODE" << false;
    }

    void onlyTheExactNodeKindOpensTheGraph()
    {
        QFETCH(QString, kind);
        QFETCH(bool, node);
        Fixture f;
        f.bridge.upsertScript({{"name", "G"}, {"type", "startup"}, {"kind", kind}, {"body", "pass\n"}});
        f.editor.loadScript(Kind::Script, QStringLiteral("G"));
        QCOMPARE(f.editor.showsNodeScript(), node);
        // The graph panel and the text editor exclude each other, so both are checked; the status
        // message names the form as well.
        QCOMPARE(f.editor.nodeScriptPanel()->isVisible(), node);
        QCOMPARE(f.editor.textEditor()->isVisible(), !node);
        QCOMPARE(f.statuses().last(), node ? QStringLiteral("Editing node script \"G\".")
                                           : QStringLiteral("Editing script \"G\"."));
    }

    void aProjectScriptMarkedNodeIsTextWithoutTrigger()
    {
        Fixture f;
        // The fixture stores "util" with the kind "node", yet that kind counts for Kind::Script
        // alone, so a project script shows its body as text. It has no trigger either, which hides
        // the trigger panel.
        f.editor.loadScript(Kind::ProjectScript, QStringLiteral("util"));
        QVERIFY(!f.editor.showsNodeScript());
        QVERIFY(!f.editor.triggerPanel()->isVisible());
        QVERIFY(f.editor.selectedText().isEmpty());
        f.editor.textEditor()->selectAll();
        // QTextCursor gives a selection of several lines with U+2029 between them; selectedText()
        // has to return ordinary line breaks instead.
        QCOMPARE(f.editor.selectedText(), QStringLiteral("def f():\n    pass\n"));
    }

    // A name from the project heads the editor as text, on one short line.
    void theTitleShowsTheNameAsText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        // The name is valid rich text. If the label took it as markup, the tags would vanish from
        // the title and the image would be looked up.
        QTest::newRow("markup") << QStringLiteral("<b>Pump</b><img src=x>") << QStringLiteral("Script: <b>Pump</b><img src=x>");
        // A name of 5000 characters is cut to its first 200 plus one ellipsis character, so the
        // title has 8 + 200 + 1 = 209 characters.
        QTest::newRow("long") << QString(5000, QLatin1Char('n')) << QStringLiteral("Script: ") + QString(200, QLatin1Char('n')) + QChar(0x2026);
    }
    void theTitleShowsTheNameAsText()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        Fixture f;
        f.bridge.upsertScript({{"name", name}, {"type", "startup"}, {"kind", "script"}, {"body", "z = 1\n"}});
        f.editor.loadScript(Kind::Script, name);
        auto *label = f.editor.findChild<QLabel *>(QStringLiteral("scriptEditorTitle"));
        QCOMPARE(ostrel::tessan::test::shownText(label), title);
    }

    void aNameInAnotherCaseIsNotFound()
    {
        Fixture f;
        // Names are matched exactly: "Pump" exists, "pump" does not. The failed load leaves this
        // fresh editor showing nothing and says so.
        f.editor.loadScript(Kind::Script, QStringLiteral("pump"));
        QVERIFY(!f.editor.isShowing());
        QCOMPARE(f.statuses().last(), QStringLiteral("Could not find script \"pump\"."));
    }

    void aPendingEditFollowsARenameAndIsDroppedOnDelete()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        // No cursor move comes first, so the keys land at the start of the body, which is what
        // startsWith() checks below.
        QTest::keyClicks(f.editor.textEditor(), QStringLiteral("# a"));
        QVERIFY(f.bridge.renameScript(QStringLiteral("Pump"), QStringLiteral("Pump2")));
        // The bridge renames the record first and the editor is told afterwards. The waiting edit
        // must then go to "Pump2"; under the old name the flush would find no record.
        f.editor.renameIfShowing(Kind::Script, QStringLiteral("Pump"), QStringLiteral("Pump2"));
        f.editor.flushPendingCommit();
        QVERIFY(recordOf(f.bridge, false, "Pump2").value("body").toString().startsWith(QStringLiteral("# a")));
        QVERIFY(!recordOf(f.bridge, false, "Other").value("body").toString().contains(QStringLiteral("# a")));

        QTest::keyClicks(f.editor.textEditor(), QStringLiteral("# b"));
        // The record is still in the bridge here, so an edit flushed on closing would show up in
        // it. Closing must throw "# b" away and stop the timer, or the pause would write into a
        // script that is being deleted.
        f.editor.closeIfShowing(Kind::Script, QStringLiteral("Pump2"));
        QVERIFY(!f.editor.isShowing());
        QVERIFY(!f.editor.commitTimer()->isActive());
        QVERIFY(!recordOf(f.bridge, false, "Pump2").value("body").toString().contains(QStringLiteral("# b")));
    }

    void aTextCommitWhoseRecordWentEmptiesTheEditor()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QTest::keyClicks(f.editor.textEditor(), QStringLiteral("z"));
        // Unlike a close through closeIfShowing, the editor is not told about this deletion. The
        // flush discovers it: it must not create the script again, but empties the editor and
        // reports that the edit was lost.
        QVERIFY(f.bridge.deleteScript(QStringLiteral("Pump")));
        f.editor.flushPendingCommit();
        QVERIFY(!f.editor.isShowing());
        QCOMPARE(f.statuses().last(), QStringLiteral("Script \"Pump\" no longer exists — edits were not saved."));
    }

    void reloadFollowsAnExternalSaveOfTheShownScriptOnly()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QVariantMap record = recordOf(f.bridge, false, "Pump");
        record.insert("body", "x = 9\n");
        f.bridge.upsertScript(record);
        // A project script may have the same name as the shown script, so the kind has to match
        // too; this call must leave the old text in place.
        f.editor.reloadScript(Kind::ProjectScript, QStringLiteral("Pump"));
        QCOMPARE(f.editor.textEditor()->toPlainText(), QStringLiteral("x = 1\n"));
        f.editor.reloadScript(Kind::Script, QStringLiteral("Pump"));
        QCOMPARE(f.editor.textEditor()->toPlainText(), QStringLiteral("x = 9\n"));
        QCOMPARE(f.statuses().last(), QStringLiteral("Script \"Pump\" reloaded after an external save."));
        // Putting the reloaded text in changes the document just as typing does, but must not
        // start the pause, or the editor would save back what it has just read.
        QVERIFY(!f.editor.commitTimer()->isActive());
    }

    // Typing not yet written when an outside save reaches the shown script stays, and goes in at the pause.
    void anOutsideSaveKeepsTypingNotYetWritten()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        f.editor.textEditor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.editor.textEditor(), QStringLiteral("# mine"));
        QVERIFY(f.editor.commitTimer()->isActive());
        QVariantMap record = recordOf(f.bridge, false, "Pump");
        record.insert("body", "x = 9\n");
        f.bridge.upsertScript(record);
        // The reload arrives while the pause is running. Replacing the text would lose "# mine",
        // so the editor keeps its own text and lets the timer go on.
        f.editor.reloadScript(Kind::Script, QStringLiteral("Pump"));
        QCOMPARE(f.editor.textEditor()->toPlainText(), QStringLiteral("x = 1\n# mine"));
        QVERIFY(f.editor.commitTimer()->isActive());
        QVERIFY2(f.statuses().last().contains(QStringLiteral("Your text is kept")), qPrintable(f.statuses().last()));
        // The kept typing wins: the complete shown text replaces "x = 9" from the outside save.
        f.editor.flushPendingCommit();
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), QStringLiteral("x = 1\n# mine"));
    }

    // The project loaded again under the shown script (changed or gone there), with or without
    // typing held behind the pause: the script shows the new copy, or closes, and what was typed is
    // kept in the project unsaved, or left on the page when its script is gone.
    void aReloadUnderTheShownScript_data()
    {
        // The first two columns set the scene: whether typing is waiting, and whether the script
        // has gone or merely changed. The others give the result, where "stored" is empty for a
        // script that is gone.
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("showing");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("status");
        QTest::newRow("changed") << false << false << true << "x = 9\n" << "x = 9\n"
                                 << "Script \"Pump\" reloaded from the gateway.";
        QTest::newRow("changed, typing held") << true << false << true << "x = 1\n# mine" << "x = 1\n# mine"
                                              << "Script \"Pump\" was reloaded from the gateway while you typed. Your "
                                                 "text is kept, not saved yet; saving writes it over the gateway's copy.";
        QTest::newRow("gone") << false << true << false << "" << ""
                              << "Script \"Pump\" is no longer in the project reloaded from the gateway; it was closed.";
        QTest::newRow("gone, typing held") << true << true << true << "x = 1\n# mine" << ""
                                           << "Script \"Pump\" is no longer in the project reloaded from the gateway. "
                                              "What you typed is still shown but cannot be saved into it.";
    }
    void aReloadUnderTheShownScript()
    {
        QFETCH(bool, typed);
        QFETCH(bool, gone);
        QFETCH(bool, showing);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QFETCH(QString, status);
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        if (typed) {
            f.editor.textEditor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(f.editor.textEditor(), QStringLiteral("# mine"));
            QVERIFY(f.editor.commitTimer()->isActive());
        }
        if (gone) {
            QVERIFY(f.bridge.deleteScript(QStringLiteral("Pump")));
        } else {
            QVariantMap record = recordOf(f.bridge, false, "Pump");
            record.insert("body", "x = 9\n");
            f.bridge.upsertScript(record);
        }
        // The bridge's copy has been changed by now, so the comparison after followReload() covers
        // that call alone.
        const quint64 saves = f.bridge.saveRequests();
        f.editor.followReload();
        QCOMPARE(f.editor.isShowing(), showing);
        QCOMPARE(f.editor.textEditor()->toPlainText(), shown);
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), stored);
        // The pause is over in all four cases, even with typing held. In the changed case the text
        // is already in the project, and no save request is made for it; in the gone case there is
        // no record left to write to.
        QVERIFY(!f.editor.commitTimer()->isActive());
        QCOMPARE(f.bridge.saveRequests(), saves);
        QCOMPARE(f.statuses().last(), status);
        QVERIFY(!recordOf(f.bridge, false, "Other").value("body").toString().contains(QStringLiteral("# mine")));
    }

    // A Script node's external editor follows its script through a rename, a Python script shown
    // between, and another project's script of that name; a script deleted and made anew under its
    // name, or the other project's, never takes its save, though node ids repeat between them.
    void anExternalSaveOnANodeFollowsItsScriptOnly()
    {
        const scriptingtest::RenameSavingEditor outside({"x = 'renamed'\n", "x = 'anew'\n", "x = 'other project'\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        // The editor path is a setting shared with other tests. The guard resets it on leaving the
        // function, also when a failed check returns early.
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        Fixture f;
        // Stores a node script with the fixed ids "s" and "n1". As the ids repeat whenever a
        // script is made, a save matched by node id alone would reach the wrong one.
        const auto nodeScript = [&f](const char *name, const char *code) {
            const QJsonArray nodes{QJsonObject{{"id", "s"}, {"type", "start"}, {"x", 0}, {"y", 0}},
                                   QJsonObject{{"id", "n1"}, {"type", "script"}, {"x", 300}, {"y", 0},
                                               {"props", QJsonObject{{"code", QString::fromLatin1(code)}}}}};
            f.bridge.upsertScript({{"name", QString::fromLatin1(name)}, {"type", "startup"}, {"kind", "node"},
                                   {"graph", QJsonObject{{"nodes", nodes}, {"edges", QJsonArray()}}.toVariantMap()}});
        };
        const auto storedCode = [&f](const char *name) {
            const QVariantList nodes = recordOf(f.bridge, false, name).value("graph").toMap().value("nodes").toList();
            // Index 1 is the script node, because nodeScript lists the start node first.
            return nodes.value(1).toMap().value("props").toMap().value("code").toString();
        };
        // The empty check comes first because last() may not be called on an empty list, and the
        // spy is cleared before the final wait.
        const auto statusSays = [&f](const char *text) {
            return !f.statuses().isEmpty() && f.statuses().last().contains(QLatin1String(text));
        };
        ScriptGraphEditorWidget *graph = f.editor.nodeScriptPanel()->editor();
        nodeScript("Flow", "a = 1\n");
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow"));
        // Selecting the node brings its properties to the page, where the button that opens its
        // code outside is found.
        graph->scene()->nodeItem(QStringLiteral("n1"))->setSelected(true);
        graph->propertyPage()->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
        // Starting another program takes time, so the test polls until the file has been opened;
        // saving earlier would have nothing to save to.
        QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);
        // A stale entry clicked meanwhile (a script no longer there) forgets no script.
        f.editor.loadScript(Kind::Script, QStringLiteral("NoSuch"));
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow"));

        QVERIFY(f.bridge.renameScript(QStringLiteral("Flow"), QStringLiteral("Flow2")));
        f.editor.renameIfShowing(Kind::Script, QStringLiteral("Flow"), QStringLiteral("Flow2"));
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow2"));
        outside.go(0);
        // The scene's node is polled, not the record: the save reaches the open graph first, and
        // commitPending() below then writes it into the project without waiting for the pause.
        QTRY_COMPARE_WITH_TIMEOUT(graph->scene()->nodeItem(QStringLiteral("n1"))->props().value("code").toString(),
                                  QStringLiteral("x = 'renamed'\n"), 20000);
        f.editor.nodeScriptPanel()->commitPending();
        QCOMPARE(storedCode("Flow2"), QStringLiteral("x = 'renamed'\n"));

        QVERIFY(f.bridge.deleteScript(QStringLiteral("Flow2")));
        f.editor.closeIfShowing(Kind::Script, QStringLiteral("Flow2"));
        // The new script has the name and the node ids of the deleted one, but not its code. The
        // outside editor is still open on the old node, so its next save must be turned away.
        nodeScript("Flow2", "b = 1\n");
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow2"));
        outside.go(1);
        QTRY_VERIFY_WITH_TIMEOUT(graph->statusLabel()->text().contains(QStringLiteral("no longer shown")), 20000);
        // A save wrongly taken into the graph might still be waiting there. Committing first makes
        // the check on the stored code catch that as well.
        f.editor.nodeScriptPanel()->commitPending();
        QCOMPARE(storedCode("Flow2"), QStringLiteral("b = 1\n"));

        // The same name in the project opened next.
        f.editor.clearEditor();
        // Together with clearEditor() this stands for the change of project. The record stays as
        // it was in the bridge, so name, ids and code are all the same and forgetting is what
        // parts the old outside editor from this script.
        f.editor.forgetNodeScripts();
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow2"));
        graph->scene()->clearSelection();
        // Emptied so that no earlier message can end the wait below; the refusal is expected as a
        // status of the editor this time.
        f.status.clear();
        outside.go(2);
        QTRY_VERIFY_WITH_TIMEOUT(statusSays("no longer shown"), 20000);
        QCOMPARE(storedCode("Flow2"), QStringLiteral("b = 1\n"));
    }

    void aNodeGraphEditIsCommittedIntoTheRecord()
    {
        Fixture f;
        f.bridge.upsertScript({{"name", "Flow"}, {"type", "startup"}, {"kind", "node"}, {"body", "keep"},
                               {"graph", newNodeScriptGraph().toVariantMap()}});
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow"));
        const quint64 saves = f.bridge.saveRequests();
        f.editor.nodeScriptPanel()->editor()->addNodeOfKind(QStringLiteral("log"));
        QSignalSpy commits(f.editor.nodeScriptPanel(), &NodeScriptPanel::commitRequested);
        // The panel has a pause of its own. Waiting for its signal, instead of flushing, shows
        // that an edit in the graph is committed without help.
        QVERIFY(commits.wait(30000));
        const QVariantMap record = recordOf(f.bridge, false, "Flow");
        // A new graph begins with one node, so the added "log" node makes two.
        QCOMPARE(record.value("graph").toMap().value("nodes").toList().size(), 2);
        // A graph commit changes the graph alone; the Python body stored beside it stays as it
        // was.
        QCOMPARE(record.value("body").toString(), QStringLiteral("keep"));
        QCOMPARE(f.bridge.saveRequests(), saves + 1);
        QVERIFY2(!f.statuses().contains(QStringLiteral("Saved node script \"Flow\".")), qPrintable(f.statuses().join('|')));
        // An external change while the panel holds its own edit leaves the panel alone.
        f.editor.nodeScriptPanel()->editor()->addNodeOfKind(QStringLiteral("end"));
        const QJsonObject held = f.editor.nodeScriptPanel()->graph();
        f.editor.reloadScript(Kind::Script, QStringLiteral("Flow"));
        QCOMPARE(f.editor.nodeScriptPanel()->graph(), held);
    }

    // The shown script comes back from the gateway, an import or an undo written the other way
    // (Python where a graph was, or a graph where Python was): the page shows it as it now is,
    // so that the next edit writes what is shown and no graph is written over the other
    // designer's Python, nor typing over a graph.
    void aReloadThatChangedTheScriptsFormShowsTheNewForm_data()
    {
        QTest::addColumn<bool>("wasNode");
        QTest::newRow("graph became Python") << true;
        QTest::newRow("Python became a graph") << false;
    }
    void aReloadThatChangedTheScriptsFormShowsTheNewForm()
    {
        QFETCH(bool, wasNode);
        Fixture f;
        // Both records have the same name, so the second upsert below changes the form of the
        // shown script instead of adding another.
        const QVariantMap node{{"name", "Flow"}, {"type", "startup"}, {"kind", "node"},
                               {"graph", newNodeScriptGraph().toVariantMap()}};
        const QVariantMap text{{"name", "Flow"}, {"type", "startup"}, {"kind", "script"}, {"body", "x = 2\n"}};
        f.bridge.upsertScript(wasNode ? node : text);
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow"));
        QCOMPARE(f.editor.showsNodeScript(), wasNode);
        f.bridge.upsertScript(wasNode ? text : node);
        f.editor.followReload();
        QCOMPARE(f.editor.showsNodeScript(), !wasNode);
        // The message names the form the script has now, not the one it had when it was opened.
        QCOMPARE(f.statuses().last(), wasNode ? QStringLiteral("Script \"Flow\" reloaded from the gateway.")
                                              : QStringLiteral("Node script \"Flow\" reloaded from the gateway."));
        if (wasNode) {
            QCOMPARE(f.editor.textEditor()->toPlainText(), QStringLiteral("x = 2\n"));
            QVERIFY(f.editor.textEditor()->isVisible());
            QVERIFY(!f.editor.nodeScriptPanel()->isVisible());
            f.editor.textEditor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(f.editor.textEditor(), QStringLiteral("# mine"));
            f.editor.flushPendingCommit();
        } else {
            QVERIFY(f.editor.nodeScriptPanel()->isVisible());
            QVERIFY(!f.editor.textEditor()->isVisible());
            f.editor.nodeScriptPanel()->editor()->addNodeOfKind(QStringLiteral("log"));
            // flushPendingCommit() serves both forms: here it writes the edit held by the graph
            // panel, above the one in the text.
            f.editor.flushPendingCommit();
        }
        const QVariantMap stored = recordOf(f.bridge, false, "Flow");
        // The edit must be stored in the form that came in. A commit that still went by the old
        // form would bring back the old kind, or leave the new body or graph without the edit.
        QCOMPARE(stored.value("kind").toString(), QString::fromLatin1(wasNode ? "script" : "node"));
        if (wasNode)
            QCOMPARE(stored.value("body").toString(), QStringLiteral("x = 2\n# mine"));
        else
            QCOMPARE(stored.value("graph").toMap().value("nodes").toList().size(), 2);
    }

    // A graph that comes back as Python takes the keys into its text only when they were in the
    // graph now hidden, as opening it would; keys typed in its trigger field stay there.
    void aReloadThatChangedTheScriptsFormLeavesTheFocusElsewhere_data()
    {
        QTest::addColumn<bool>("inGraph");
        QTest::newRow("focus in the graph") << true;
        QTest::newRow("focus in the trigger") << false;
    }
    void aReloadThatChangedTheScriptsFormLeavesTheFocusElsewhere()
    {
        QFETCH(bool, inGraph);
        Fixture f;
        // A timer script has an interval field, which gives the trigger panel something that can
        // hold the focus. Type and interval stay the same in the reload, so the form is the one
        // thing that changes.
        f.bridge.upsertScript({{"name", "Flow"}, {"type", "timer"}, {"intervalSeconds", 5}, {"kind", "node"},
                               {"graph", newNodeScriptGraph().toVariantMap()}});
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow"));
        QVERIFY(f.editor.showsNodeScript());
        f.editor.activateWindow();
        // Keyboard focus is given to widgets of the active window, so the test waits for that
        // before setting it.
        QVERIFY(QTest::qWaitForWindowActive(&f.editor, 30000));
        QWidget *interval = f.editor.triggerPanel()->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QWidget *start = inGraph ? static_cast<QWidget *>(f.editor.nodeScriptPanel()->editor()) : interval;
        start->setFocus(Qt::OtherFocusReason);
        // The graph editor may hand the focus on to a widget inside it, so a focused descendant
        // counts too.
        QTRY_VERIFY_WITH_TIMEOUT(start->hasFocus() || start->isAncestorOf(QApplication::focusWidget()), 30000);
        f.bridge.upsertScript({{"name", "Flow"}, {"type", "timer"}, {"intervalSeconds", 5}, {"kind", "script"},
                               {"body", "x = 2\n"}});
        f.editor.followReload();
        QVERIFY(!f.editor.showsNodeScript());
        // With the focus in the hidden graph it moves to the text that takes its place; in the
        // interval field it must not move at all.
        QCOMPARE(QApplication::focusWidget(), inGraph ? static_cast<QWidget *>(f.editor.textEditor()) : interval);
    }

    // Typing held when the script comes back as a graph: the graph is shown, the text stays in the
    // project unsaved, and the status line says where it went rather than that it is still shown.
    void typingHeldWhenTheScriptBecameAGraphIsToldWhereItWent_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("said");
        QTest::newRow("gateway") << int(ScriptEditorWidget::ReloadCause::Gateway)
                                 << "Script \"Pump\" was reloaded from the gateway as a node script while you typed. "
                                    "Your text is kept, not saved yet, in its Python body, which is no longer shown "
                                    "and which the gateway does not run.";
        QTest::newRow("undo") << int(ScriptEditorWidget::ReloadCause::Undo)
                              << "Script \"Pump\" was replaced by the undo with a node script while you typed. Your "
                                 "text is kept, not saved yet, in its Python body, which is no longer shown and which "
                                 "the gateway does not run.";
    }
    void typingHeldWhenTheScriptBecameAGraphIsToldWhereItWent()
    {
        QFETCH(int, cause);
        QFETCH(QString, said);
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        f.editor.textEditor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.editor.textEditor(), QStringLiteral("# mine"));
        QVERIFY(f.editor.commitTimer()->isActive());
        // Taken before the outside change, so neither the upsert nor followReload() may ask for a
        // save.
        const quint64 saves = f.bridge.saveRequests();
        f.bridge.upsertScript({{"name", "Pump"}, {"type", "startup"}, {"kind", "node"}, {"body", "x = 1\n"},
                               {"graph", newNodeScriptGraph().toVariantMap()}});
        f.editor.followReload(ScriptEditorWidget::ReloadCause(cause));
        QVERIFY(f.editor.showsNodeScript());
        QVERIFY(!f.editor.commitTimer()->isActive());
        QCOMPARE(f.statuses().last(), said);
        // The incoming record brought "x = 1\n" as its body. The held typing replaces it even
        // though the graph is what the page shows now.
        QCOMPARE(recordOf(f.bridge, false, "Pump").value("body").toString(), QStringLiteral("x = 1\n# mine"));
        QCOMPARE(f.bridge.saveRequests(), saves);
    }

    // A stored graph the scene tidies on load is no outside change when it comes back untouched
    // (the project reloaded, a trigger saved): the page, its selection and the status line stay.
    void anUntouchedGraphTheSceneTidiedIsNotReloaded_data()
    {
        const auto node = [](const char *id, const char *type) {
            // Position 0, 0 for any node, so two of them lie on top of each other.
            return QVariantMap{{"id", id}, {"type", type}, {"x", 0}, {"y", 0}, {"props", QVariantMap()}};
        };
        QTest::addColumn<QVariantMap>("graph");
        QTest::newRow("stacked nodes") << QVariantMap{{"nodes", QVariantList{node("s", "start"), node("e", "end")}},
                                                      {"edges", QVariantList()}};
        // Even without stored nodes the scene has something in it after loading, as the check
        // before the selection requires.
        QTest::newRow("empty") << QVariantMap();
        QTest::newRow("dangling link")
            << QVariantMap{{"nodes", QVariantList{node("s", "start")}},
                           {"edges", QVariantList{QVariantMap{{"id", "l"}, {"fromNode", "s"}, {"fromPort", "out"},
                                                              {"toNode", "gone"}, {"toPort", "in"}}}}};
    }
    void anUntouchedGraphTheSceneTidiedIsNotReloaded()
    {
        QFETCH(QVariantMap, graph);
        Fixture f;
        f.bridge.upsertScript({{"name", "Flow"}, {"type", "startup"}, {"kind", "node"}, {"graph", graph}});
        f.editor.loadScript(Kind::Script, QStringLiteral("Flow"));
        ScriptGraphScene *scene = f.editor.nodeScriptPanel()->editor()->scene();
        QVERIFY(!scene->nodeItems().isEmpty());
        scene->nodeItems().first()->setSelected(true);
        // Taken from the panel after loading, so it is the tidied graph, which may differ from the
        // stored one. Comparing those two directly would look like an outside change.
        const QJsonObject shown = f.editor.nodeScriptPanel()->graph();
        const qsizetype statuses = f.status.size();
        // Both ways in are tried, the reload of one script and that of the project. A rebuilt
        // scene would lose the selection made above, even if the graph came out equal.
        f.editor.reloadScript(Kind::Script, QStringLiteral("Flow"));
        f.editor.followReload();
        QCOMPARE(f.status.size(), statuses);
        QCOMPARE(f.editor.nodeScriptPanel()->graph(), shown);
        QCOMPARE(scene->selectedItems().size(), 1);

        // A change from outside still comes in.
        QVariantMap record = recordOf(f.bridge, false, "Flow");
        // A graph that differs from the stored one must still replace the page, so leaving an
        // untouched graph alone may not turn into ignoring reloads.
        record.insert("graph", newNodeScriptGraph().toVariantMap());
        f.bridge.upsertScript(record);
        f.editor.reloadScript(Kind::Script, QStringLiteral("Flow"));
        QCOMPARE(f.statuses().last(), QStringLiteral("Script \"Flow\" reloaded after an external change."));
        QCOMPARE(f.editor.nodeScriptPanel()->graph(), QJsonObject::fromVariantMap(record.value("graph").toMap()));
    }

    // Two projects may hold a project script of the same name and text: a suggestion asked for
    // in one is dropped once the other's is shown, and lands when asked for there.
    void anAssistSuggestionStaysInItsProject()
    {
        // Declared before the fixture, so it outlives the editor whose assist requests it holds
        // back until suggest() is called.
        scriptingtest::HeldAssist api;
        Fixture f;
        const QString noGateway = QStringLiteral("http://127.0.0.1:1");
        f.bridge.configureGateway(noGateway, QString(), QStringLiteral("North"));
        f.editor.loadScript(Kind::ProjectScript, QStringLiteral("util"));
        QPlainTextEdit *text = f.editor.textEditor();
        const QString body = text->toPlainText();
        QVERIFY(!body.isEmpty());
        ondira::AssistController *assist = api.controllerOf(text);
        QVERIFY(assist);

        assist->run(ondira::AssistAction::Fix);
        // The request is now open and unanswered, which lets the project change before the
        // suggestion arrives.
        QVERIFY(api.answer);
        // Only the project name changes between the two calls. Kind, script name and text are the
        // same on both sides, so none of them can tell that the suggestion belongs elsewhere.
        f.bridge.configureGateway(noGateway, QString(), QStringLiteral("South"));
        f.editor.loadScript(Kind::ProjectScript, QStringLiteral("util"));
        QCOMPARE(text->toPlainText(), body);
        // The late answer belongs to North while South's script is shown: the text must stay, and
        // one notice says that the suggestion was dropped.
        api.suggest(QStringLiteral("def f():\n    return 1\n"));
        QCOMPARE(text->toPlainText(), body);
        QCOMPARE(api.notices, QStringList{scriptingtest::HeldAssist::droppedNotice()});

        assist->run(ondira::AssistAction::Fix);
        api.suggest(QStringLiteral("def f():\n    return 1\n"));
        QCOMPARE(text->toPlainText(), QStringLiteral("def f():\n    return 1\n"));
        // Still the one notice from before: a suggestion asked for and answered in the same
        // project is applied without another.
        QCOMPARE(api.notices.size(), 1);
    }

    void aTriggerEditOnAStartupScriptWritesNothing()
    {
        Fixture f;
        f.editor.loadScript(Kind::Script, QStringLiteral("Pump"));
        QVERIFY(!f.editor.triggerPanel()->hasTrigger());
        const quint64 saves = f.bridge.saveRequests();
        // The signal is sent by hand because a startup script has no trigger to edit. The editor
        // must check that for itself and not write a trigger into the record.
        emit f.editor.triggerPanel()->edited();
        QCOMPARE(f.bridge.saveRequests(), saves);
    }
};

TESSAN_TEST(TestScriptEditor)

} // namespace scripteditor
#include "TestScriptEditor.moc"

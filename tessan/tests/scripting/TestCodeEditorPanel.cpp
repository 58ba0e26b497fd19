/*
 * Drives the code field as a user would: wraps a plain text edit, types into it, opens its
 * full-size window or an external editor, and checks what comes back into the field. The external
 * editor is a separate program, so those tests first wait until it reports the file it was started
 * on, then let its saves go one at a time and wait for the field's text to follow. The editor
 * path, the stored window sizes and the completion sources are shared beyond one test, so a test
 * that depends on the path sets it before opening anything.
 */
#include "ScriptingTestSupport.h"
#include "TessanTestRegistry.h"

#include "editor/CodeEditorPanel.h"
#include "editor/ExternalEditor.h"
#include "editor/ExternalEditorSetupDialog.h"
#include "model/OffThread.h"
#include "scripting/CodeCompleter.h"
#include "scripting/CompletionSources.h"
#include "scripting/PythonHighlighter.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

namespace codeeditorpanel {

using namespace ostrel::tessan;
using namespace ostrel::tessan::editor;

namespace {

// Finds the full-size window by scanning the application's top-level widgets, since the expand
// button hands nothing back. Only a visible one counts: a closed dialog can stay in that list
// until it is deleted, so null here means "closed", not "destroyed". The tests poll for that null
// after accept() or reject().
editor::CodeEditorDialog *openCodeDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<editor::CodeEditorDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Reads the window size saved for one language through a settings object made for this call, which
// the unique_ptr frees. A key that was never written gives an empty array, so isEmpty() tells
// whether a window has stored its size.
QByteArray storedGeometry(CodeLanguage language)
{
    const std::unique_ptr<QSettings> store(settingsStore());
    return store->value(expandGeometryKey(language)).toByteArray();
}

} // namespace

class TestCodeEditorPanel : public QObject
{
    Q_OBJECT
private slots:
    void panelOffersWhatTheLanguageSupports_data()
    {
        // The language travels as an int, which the test's table can hold without registering the
        // enum as a metatype; the test casts it back.
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("external");
        QTest::addColumn<bool>("python");
        QTest::newRow("python") << int(CodeLanguage::Python) << "Script" << true << true;
        QTest::newRow("expression") << int(CodeLanguage::Expression) << "Expression" << false << false;
        QTest::newRow("sql") << int(CodeLanguage::Sql) << "SQL" << true << false;
        // The only row with an empty hint: it covers the panel built without a hint label.
        QTest::newRow("json, no hint") << int(CodeLanguage::Json) << QString() << false << false;
    }
    void panelOffersWhatTheLanguageSupports()
    {
        QFETCH(int, language);
        QFETCH(QString, hint);
        QFETCH(bool, external);
        QFETCH(bool, python);
        QWidget host;
        // Made without a parent: wrapCodeEditor puts it under the panel, and the panel goes with
        // the host, so nothing here deletes it.
        auto *field = new QPlainTextEdit;
        QWidget *panel = wrapCodeEditor(field, CodeLanguage(language), hint, &host);
        QVERIFY(panel);
        QCOMPARE(field->parentWidget(), panel);
        // Compared with the expected flag, not just verified, so a button that shows up for a
        // language without external editing fails as well.
        QCOMPARE(panel->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor")) != nullptr, external);
        QVERIFY(panel->findChild<QToolButton *>(QStringLiteral("codeFieldExpand")));
        auto *label = panel->findChild<QLabel *>(QStringLiteral("codeFieldHint"));
        QCOMPARE(label != nullptr, !hint.isEmpty());
        if (label)
            QCOMPARE(label->text(), hint);
        // The highlighter hangs on the document and the completer on the field, so each is looked
        // up under its own parent. Both are expected for Python alone.
        QCOMPARE(field->document()->findChild<PythonHighlighter *>() != nullptr, python);
        QCOMPARE(field->findChild<CodeCompleter *>() != nullptr, python);
        QCOMPARE(field->tabStopDistance() > 0, true);
        // A null field gives a null panel back instead of a crash or an empty frame.
        QVERIFY(!wrapCodeEditor(nullptr, CodeLanguage(language), hint, &host));
    }

    void namesAndKeys()
    {
        // A run of characters that cannot stay becomes one underscore and none is left at the end:
        // " (" and ", " give one each, while the closing ")" gives nothing.
        QCOMPARE(externalFileStem(QStringLiteral("Handler (Python, strict mode)")),
                 QStringLiteral("Handler_Python_strict_mode"));
        QCOMPARE(externalFileStem(QStringLiteral("Transform expression")), QStringLiteral("Transform_expression"));
        // With no usable character left, as with an empty title, the stem falls back to a fixed
        // name, so the file name never has a hole in it.
        QCOMPARE(externalFileStem(QStringLiteral("!?(..)")), QStringLiteral("ostrel_script"));
        QCOMPARE(externalFileStem(QString()), QStringLiteral("ostrel_script"));
        // Letters outside ASCII are kept, the slash becomes an underscore and the outer spaces go.
        QCOMPARE(externalFileStem(QStringLiteral("  Größe/Wert  ")), QStringLiteral("Größe_Wert"));
        // Stems are cut at 48 characters: 60 go in, 48 come out.
        QCOMPARE(externalFileStem(QString(60, QLatin1Char('a'))).size(), 48);
        QCOMPARE(codeFileExtension(CodeLanguage::Python), QStringLiteral("py"));
        QCOMPARE(codeFileExtension(CodeLanguage::Expression), QStringLiteral("txt"));
        // A value outside the tested languages falls back to the plain text extension.
        QCOMPARE(codeFileExtension(CodeLanguage(9)), QStringLiteral("txt"));
        // The key ends in the enum's number, 0 for Python and 2 for SQL. Reordering the enum would
        // make a language pick up the size stored for another.
        QCOMPARE(expandGeometryKey(CodeLanguage::Python), QStringLiteral("scriptEditor/expandGeometry/0"));
        QCOMPARE(expandGeometryKey(CodeLanguage::Sql), QStringLiteral("scriptEditor/expandGeometry/2"));
        // The article follows the first letter in either case, as "Int" and "ISO" show. An empty
        // noun still gets "a " with its trailing space.
        const QList<std::pair<QString, QString>> articles{{"expression", "an expression"}, {"Int", "an Int"},
                                                          {"ISO", "an ISO"},           {"tag", "a tag"},
                                                          {"script", "a script"},      {"", "a "}};
        for (const auto &[noun, worded] : articles)
            QCOMPARE(withIndefiniteArticle(noun), worded);
    }

    // The window edits a copy: the field changes only on OK; its size is kept either way.
    void fullSizeWindowEditsACopy()
    {
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("a = 1"));
        QWidget *panel = wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Transform script"), &host);
        host.show();
        // The cursor starts at the beginning of the text; without this move the typed 2 would give
        // "2a = 1" instead of "a = 12".
        field->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, QStringLiteral("2"));
        // Taken after the typing, so there is a history to lose: the unchanged accept further down
        // must leave this count as it is.
        const int undoSteps = field->document()->availableUndoSteps();

        // The click returns while the window is still open, so the test can go on to find the
        // window and work in it.
        panel->findChild<QToolButton *>(QStringLiteral("codeFieldExpand"))->click();
        editor::CodeEditorDialog *dialog = openCodeDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Transform script"));
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("codeEditorTitle")));
        QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("codeEditorExternal")));
        // The preferred size, as far as the screen has room for it.
        QCOMPARE(dialog->size(), QSize(900, 640).boundedTo(ostrel::tessan::ui::roomOnScreen(dialog)));
        QCOMPARE(dialog->text(), QStringLiteral("a = 12"));
        // A size unlike the preferred 900 by 640, so that the second opening can only get 700 by
        // 500 from the stored geometry.
        dialog->resize(700, 500);
        dialog->editor()->setPlainText(QStringLiteral("thrown away"));
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!openCodeDialog(), 30000);
        // The edit made in the window is dropped on reject, yet the size is stored all the same,
        // as the next check shows.
        QCOMPARE(field->toPlainText(), QStringLiteral("a = 12"));
        QVERIFY(!storedGeometry(CodeLanguage::Python).isEmpty());

        panel->findChild<QToolButton *>(QStringLiteral("codeFieldExpand"))->click();
        dialog = openCodeDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->size(), QSize(700, 500));
        dialog->accept(); // unchanged: the field keeps its undo history
        QTRY_VERIFY_WITH_TIMEOUT(!openCodeDialog(), 30000);
        QCOMPARE(field->document()->availableUndoSteps(), undoSteps);

        panel->findChild<QToolButton *>(QStringLiteral("codeFieldExpand"))->click();
        dialog = openCodeDialog();
        // Replaces the whole text, so the accept below has a real change to carry into the field.
        // It must arrive there as a single undo step, which the one undo() then takes back.
        dialog->editor()->setPlainText(QStringLiteral("b = 2"));
        dialog->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!openCodeDialog(), 30000);
        QCOMPARE(field->toPlainText(), QStringLiteral("b = 2"));
        field->undo(); // one step back to the text before the window
        QCOMPARE(field->toPlainText(), QStringLiteral("a = 12"));
    }

    // What the field holds goes out whole, no-break spaces and line separators included: to the
    // full-size window and to the external editor's file.
    void theFieldsTextGoesOutWhole()
    {
        // QPlainTextEdit::toPlainText() turns a no-break space into a plain space and U+2028 into
        // a newline. Code that used it to send the text out would change both string literals, and
        // the comparisons below would fail.
        const QString code = QStringLiteral("unit = '\u00a0kW'\nsep = '\u2028'\n");
        // The save is never let go: the editor is only needed to report its file, which therefore
        // still holds exactly what the field wrote out.
        const scriptingtest::RenameSavingEditor editorProgram({"unused\n"});
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(code);
        QWidget *panel = wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Transform script"), &host);
        host.show();
        panel->findChild<QToolButton *>(QStringLiteral("codeFieldExpand"))->click();
        editor::CodeEditorDialog *dialog = openCodeDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(), code);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!openCodeDialog(), 30000);

        QVERIFY(openInExternalEditor(field, CodeLanguage::Python, QStringLiteral("Transform script"), &host));
        // The editor runs as its own process, so its report comes some time after the call that
        // started it has returned.
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        QCOMPARE(scriptingtest::fileText(editorProgram.openedFiles().first()), code);
    }

    // Shift+Return ends the line in every code field and its full-size window: the line separator
    // Qt types there would be kept in SQL, JSON or an expression, none of which reads it as one.
    void shiftReturnEndsTheLineInEveryLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("SQL") << int(CodeLanguage::Sql);
        QTest::newRow("JSON") << int(CodeLanguage::Json);
        QTest::newRow("expression") << int(CodeLanguage::Expression);
        QTest::newRow("Python") << int(CodeLanguage::Python);
    }

    // Types through real key events in both places, since the field and the window each have their
    // own text edit and must both treat the key alike.
    void shiftReturnEndsTheLineInEveryLanguage()
    {
        QFETCH(int, language);
        QWidget host;
        auto *field = new QPlainTextEdit;
        wrapCodeEditor(field, CodeLanguage(language), QStringLiteral("Field"), &host);
        host.show();
        QTest::keyClicks(field, QStringLiteral("a"));
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("b"));
        // Read with wholePlainText because toPlainText() would turn a line separator into "\n"
        // too, and the test would pass with the wrong character in the text.
        QCOMPARE(ui::wholePlainText(field), QStringLiteral("a\nb"));

        // Built directly and never shown: QTest delivers the keys straight to the widget, so
        // neither a visible window nor focus is needed.
        editor::CodeEditorDialog dialog(QString(), CodeLanguage(language), QStringLiteral("Field"));
        auto *text = dialog.findChild<QPlainTextEdit *>(QStringLiteral("codeEditorText"));
        QVERIFY(text);
        QTest::keyClicks(text, QStringLiteral("c"));
        QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(text, QStringLiteral("d"));
        QCOMPARE(ui::wholePlainText(text), QStringLiteral("c\nd"));
    }

    void emptyTitleWindow()
    {
        // An empty title leaves out the heading label but not the window title, which falls back
        // to "Edit". JSON has no external editing, so that button is absent as well.
        editor::CodeEditorDialog dialog(QStringLiteral("{}"), CodeLanguage::Json, QString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit"));
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("codeEditorTitle")));
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("codeEditorExternal")));
    }

    void completerAsksForTagPathsFromTwoCharacters()
    {
        QObject owner;
        QStringList asked;
        // The provider answers inside the call, so the list of asked prefixes and the suggestion
        // are both settled once the key has been handled.
        completion::Sources::instance().setTagPathProvider(
            &owner, [&asked](const QString &prefix, completion::TagPathDelivery deliver) {
                asked << prefix;
                deliver({QStringLiteral("[DEFAULT]Tanks/Level")});
            });
        completion::Sources::instance().setApiEntries(
            {{QStringLiteral("ostrel.read_tag"), QStringLiteral("function"), QStringLiteral("read_tag(path)"), {}}});
        QWidget host;
        auto *field = new QPlainTextEdit;
        wrapCodeEditor(field, CodeLanguage::Python, QString(), &host);
        host.show();
        host.activateWindow();
        field->setFocus();
        // The popup belongs to a field with focus in an active window, so the typing waits until
        // the window system has activated the host.
        QVERIFY(QTest::qWaitForWindowActive(&host, 30000));
        QTest::keyClicks(field, QStringLiteral("ostrel.read_tag(\"["));
        // The prefix inside the quotes is only "[" so far, one character, and the provider is not
        // asked. The next key makes it "[D", which is sent with its bracket.
        QVERIFY(asked.isEmpty());
        QTest::keyClicks(field, QStringLiteral("D"));
        // Comparing the whole list also shows that the second character caused exactly one
        // request.
        QCOMPARE(asked, QStringList{"[D"});
        auto *completer = field->findChild<CodeCompleter *>();
        QTRY_VERIFY_WITH_TIMEOUT(completer->completer()->popup()->isVisible(), 30000);
        // Sent to the popup, which takes the keys while it is open. The chosen path replaces the
        // typed "[D" rather than following it, and no closing quote is added.
        QTest::keyClick(completer->completer()->popup(), Qt::Key_Tab);
        QCOMPARE(field->toPlainText(), QStringLiteral("ostrel.read_tag(\"[DEFAULT]Tanks/Level"));
    }

    // With no editor chosen, the choice is asked without waiting; once chosen, the field opens in it.
    void externalEditorAskedForFirst()
    {
        const scriptingtest::RenameSavingEditor editorProgram({"typed there\n"});
        QVERIFY(editorProgram.isValid());
        QTemporaryDir bin;
        const QByteArray oldPath = qgetenv("PATH");
        // The variable belongs to the whole process, and a failed QVERIFY returns from the slot at
        // once, so only a guard puts it back on every way out.
        const auto restore = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });
        // PATH now names an empty folder, so no editor installed on the machine can be found
        // through it and used in place of asking.
        qputenv("PATH", bin.path().toLocal8Bit());
        setExternalEditorPath(QString());
        QWidget host;
        host.show();
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host);
        // False means that nothing was opened yet, not that the request is lost: accepting the
        // dialog below opens this same field without a second call.
        QVERIFY(!openInExternalEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host));
        auto *setup = host.findChild<ExternalEditorSetupDialog *>();
        QVERIFY(setup && setup->isVisible());
        QVERIFY(editorProgram.openedFiles().isEmpty());
        setup->findChild<QLineEdit *>(QStringLiteral("editorPath"))->setText(editorProgram.program());
        setup->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        QCOMPARE(scriptingtest::fileText(editorProgram.openedFiles().first()), QStringLiteral("original"));
    }

    // An editor that cannot be started is said so, with the way to choose another.
    void anEditorThatDoesNotStartIsSaidSo()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString program = bin.filePath(QStringLiteral("not-runnable"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The file exists and can be read but has no execute permission, so the failure comes from
        // starting it, not from a missing path.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        setExternalEditorPath(program);
        QWidget host;
        host.show();
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host);
        // Returns false at once. The message box hangs on the host and does not block, which is
        // why it can be looked up next and its button clicked from here.
        QVERIFY(!openInExternalEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host));
        auto *box = host.findChild<QMessageBox *>(QStringLiteral("codeFieldExternalEditorFailed"));
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 30000);
        QCOMPARE(box->text(), QStringLiteral("\"Daily totals\" could not be opened: the external editor \"%1\" did "
                                             "not start. Choose another editor, or check that this one can be run.")
                                  .arg(program));
        box->findChild<QPushButton *>(QStringLiteral("codeFieldChooseEditor"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(host.findChild<ExternalEditorSetupDialog *>() &&
                                     host.findChild<ExternalEditorSetupDialog *>()->isVisible(),
                                 30000);
        QCOMPARE(field->toPlainText(), QStringLiteral("original"));
        setExternalEditorPath(QString());
    }

    // The external editor gets a private file made new; each save by renaming comes back
    // into the field; a second session ends the first, so the older window cannot write.
    void externalEditorRoundTrip()
    {
        const scriptingtest::RenameSavingEditor editorProgram({"first save\n", "second save\n"});
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host);
        QVERIFY(openInExternalEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        const QString path = editorProgram.openedFiles().first();
        const QString name = QFileInfo(path).fileName();
        // The name is made of a fixed prefix, the cleaned title, a further part and the language's
        // extension: "Daily totals" in SQL gives "ostrel_Daily_totals_" up front and ".sql" at the
        // end.
        QVERIFY2(name.startsWith(QStringLiteral("ostrel_Daily_totals_")) && name.endsWith(QStringLiteral(".sql")),
                 qPrintable(name));
        QCOMPARE(scriptingtest::fileText(path), QStringLiteral("original"));
        QVERIFY(scriptingtest::ownerOnly(path));
        // The folder has to be closed to others too, and must not be the shared temporary folder
        // itself: an editor that saves by renaming makes new files beside this one.
        QVERIFY(scriptingtest::ownerOnly(QFileInfo(path).absolutePath()));
        QVERIFY(QFileInfo(path).absolutePath() != QDir::tempPath());

        editorProgram.go(0);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("first save\n"), 20000);
        // The second save is the harder one. QFileSystemWatcher stops following a path whose file
        // was replaced by a rename, so this text arrives only if the session took up the new file
        // after the first save.
        editorProgram.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("second save\n"), 20000);

        // A new session: the first file goes, and writing it again reaches nobody.
        const scriptingtest::RenameSavingEditor second({"newer\n"});
        setExternalEditorPath(second.program());
        QVERIFY(openInExternalEditor(field, CodeLanguage::Sql, QStringLiteral("Daily totals"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(second.openedFiles().size(), 1, 20000);
        const QString secondPath = second.openedFiles().first();
        QVERIFY(secondPath != path);
        // Checked without waiting for anything further: by the time the second editor has reported
        // its file, the first session's file is gone.
        QVERIFY(!QFile::exists(path));
        // Records the text at each change, because the final text alone would not show a stale one
        // that was taken and then overwritten by the newer save.
        QStringList seen;
        connect(field, &QPlainTextEdit::textChanged, this, [&seen, field] { seen << field->toPlainText(); });
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale window\n");
        stale.close();
        // Let go only after the stale file has been written, so a session still following the old
        // path would have had a change to take before the newer text arrives.
        second.go(0);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("newer\n"), 20000);
        QVERIFY(!seen.contains(QStringLiteral("stale window\n")));
        // The ended session no longer looks after this path, and the file now there was made by
        // the test, so the test removes it.
        QFile::remove(path);

        // The file goes with its field.
        delete field;
        // No wait here: the file is removed while the field is being destroyed, not by a later
        // event.
        QVERIFY(!QFile::exists(secondPath));
    }

    // The file deleted under the editor: the editor's next save makes it again and still comes back.
    void aDeletedFileStillBringsTheNextSaveBack()
    {
        const scriptingtest::RenameSavingEditor editorProgram({"after the delete\n"});
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host);
        QVERIFY(openInExternalEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        const QString path = editorProgram.openedFiles().first();
        auto *watcher = field->findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        QVERIFY(QFile::remove(path));
        // The watcher drops a deleted file by itself, so this alone shows only that the deletion
        // was noticed. The wait after it shows that the session has reacted.
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->files().contains(path), 20000);
        // The deletion is taken once its folder is followed: a save before would be another case.
        QTRY_VERIFY_WITH_TIMEOUT(watcher->directories().contains(QFileInfo(path).absolutePath()), 20000);
        editorProgram.go(0);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("after the delete\n"), 20000);
    }

    // The editor saves by rename right after the worker found the file gone, before what it found is
    // used: that save still comes back.
    void aFileMadeAgainBeforeItsDeletionIsUsedComesBack()
    {
        // Has no saves of its own: the file is made again by the helper below, at a moment a
        // separate process could not hit reliably.
        const scriptingtest::RenameSavingEditor editorProgram;
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host);
        QVERIFY(openInExternalEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        const QString path = editorProgram.openedFiles().first();
        auto *watcher = field->findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        // Set up after the session and before the deletion. Handlers of a signal run in the order
        // they were connected, so the helper's comes after the session's own, and it has to be in
        // place when the notice arrives.
        const scriptingtest::RemadeBeforeItsReadIsUsed remade(watcher, path, "made again\n");
        QVERIFY(QFile::remove(path));
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("made again\n"), 20000);
        // Confirms that the text came by the intended path: false if the file was not made again,
        // or if the reads did not end within their deadline.
        QVERIFY(remade.remade());
    }

    // A read that fails on the worker is not tried again at once (a lasting fault would read in a
    // loop); the file stays watched, and the editor's next save comes back.
    void aReadThatFailsIsNotTriedAgainAtOnce()
    {
        const scriptingtest::RenameSavingEditor editorProgram({"failed to read\n", "read\n"});
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host);
        QVERIFY(openInExternalEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        auto *watcher = field->findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        // Atomic because the fault hook counts on the worker thread while the test reads the count
        // here.
        std::atomic<int> reads = 0;
        ostrel::tessan::setOffThreadFaultForTests([&reads](const char *what) {
            // The hook is told what each piece of off-thread work is. Only the read-back of the
            // editor's file throws, and other work passes through untouched.
            if (std::string_view(what) == "reading back an external editor's file") {
                ++reads;
                throw std::bad_alloc();
            }
        });
        // The hook refers to the local counter, so it must be gone before the counter is, also
        // when a check fails and returns early. Declared later, the guard runs first.
        const auto noFault = qScopeGuard([] { ostrel::tessan::setOffThreadFaultForTests({}); });
        editorProgram.go(0);
        // At least one read, not exactly one, since a single save can bring more than one notice.
        QTRY_VERIFY_WITH_TIMEOUT(reads.load() > 0, 20000);
        // This is where a retry loop would show: each failed read would ask for another, reads
        // would stay pending and the wait would run out.
        QTRY_VERIFY_WITH_TIMEOUT(!scriptingtest::externalReadsPending(watcher->parent()), 20000);
        // Cleared before the second save is let go, so that its read is the first one allowed to
        // succeed.
        ostrel::tessan::setOffThreadFaultForTests({});
        editorProgram.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("read\n"), 20000);
    }

    // A save past the size bound is not taken, and a box over the field says so; the next save,
    // smaller again, comes back.
    void aSaveTooLargeIsRefusedAndSaid()
    {
        // Just past the bound: 2 characters in front, 8,388,608 of filling and a newline make
        // 8,388,611 bytes, 3 more than 8 MiB. All are ASCII, so characters and bytes count the
        // same.
        const QString huge = QStringLiteral("# %1\n").arg(QString(8 * 1024 * 1024, QLatin1Char('x')));
        const scriptingtest::RenameSavingEditor editorProgram({huge, "smaller\n"});
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host);
        QVERIFY(openInExternalEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        editorProgram.go(0);
        QMessageBox *box = nullptr;
        // The box is looked up again on each try and kept in the variable, as it appears only
        // after the worker has read the save and the result is back.
        QTRY_VERIFY_WITH_TIMEOUT((box = host.findChild<QMessageBox *>(QStringLiteral("codeFieldExternalSaveRefused"))),
                                 20000);
        QCOMPARE(box->text(), QStringLiteral("\"Handler\" was not taken from the external editor: the file is larger "
                                             "than 8 MiB."));
        QCOMPARE(field->toPlainText(), QStringLiteral("original"));
        // Refused again while the box is open (an editor saving often): the one box says the latest.
        const QString path = editorProgram.openedFiles().first();
        // Written beside the real file, so the rename stays within one file system and swaps the
        // whole file in at once; the watcher never sees a half-written one.
        const QString next = QFileInfo(path).absolutePath() + QStringLiteral("/.latin1");
        QFile latin1(next);
        QVERIFY(latin1.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        // The byte 0xb0 is a degree sign in Latin-1 but cannot begin a character in UTF-8. The
        // literal is split after it, or the C would be read as another hex digit. The result is 12
        // bytes.
        QCOMPARE(latin1.write("t = '20 \xb0""C'\n"), qint64(12));
        latin1.close();
        // The C function replaces an existing target, whereas QFile::rename() refuses to.
        QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(box->text(), QStringLiteral("\"Handler\" was not taken from the external editor: the "
                                                              "file is not UTF-8 text. Save it there as UTF-8."),
                                  20000);
        // The second refusal changed the text of the open box instead of stacking another one over
        // the field.
        QCOMPARE(host.findChildren<QMessageBox *>(QStringLiteral("codeFieldExternalSaveRefused")).size(), 1);
        QCOMPARE(field->toPlainText(), QStringLiteral("original"));
        box->close();
        editorProgram.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("smaller\n"), 20000);
    }

    // A save is read on a worker: the notice of the file's change is handled without the field
    // taking the new text yet; a pipe put in the file's place is never opened, and the editor's
    // next save over it still comes back.
    void savesAreReadOffTheGuiThread()
    {
        const scriptingtest::RenameSavingEditor editorProgram({"first save\n", "second save\n"});
        QVERIFY(editorProgram.isValid());
        setExternalEditorPath(editorProgram.program());
        QWidget host;
        auto *field = new QPlainTextEdit(QStringLiteral("original"));
        wrapCodeEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host);
        QVERIFY(openInExternalEditor(field, CodeLanguage::Python, QStringLiteral("Handler"), &host));
        QTRY_COMPARE_WITH_TIMEOUT(editorProgram.openedFiles().size(), 1, 20000);
        const QString path = editorProgram.openedFiles().first();
        auto *watcher = field->findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        // Right after the session's own handler of each notice, within it: the field's text.
        QStringList textWhenTold;
        // Connected after the session's own handler, so it runs right after it for the same
        // notice. The list is declared first because the callback writes to it for as long as the
        // helper lives.
        scriptingtest::PipeAfterNotice pipe(watcher, [&] { textWhenTold << field->toPlainText(); });
        editorProgram.go(0);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("first save\n"), 20000);
        // The first notice must find the old text: a read done inside the handler would already
        // have put "first save" there. value(0) gives an empty string if no notice was recorded,
        // so that fails the comparison too.
        QCOMPARE(textWhenTold.value(0), QStringLiteral("original"));

        // After the rename the session has to take up the new file first; if the path were not
        // watched yet, swapping in the pipe would bring no notice.
        QTRY_VERIFY_WITH_TIMEOUT(watcher->files().contains(path), 20000);
        QVERIFY(pipe.place(path, "from the pipe\n"));
        // The writer is let in only by a handled notice. A GUI thread stuck opening the pipe would
        // never finish handling it, and this would come back false at the deadline.
        QVERIFY(pipe.writerCame());
        editorProgram.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), QStringLiteral("second save\n"), 20000);
    }
};

TESSAN_TEST(TestCodeEditorPanel)

} // namespace codeeditorpanel
#include "TestCodeEditorPanel.moc"

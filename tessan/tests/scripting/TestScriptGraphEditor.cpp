// The node-graph editor widget, its dialog and the node-script panel offscreen: the
// toolbox, seeding, adding with undo, property edits merged into one step, wired
// fields, validation marks and binding notices, zoom, discard questions and the
// panel's commits.
#include "ScriptGraphTestSupport.h"
#include "ScriptingTestSupport.h"
#include "NestedLoopGuard.h"
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "editor/ExternalEditor.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphEditorDialog.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

namespace scriptgrapheditor {

using namespace scriptgraphtest;

namespace {

QStringList toolboxKeys(const ScriptGraphEditorWidget &editor)
{
    QStringList keys;
    for (int i = 0; i < editor.toolbox()->count(); ++i)
        keys << editor.toolbox()->item(i)->data(Qt::UserRole).toString();
    return keys;
}

int rowOf(const ScriptGraphEditorWidget &editor, const QString &key)
{
    return int(toolboxKeys(editor).indexOf(key));
}

QStringList nodeTypes(const QJsonObject &graph)
{
    QStringList types;
    for (const QJsonValue &n : graph.value(QStringLiteral("nodes")).toArray())
        types << n.toObject().value(QStringLiteral("type")).toString();
    return types;
}

void select(ScriptGraphEditorWidget &editor, const QString &id)
{
    editor.scene()->clearSelection();
    editor.scene()->nodeItem(id)->setSelected(true);
}

// Clicks the button with that text in the next modal box once it runs.
// The dialog's "Discard changes?" is up over it once reject() returns, asked without waiting:
// presses its button of that text. False when no such question is up.
bool answerDiscardQuestion(QWidget *over, const QString &buttonText)
{
    // One answered a moment ago may still be there, closed, until it is deleted.
    for (QMessageBox *box : over->findChildren<QMessageBox *>(QStringLiteral("discardChangesBox"))) {
        if (!box->isVisible())
            continue;
        for (QAbstractButton *button : box->buttons())
            if (button->text() == buttonText) {
                button->click();
                return true;
            }
    }
    return false;
}

QLineEdit *field(const ScriptGraphEditorWidget &editor, const char *key)
{
    return editor.propertyPage()->findChild<QLineEdit *>(QStringLiteral("scriptGraphProp_") + QLatin1String(key));
}

} // namespace

class TestScriptGraphEditor : public QObject
{
    Q_OBJECT

private slots:
    void toolboxAndSeedByMode_data()
    {
        QTest::addColumn<bool>("binding");
        QTest::addColumn<QStringList>("seeded");
        QTest::newRow("script") << false << QStringList{"start"};
        QTest::newRow("binding") << true << QStringList{"start", "return"};
    }

    void toolboxAndSeedByMode()
    {
        QFETCH(bool, binding);
        QFETCH(QStringList, seeded);
        ScriptGraphEditorWidget editor;
        editor.setBindingMode(binding);
        QSignalSpy changed(&editor, &ScriptGraphEditorWidget::graphChanged);
        editor.setGraph({});
        QCOMPARE(nodeTypes(editor.graph()), seeded);
        QCOMPARE(editor.baseline(), editor.graph());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!editor.undoStack()->canUndo());
        const QStringList keys = toolboxKeys(editor);
        for (const char *key : {"write-tag", "delay", "call"})
            QCOMPARE(keys.contains(QLatin1String(key)), !binding);
        QVERIFY(keys.contains(QStringLiteral("select")));
        QCOMPARE(editor.toolbox()->item(0)->text(), QStringLiteral("FLOW"));
        QCOMPARE(keys.count(QString()), 6);
    }

    void addUndoRedoAndHeadings()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph({});
        QSignalSpy changed(&editor, &ScriptGraphEditorWidget::graphChanged);
        editor.onToolboxDoubleClicked(0);
        QCOMPARE(changed.count(), 0);
        const QString start = editor.scene()->nodeItems().first()->nodeId();
        select(editor, start);
        const QPointF startAt = editor.scene()->nodeItem(start)->pos();
        editor.onToolboxDoubleClicked(rowOf(editor, QStringLiteral("log")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(editor.undoStack()->text(0), QStringLiteral("Add node"));
        ScriptGraphNodeItem *added = editor.scene()->nodeItems().last();
        QCOMPARE(added->pos(), startAt + QPointF(200, 0));
        editor.undoStack()->undo();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(nodeTypes(changed.last().first().toJsonObject()), QStringList{"start"});
        QVERIFY(editor.scene()->selectedItems().isEmpty());
        editor.undoStack()->redo();
        QCOMPARE(nodeTypes(editor.graph()), QStringList({"start", "log"}));
        // Return on the toolbox adds the kind there, as the double-click does.
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor, 30000));
        editor.toolbox()->setFocus();
        editor.toolbox()->setCurrentRow(rowOf(editor, QStringLiteral("log")));
        QTest::keyClick(editor.toolbox(), Qt::Key_Return);
        QCOMPARE(nodeTypes(editor.graph()), QStringList({"start", "log", "log"}));
    }

    void propertyKeystrokesAreOneStep()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0), node("if", "if", 300, 0)}));
        select(editor, "if");
        QLineEdit *condition = field(editor, "condition");
        QVERIFY(condition);
        QTest::keyClicks(condition, QStringLiteral("a>b"));
        QCOMPARE(editor.undoStack()->count(), 1);
        QCOMPARE(editor.undoStack()->text(0), QStringLiteral("Edit node"));
        editor.undoStack()->undo();
        const QJsonObject props = editor.graph()["nodes"].toArray().at(1).toObject()["props"].toObject();
        QCOMPARE(props.value(QStringLiteral("condition")).toString(), QString());
        QVERIFY(!field(editor, "condition"));
    }

    // A setting longer than a line edit holds by default (a generated expression, a long log
    // message) is shown whole, and an edit of it writes back all of it.
    void aLongSettingIsEditedWhole()
    {
        const QString expression = QStringLiteral("x + ").repeated(10000) + QStringLiteral("x");
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0),
                                   node("v", "expression", 300, 0,
                                        {{QStringLiteral("variable"), QStringLiteral("total")},
                                         {QStringLiteral("expression"), expression}})}));
        select(editor, "v");
        QLineEdit *edit = field(editor, "expression");
        QVERIFY(edit);
        QCOMPARE(edit->text(), expression);
        edit->setFocus();
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QStringLiteral("y"));
        const QJsonObject props = editor.graph()["nodes"].toArray().at(1).toObject()["props"].toObject();
        QCOMPARE(props.value(QStringLiteral("expression")).toString(), expression.chopped(1) + QStringLiteral("y"));
    }

    // A Script node's code keeps its no-break spaces and line separators when another of its
    // lines is typed into: a Python string holding one would otherwise change, or stop closing.
    void scriptCodeKeepsItsCharactersWhenTypedInto()
    {
        const QString code = QStringLiteral("unit = '\u00a0kW'\nsep = '\u2028'\n");
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0),
                                   node("p", "script", 300, 0, {{QStringLiteral("code"), code}})}));
        select(editor, "p");
        auto *field = editor.propertyPage()->findChild<QPlainTextEdit *>(QStringLiteral("scriptGraphProp_code"));
        QVERIFY(field);
        field->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, QStringLiteral("x = 1"));
        const QJsonObject props = editor.graph()["nodes"].toArray().at(1).toObject()["props"].toObject();
        QCOMPARE(props.value(QStringLiteral("code")).toString(), code + QStringLiteral("x = 1"));
    }

    // Shift+Return in a Script node's code, and in its full-size window, ends the line as Return
    // does: a line separator there would look like a break and not compile.
    void shiftReturnEndsTheScriptCodesLine()
    {
        ScriptGraphEditorWidget editor;
        editor.show();
        editor.setGraph(graphJson({node("s", "start", 0, 0),
                                   node("p", "script", 300, 0, {{QStringLiteral("code"), QStringLiteral("a = 1")}})}));
        select(editor, "p");
        auto *field = editor.propertyPage()->findChild<QPlainTextEdit *>(QStringLiteral("scriptGraphProp_code"));
        QVERIFY(field);
        const auto code = [&editor] {
            return editor.graph()["nodes"].toArray().at(1).toObject()["props"].toObject().value(QStringLiteral("code")).toString();
        };
        field->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("b = 2"));
        QCOMPARE(code(), QStringLiteral("a = 1\nb = 2"));

        editor.propertyPage()->findChild<QToolButton *>(QStringLiteral("codeFieldExpand"))->click();
        QPointer<QDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = editor.findChild<QDialog *>(QStringLiteral("codeEditorDialog"))), 30000);
        auto *full = dialog->findChild<QPlainTextEdit *>(QStringLiteral("codeEditorText"));
        QVERIFY(full);
        full->moveCursor(QTextCursor::End);
        QTest::keyClick(full, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(full, QStringLiteral("c = 3"));
        dialog->accept();
        QTRY_COMPARE_WITH_TIMEOUT(code(), QStringLiteral("a = 1\nb = 2\nc = 3"), 30000);
    }

    // Scrolling the column passes the cursor over a Log node's level: the box takes the wheel
    // only once it has the focus, or the pass would change the level (and save it) unseen.
    void theLevelTakesTheWheelOnlyWithFocus()
    {
        ScriptGraphEditorWidget editor;
        editor.resize(900, 600);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setGraph(graphJson({node("s", "start", 0, 0), node("l", "log", 300, 0, {{QStringLiteral("level"), QStringLiteral("info")}})}));
        select(editor, "l");
        auto *level = editor.propertyPage()->findChild<QComboBox *>(QStringLiteral("scriptGraphProp_level"));
        QVERIFY(level);
        const auto wheelDown = [level] {
            const QPointF centre = QRectF(level->rect()).center();
            QWheelEvent wheel(centre, level->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(level, &wheel);
        };
        const auto storedLevel = [&editor] {
            return editor.graph()["nodes"].toArray().at(1).toObject()["props"].toObject().value(QStringLiteral("level")).toString();
        };
        wheelDown();
        QCOMPARE(level->currentText(), QStringLiteral("info"));
        QCOMPARE(storedLevel(), QStringLiteral("info"));
        QCOMPARE(editor.undoStack()->count(), 0);
        QVERIFY(!level->hasFocus());
        level->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(level->hasFocus(), 30000);
        wheelDown();
        QCOMPARE(storedLevel(), QStringLiteral("warning"));
        QCOMPARE(editor.undoStack()->count(), 1);
    }

    void wiredValueFieldIsReadOnly()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0), node("w", "write-tag", 300, 0), node("c", "constant", 0, 200)},
                                  {link("l", "c", "out", "w", "value")}));
        select(editor, "w");
        QCOMPARE(field(editor, "value")->text(), QStringLiteral("(wired)"));
        QVERIFY(!field(editor, "value")->isEnabled());
        QVERIFY(field(editor, "path")->isEnabled());
    }

    // A finding quotes what was typed; markup in it is shown as the characters, on the card and in the form.
    void findingsShowTypedMarkupAsText()
    {
        ScriptGraphEditorWidget editor;
        const QString typed = QStringLiteral("<b>v</b>");
        editor.setGraph(graphJson({node("s", "start", 0, 0), node("r", "read-tag", 300, 0, {{"path", "[default]Line/Speed"}, {"variable", typed}})}));
        const QString tip = ostrel::tessan::test::shownText(editor.scene()->nodeItem(QStringLiteral("r"))->toolTip());
        QVERIFY2(tip.contains(typed), qPrintable(tip));
        select(editor, "r");
        QVERIFY2(ostrel::tessan::test::shownText(editor.issueLabel()).contains(typed), qPrintable(editor.issueLabel()->text()));
    }

    // Deleting the node whose form is shown: the change is told with no finding of the node left in
    // the form (the node is gone before the scene tells of the new selection).
    void deletingTheShownNodeLeavesNoFindingOfIt()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0), node("r", "read-tag", 300, 0, {{"variable", "1x"}})}));
        select(editor, "r");
        QVERIFY(!editor.issueLabel()->text().isEmpty());
        QStringList told;
        connect(&editor, &ScriptGraphEditorWidget::graphChanged, &editor, [&] {
            told << (editor.issueLabel() ? editor.issueLabel()->text() : QString());
        });
        editor.scene()->deleteSelection();
        QCOMPARE(told, QStringList{QString()});
        QCOMPARE(nodeTypes(editor.graph()), QStringList{"start"});
    }

    // As in the pipeline editor, several selected items show no node's form, not one of them.
    void severalSelectedShowNoNodesForm_data()
    {
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<bool>("all");
        QTest::newRow("select all") << QStringList() << true;
        QTest::newRow("two nodes") << QStringList{"if", "l"} << false;
        QTest::newRow("a node and a link") << QStringList{"if", "link"} << false;
    }
    void severalSelectedShowNoNodesForm()
    {
        QFETCH(QStringList, picked);
        QFETCH(bool, all);
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0), node("if", "if", 300, 0), node("l", "log", 600, 0)},
                                  {link("e", "s", "out", "if", "in")}));
        const auto title = [&editor] {
            return editor.propertyPage()->findChild<QLabel *>(QStringLiteral("scriptGraphPropertyTitle"));
        };
        select(editor, "if");
        QVERIFY(title());
        if (all) {
            editor.scene()->selectAllNodes();
        } else {
            for (QGraphicsItem *item : editor.scene()->items()) {
                const bool isLink = item->type() == ScriptGraphEdgeItem::Type;
                const auto *node = item->type() == ScriptGraphNodeItem::Type ? static_cast<ScriptGraphNodeItem *>(item) : nullptr;
                if ((isLink && picked.contains("link")) || (node && picked.contains(node->nodeId())))
                    item->setSelected(true);
            }
        }
        QVERIFY(editor.scene()->selectedItems().size() > 1);
        QVERIFY(!title());
        QVERIFY(!field(editor, "condition"));
        QVERIFY(!field(editor, "message"));
        // Back to one: its form again.
        select(editor, "l");
        QCOMPARE(title()->text(), QStringLiteral("Log"));
    }

    void freshNodesShowIncompleteOnlyOnceTouched()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph({});
        editor.onToolboxDoubleClicked(rowOf(editor, QStringLiteral("call")));
        ScriptGraphNodeItem *call = editor.scene()->nodeItems().last();
        QVERIFY(call->issues().isEmpty());
        const QString id = call->nodeId();
        // Loaded again, the same node counts as touched. Loading replaces the items, so
        // the node is looked up again by its id.
        editor.setGraph(editor.graph());
        ScriptGraphNodeItem *reloaded = editor.scene()->nodeItem(id);
        QVERIFY(reloaded);
        QCOMPARE(reloaded->kind(), scriptnode::CallScript);
        QVERIFY(!reloaded->issues().isEmpty());
    }

    void noticeLine_data()
    {
        QTest::addColumn<bool>("binding");
        QTest::addColumn<QJsonObject>("graph");
        QTest::addColumn<QString>("notice");
        QTest::newRow("two starts") << false << graphJson({node("a", "start", 0, 0), node("b", "start", 0, 200)})
                                    << "The graph has 2 Start nodes; it needs exactly one.";
        QTest::newRow("binding without return")
            << true << graphJson({node("a", "start", 0, 0), node("r", "return", 300, 0)})
            << "No Return node is reachable from Start — this binding won't produce a value. Connect your flow into a "
               "Return node.";
        QTest::newRow("binding linked") << true
                                        << graphJson({node("a", "start", 0, 0), node("r", "return", 300, 0)},
                                                     {link("l", "a", "out", "r", "in")})
                                        << "";
        QTest::newRow("forbidden kinds")
            << true
            << graphJson({node("a", "start", 0, 0), node("d", "delay", 0, 200), node("w", "write-tag", 0, 400),
                          node("d2", "delay", 0, 600), node("r", "return", 300, 0)},
                         {link("l", "a", "out", "r", "in")})
            << "This graph contains Delay, Write tag, which has no place in a binding: a binding must only compute a "
               "value, not write to the plant, wait or call scripts. Remove the node(s).";
    }

    void noticeLine()
    {
        QFETCH(bool, binding);
        QFETCH(QJsonObject, graph);
        QFETCH(QString, notice);
        ScriptGraphEditorWidget editor;
        editor.setBindingMode(binding);
        editor.setGraph(graph);
        QCOMPARE(editor.noticeLabel()->text(), notice);
        QCOMPARE(editor.noticeLabel()->isHidden(), notice.isEmpty());
    }

    void zoomStepsStopAtTheirLimits()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph({});
        for (int i = 0; i < 9; ++i)
            editor.zoomIn();
        QCOMPARE(editor.zoomLabel()->text(), QStringLiteral("358%"));
        // From 1.2^7 down nineteen steps reach about 11 %; the twentieth would pass 10 %.
        for (int i = 0; i < 22; ++i)
            editor.zoomOut();
        QCOMPARE(editor.zoomLabel()->text(), QStringLiteral("11%"));
    }

    // A node picked as the graph is loaded stays in view once the loaded graph is fitted, whether
    // the editor was up already or is shown after. The view is small enough that the fit stops at
    // its smallest zoom with the graph's ends out of sight.
    void aFocusedNodeStaysInViewAfterTheFit_data()
    {
        QTest::addColumn<bool>("shownFirst");
        QTest::newRow("shown") << true;
        QTest::newRow("shown after") << false;
    }

    void aFocusedNodeStaysInViewAfterTheFit()
    {
        QFETCH(bool, shownFirst);
        // Wider than the view holds at the smallest fit, the node at its far end.
        const QJsonArray nodes{node("s", "start", -1900, 0), node("mid", "log", 0, 0), node("far", "log", 1700, 0)};
        ScriptGraphEditorWidget editor;
        editor.view()->setFixedSize(150, 150);
        if (shownFirst) {
            editor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&editor, 30000));
        }
        editor.setGraph(graphJson(nodes));
        editor.focusNode(QStringLiteral("far"));
        if (!shownFirst) {
            editor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&editor, 30000));
        }
        // The fit has run once the view is zoomed out.
        QTRY_VERIFY_WITH_TIMEOUT(editor.view()->transform().m11() < 0.5, 30000);
        QGraphicsView *view = editor.view();
        const QRectF shown = view->mapToScene(view->viewport()->rect()).boundingRect();
        QGraphicsItem *far = editor.scene()->nodeItem(QStringLiteral("far"));
        QVERIFY(shown.intersects(far->sceneBoundingRect()));
        QCOMPARE(editor.scene()->selectedItems(), QList<QGraphicsItem *>{far});
    }

    void dialogAsksOnlyWhenChanged()
    {
        {
            ScriptGraphEditorDialog dialog(QStringLiteral("Transform"), true, {});
            dialog.show();
            dialog.reject();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!dialog.isVisible());
        }
        ScriptGraphEditorDialog dialog(QStringLiteral("Transform"), true, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        ScriptGraphNodeItem *start = dialog.editor()->scene()->nodeItems().first();
        start->setPos(start->pos() + QPointF(40, 0));
        tessantest::NestedLoopGuard guard;
        // Keep editing: the dialog stays with the move.
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QVERIFY(answerDiscardQuestion(&dialog, QStringLiteral("Keep editing")));
        QVERIFY(dialog.isVisible());
        QCOMPARE(start->pos().x(), -220.0);
        // Enter on the canvas neither closes nor accepts.
        dialog.editor()->view()->setFocus();
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QVERIFY(answerDiscardQuestion(&dialog, QStringLiteral("Discard")));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(guard.nested, 0);
    }

    // The dialog has no menu and its zoom buttons take no focus: the zoom keys reach them.
    void dialogZoomsByKeys()
    {
        ScriptGraphEditorDialog dialog(QStringLiteral("Transform"), true, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 30000));
        dialog.editor()->view()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.editor()->view()->hasFocus(), 30000);
        QLabel *zoom = dialog.editor()->zoomLabel();
        const QString start = zoom->text();
        QTest::keyClick(dialog.editor()->view(), Qt::Key_Equal, Qt::ControlModifier);
        const QString larger = zoom->text();
        QVERIFY2(larger.chopped(1).toInt() > start.chopped(1).toInt(), qPrintable(start + QStringLiteral(" → ") + larger));
        QTest::keyClick(dialog.editor()->view(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(zoom->text(), start);
        QTest::keyClick(dialog.editor()->view(), Qt::Key_Minus, Qt::ControlModifier);
        QVERIFY(zoom->text() != start);
        QTest::keyClick(dialog.editor()->view(), Qt::Key_9, Qt::ControlModifier);
        QCOMPARE(zoom->text(), start);
    }

    void panelCommitsOnceAfterTheLastChange()
    {
        NodeScriptPanel panel;
        QSignalSpy commits(&panel, &NodeScriptPanel::commitRequested);
        panel.loadScript(QStringLiteral("A"), {});
        QCOMPARE(commits.count(), 0);
        ScriptGraphEditorWidget *editor = panel.editor();
        editor->addNodeOfKind(QStringLiteral("if"));
        QLineEdit *condition = field(*editor, "condition");
        QTest::keyClicks(condition, QStringLiteral("x>1"));
        QVERIFY(panel.debounceTimer()->isActive());
        QVERIFY(commits.wait(30000));
        QCOMPARE(commits.count(), 1);
        QCOMPARE(commits.first().at(0).toString(), QStringLiteral("A"));
        QCOMPARE(nodeTypes(commits.first().at(1).toJsonObject()), QStringList({"start", "if"}));
        QVERIFY(!panel.isDirty());

        // Switching scripts commits what waits, under the old name, before showing the new one.
        QTest::keyClicks(condition, QStringLiteral(" and y"));
        panel.loadScript(QStringLiteral("B"), {});
        QCOMPARE(commits.count(), 2);
        QCOMPARE(commits.last().at(0).toString(), QStringLiteral("A"));
        // An undo back to the committed graph commits nothing; clear drops a waiting edit.
        editor->addNodeOfKind(QStringLiteral("log"));
        editor->undoStack()->undo();
        panel.commitPending();
        QCOMPARE(commits.count(), 2);
        editor->addNodeOfKind(QStringLiteral("log"));
        panel.clear();
        QVERIFY(!panel.debounceTimer()->isActive());
        panel.commitPending();
        QCOMPARE(commits.count(), 2);
    }

    // A large graph (a long chain that loops back on itself): selecting all, deleting, and the
    // reload of an undo or redo that drops a selection each tell the property column and the
    // window once, not once per node.
    void bulkSelectionOfALargeGraphIsAnnouncedOnce()
    {
        constexpr int kNodes = 2000;
        QJsonArray nodes{node("s", "start", 0, 0)};
        QJsonArray edges;
        for (int i = 0; i < kNodes; ++i) {
            const QString id = QStringLiteral("n%1").arg(i);
            nodes.append(node(id, "log", (i % 50) * 200, (i / 50 + 1) * 120));
            edges.append(link(QStringLiteral("l%1").arg(i), i ? QStringLiteral("n%1").arg(i - 1) : QStringLiteral("s"), "out",
                              id, "in"));
        }
        edges.append(link("back", QStringLiteral("n%1").arg(kNodes - 1), "out", "n0", "in"));
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson(nodes, edges));
        ScriptGraphScene *scene = editor.scene();
        QCOMPARE(scene->nodeItems().size(), kNodes + 1);

        QSignalSpy announced(scene, &ScriptGraphScene::selectionUpdated);
        scene->selectAllNodes();
        QCOMPARE(announced.count(), 1);
        QCOMPARE(scene->selectedItems().size(), kNodes + 1);
        scene->selectAllNodes();
        QCOMPARE(announced.count(), 1);

        announced.clear();
        scene->deleteSelection();
        QCOMPARE(announced.count(), 1);
        QVERIFY(scene->items().isEmpty());
        QVERIFY(!editor.propertyPage()->findChild<QLabel *>(QStringLiteral("scriptGraphPropertyTitle")));

        // Back unselected: nothing to tell. Selected again and redone: one.
        announced.clear();
        editor.undoStack()->undo();
        QCOMPARE(scene->nodeItems().size(), kNodes + 1);
        QCOMPARE(announced.count(), 0);
        scene->selectAllNodes();
        announced.clear();
        editor.undoStack()->redo();
        QCOMPARE(announced.count(), 1);
        QVERIFY(scene->items().isEmpty());

        // Picking one node still shows it at once.
        editor.undoStack()->undo();
        announced.clear();
        scene->nodeItem(QStringLiteral("n7"))->setSelected(true);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(editor.propertyPage()->findChild<QLabel *>(QStringLiteral("scriptGraphPropertyTitle"))->text(),
                 QStringLiteral("Log"));
    }

    // A Script node's code opened in the external editor: its field goes with the next selection,
    // yet a save there still reaches that node, as one step, and never the node shown by then; a
    // save for a node deleted since changes nothing and says so.
    void anExternalSaveReachesTheScriptNodeItWasOpenedOn()
    {
        const scriptingtest::RenameSavingEditor outside({"x = 'outside'\n", "x = 'again'\n", "x = 'late'\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        ScriptGraphEditorWidget editor;
        editor.setGraph({});
        const QString first = editor.addNodeOfKind(QStringLiteral("script"))->nodeId();
        const QString second = editor.addNodeOfKind(QStringLiteral("script"))->nodeId();
        const auto code = [&editor](const QString &id) {
            return editor.scene()->nodeItem(id)->props().value(QStringLiteral("code")).toString();
        };
        const QString secondCode = code(second);
        select(editor, first);
        editor.propertyPage()->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);

        select(editor, second);
        QSignalSpy changed(&editor, &ScriptGraphEditorWidget::graphChanged);
        const int steps = editor.undoStack()->count();
        outside.go(0);
        QTRY_COMPARE_WITH_TIMEOUT(code(first), QStringLiteral("x = 'outside'\n"), 20000);
        QCOMPARE(code(second), secondCode);
        QCOMPARE(editor.propertyPage()->findChild<QPlainTextEdit *>(QStringLiteral("scriptGraphProp_code"))->toPlainText(),
                 secondCode);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(editor.undoStack()->count(), steps + 1);
        QCOMPARE(editor.statusLabel()->text(), QStringLiteral("Script node saved from external editor."));

        // Shown again, its new field takes the next save.
        select(editor, first);
        outside.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(code(first), QStringLiteral("x = 'again'\n"), 20000);
        QCOMPARE(editor.propertyPage()->findChild<QPlainTextEdit *>(QStringLiteral("scriptGraphProp_code"))->toPlainText(),
                 QStringLiteral("x = 'again'\n"));
        editor.undoStack()->undo();
        QCOMPARE(code(first), QStringLiteral("x = 'outside'\n"));

        // Deleted meanwhile: the save goes nowhere, said on the status line.
        select(editor, first);
        editor.scene()->deleteSelection();
        QVERIFY(!editor.scene()->nodeItem(first));
        const QJsonObject before = editor.graph();
        outside.go(2);
        QTRY_VERIFY_WITH_TIMEOUT(editor.statusLabel()->text().contains(QStringLiteral("no longer in the graph shown")), 20000);
        QCOMPARE(editor.graph(), before);
    }

    // Code stored with Windows line ends: the field shows it with plain ones, and that alone is no
    // edit, neither when it is shown nor when an outside editor on Windows saves it again as it
    // is, the field shown or not (no step, no change to save, no word of a save). The next real
    // save lands.
    void anExternalSaveOfOtherLineEndsIsNoEdit_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("not shown") << false;
    }
    void anExternalSaveOfOtherLineEndsIsNoEdit()
    {
        QFETCH(bool, shown);
        const QString stored = QStringLiteral("a = 1\r\nb = 2\r\n");
        const scriptingtest::RenameSavingEditor outside({stored, "a = 3\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0),
                                   node("p", "script", 300, 0, {{QStringLiteral("code"), stored}})}));
        const auto code = [&editor] {
            return editor.scene()->nodeItem(QStringLiteral("p"))->props().value(QStringLiteral("code")).toString();
        };
        QSignalSpy changed(&editor, &ScriptGraphEditorWidget::graphChanged);
        const int steps = editor.undoStack()->count();
        // Shown in the field (with plain line ends) and opened outside: neither is an edit.
        select(editor, "p");
        editor.propertyPage()->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);
        if (!shown)
            select(editor, "s");
        auto *watcher = editor.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        QSignalSpy told(watcher, &QFileSystemWatcher::fileChanged);
        const QString status = editor.statusLabel()->text();
        outside.go(0);
        QTRY_VERIFY_WITH_TIMEOUT(told.count() > 0 && !scriptingtest::externalReadsPending(watcher->parent()), 20000);
        QCOMPARE(code(), stored);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(editor.undoStack()->count(), steps);
        QCOMPARE(editor.statusLabel()->text(), status);

        outside.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(code(), QStringLiteral("a = 3\n"), 20000);
        QCOMPARE(editor.undoStack()->count(), steps + 1);
    }

    // Another node selected before the code field's first colouring: that pass, coming once the
    // field's page is on its way out, writes no code into the node selected.
    void aLateColouringOfTheCodeFieldEditsNoOtherNode()
    {
        ScriptGraphEditorWidget editor;
        editor.setGraph(graphJson({node("s", "start", 0, 0),
                                   node("p", "script", 300, 0, {{QStringLiteral("code"), QStringLiteral("a = 1\n")}})}));
        QSignalSpy changed(&editor, &ScriptGraphEditorWidget::graphChanged);
        select(editor, "p");
        const QPointer<QPlainTextEdit> field =
            editor.propertyPage()->findChild<QPlainTextEdit *>(QStringLiteral("scriptGraphProp_code"));
        QVERIFY(field);
        select(editor, "s");
        QTRY_VERIFY_WITH_TIMEOUT(!field, 20000);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!editor.scene()->nodeItem(QStringLiteral("s"))->props().contains(QStringLiteral("code")));
    }

    // Copied or imported scripts share node ids: a save of the external editor opened on a node of
    // one script never lands in the same-id node of the script shown by then, or of another
    // project's script of the same name; the script it was opened in takes it, renamed or not.
    void anExternalSaveStaysWithTheScriptItWasOpenedIn()
    {
        const scriptingtest::RenameSavingEditor outside(
            {"x = 'lost'\n", "x = 'home'\n", "x = 'renamed'\n", "x = 'elsewhere'\n"});
        QVERIFY(outside.isValid());
        ostrel::tessan::setExternalEditorPath(outside.program());
        const auto restore = qScopeGuard([] { ostrel::tessan::setExternalEditorPath(QString()); });
        const auto graphOf = [](const char *code) {
            return graphJson({node(QStringLiteral("s"), "start", 0, 0),
                              node(QStringLiteral("n1"), "script", 300, 0,
                                   {{QStringLiteral("code"), QString::fromLatin1(code)}})});
        };
        NodeScriptPanel panel;
        ScriptGraphEditorWidget *editor = panel.editor();
        const auto code = [editor] {
            return editor->scene()->nodeItem(QStringLiteral("n1"))->props().value(QStringLiteral("code")).toString();
        };
        QSignalSpy commits(&panel, &NodeScriptPanel::commitRequested);
        panel.loadScript(QStringLiteral("A"), graphOf("a = 1\n"));
        select(*editor, QStringLiteral("n1"));
        editor->propertyPage()->findChild<QToolButton *>(QStringLiteral("codeFieldExternalEditor"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(outside.openedFiles().size(), 1, 20000);

        panel.loadScript(QStringLiteral("B"), graphOf("b = 1\n"));
        outside.go(0);
        QTRY_VERIFY_WITH_TIMEOUT(editor->statusLabel()->text().contains(QStringLiteral("no longer shown")), 20000);
        QCOMPARE(code(), QStringLiteral("b = 1\n"));
        panel.commitPending();
        QCOMPARE(commits.count(), 0);

        panel.loadScript(QStringLiteral("A"), graphOf("a = 1\n"));
        outside.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(code(), QStringLiteral("x = 'home'\n"), 20000);

        panel.renameScript(QStringLiteral("A"), QStringLiteral("A2"));
        panel.loadScript(QStringLiteral("B"), graphOf("b = 1\n"));
        panel.loadScript(QStringLiteral("A2"), graphOf("a = 1\n"));
        outside.go(2);
        QTRY_COMPARE_WITH_TIMEOUT(code(), QStringLiteral("x = 'renamed'\n"), 20000);

        // Another project's script of the same name.
        panel.forgetScripts();
        panel.loadScript(QStringLiteral("A2"), graphOf("c = 1\n"));
        outside.go(3);
        QTRY_VERIFY_WITH_TIMEOUT(editor->statusLabel()->text().contains(QStringLiteral("no longer shown")), 20000);
        QCOMPARE(code(), QStringLiteral("c = 1\n"));
    }

    // A graph written by hand or by a newer designer: what this editor does not know (a node's
    // note, an unknown kind, a link's style, the graph's own members) goes back as it came after
    // edits, moves, and their undo and redo.
    void editsKeepWhatTheEditorDoesNotKnow()
    {
        QJsonObject start = node("s", "start", 0, 0);
        start.insert(QStringLiteral("comment"), QStringLiteral("entry"));
        QJsonObject fft = node("f", "fft", 300, 0, {{QStringLiteral("window"), QStringLiteral("hann")}});
        fft.insert(QStringLiteral("comment"), QStringLiteral("custom node"));
        QJsonObject styled = link("l1", "s", "out", "f", "in");
        styled.insert(QStringLiteral("style"), QStringLiteral("dashed"));
        QJsonObject document = graphJson({start, fft, node("if", "if", 600, 0)}, {styled});
        document.insert(QStringLiteral("viewport"), QJsonObject{{QStringLiteral("zoom"), 1.5}});

        ScriptGraphEditorWidget editor;
        editor.setGraph(document);
        QCOMPARE(editor.graph(), document);

        const auto kept = [](const QJsonObject &g) {
            const QJsonArray nodes = g.value(QStringLiteral("nodes")).toArray();
            QCOMPARE(g.value(QStringLiteral("viewport")).toObject().value(QStringLiteral("zoom")).toDouble(), 1.5);
            QCOMPARE(nodes.at(0).toObject().value(QStringLiteral("comment")).toString(), QStringLiteral("entry"));
            QCOMPARE(nodes.at(1).toObject().value(QStringLiteral("comment")).toString(), QStringLiteral("custom node"));
            QCOMPARE(nodes.at(1).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("fft"));
            QCOMPARE(nodes.at(1).toObject().value(QStringLiteral("props")).toObject().value(QStringLiteral("window")),
                     QJsonValue(QStringLiteral("hann")));
            QCOMPARE(g.value(QStringLiteral("edges")).toArray().at(0).toObject().value(QStringLiteral("style")).toString(),
                     QStringLiteral("dashed"));
        };
        select(editor, "if");
        QTest::keyClicks(field(editor, "condition"), "x > 1");
        kept(editor.graph());
        editor.scene()->nodeItem(QStringLiteral("s"))->setPos(-100, 40);
        QCOMPARE(editor.graph().value(QStringLiteral("nodes")).toArray().at(0).toObject().value(QStringLiteral("x")).toDouble(),
                 -100.0);
        kept(editor.graph());
        editor.undoStack()->undo();
        kept(editor.graph());
        editor.undoStack()->redo();
        kept(editor.graph());
    }

    void newNodeScriptGraphIsALoneStart()
    {
        const QJsonObject g = newNodeScriptGraph();
        QCOMPARE(nodeTypes(g), QStringList{"start"});
        const QJsonObject start = g["nodes"].toArray().first().toObject();
        QCOMPARE(start["x"].toDouble(), -260.0);
        QCOMPARE(start["y"].toDouble(), -20.0);
        QCOMPARE(start["id"].toString().size(), 36);
        QVERIFY(g["edges"].toArray().isEmpty());
    }
};

TESSAN_TEST(TestScriptGraphEditor)

} // namespace scriptgrapheditor
#include "TestScriptGraphEditor.moc"

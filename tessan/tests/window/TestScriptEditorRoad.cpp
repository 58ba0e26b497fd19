// The script editor in the running designer, on a real X server against the real gateway
// with tags A, B and C: a tag-change script typed in the editor is saved once after the
// pause and then moves B when A changes; a node graph Start → Write tag drawn on the
// canvas is compiled by the gateway and writes C; a graph is linked by keys alone; pictures
// of the completion popup and the graph editor at 1366x768 and at 1.5x, and of a binding's
// code and node steps; with a graph shown, the page's steps on the scripts are undone too, in
// the order made with the graph's own.
#include "CanvasRoad.h"
#include "DockEditKeys.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"
#include "scripting/ScriptGraphTestSupport.h"

#include "app/TessanMainWindow.h"
#include "bindings/BindingManagerDialog.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "clients/TagProject.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphEditorDialog.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "scriptgraph/ScriptGraphScene.h"
#include "scripting/CodeCompleter.h"
#include "scripting/ScriptEditorWidget.h"
#include "session/KestorSession.h"
#include "ui/tags/TagBindingDialog.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

// Named apart: the test files are compiled together.
namespace scripteditorroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

constexpr int kRoadWaitMs = 30000;

QJsonObject scriptEditorGateway()
{
    return servingWebDist(historizedTagProject());
}

QJsonObject storedScript(const GatewayFixture &gateway, const QString &name)
{
    for (const QJsonValue &script : projectOf(gateway, QStringLiteral("Plant")).value(QStringLiteral("scripts")).toArray())
        if (script.toObject().value(QStringLiteral("name")).toString() == name)
            return script.toObject();
    return {};
}

// The New script dialog: the name, Python or Nodes, then Create.
windowtest::ModalDriver::Handler newScript(const QString &name, bool nodes)
{
    return [name, nodes](QWidget *widget) {
        auto *field = widget->findChild<QLineEdit *>(QStringLiteral("newScriptName"));
        if (!field) {
            qWarning("expected the new script dialog, found %s", widget->metaObject()->className());
            return;
        }
        QTest::keyClicks(field, name);
        if (nodes)
            widget->findChild<ui::SegmentedControl *>(QStringLiteral("newScriptMode"))->setCurrentIndex(1);
        widget->findChild<QPushButton *>(QStringLiteral("newScriptCreate"))->click();
    };
}

// The trigger dialog: its title kept, the tag typed, then OK.
windowtest::ModalDriver::Handler triggerTag(const QString &path, QString *title)
{
    return [path, title](QWidget *widget) {
        auto *field = widget->findChild<QLineEdit *>(QStringLiteral("scriptTriggerTag"));
        if (!field) {
            qWarning("expected the trigger dialog, found %s", widget->metaObject()->className());
            return;
        }
        *title = widget->windowTitle();
        field->clear();
        QTest::keyClicks(field, path);
        widget->findChild<QPushButton *>(QStringLiteral("scriptTriggerOk"))->click();
    };
}

// The window on the scripting page, signed in to the gateway that holds Plant.
class ScriptEditorRoad
{
public:
    GatewayFixture gw{scriptEditorGateway()};
    std::unique_ptr<TessanMainWindow> window;
    QString triggerTitle;

    bool open()
    {
        if (!startPlantGateway(gw))
            return false;
        window = windowtest::openPlantWindow(gw);
        return window != nullptr;
    }

    void close()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    ScriptEditorWidget *editor() const { return window->findChild<ScriptEditorWidget *>(); }
    ScriptGraphEditorWidget *graph() const { return editor()->nodeScriptPanel()->editor(); }

    // No save on its way and nothing left to save.
    bool settled() const
    {
        TessanMainWindow *w = window.get();
        return QTest::qWaitFor([w] { return !w->bridge()->saveInFlight() && !w->bridge()->dirty(); }, kRoadWaitMs);
    }
    // The graph's view holds the keyboard focus in the active window.
    bool focusGraph() const
    {
        TessanMainWindow *w = window.get();
        ScriptGraphEditorWidget *g = graph();
        w->activateWindow();
        g->view()->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitForWindowActive(w, kRoadWaitMs) && QTest::qWaitFor([g] { return g->view()->hasFocus(); }, kRoadWaitMs);
    }
    QString undoText() const { return window->findChild<QAction *>(QStringLiteral("actionUndo"))->text(); }

    // A new script of that type through its menu command, open in the editor.
    bool create(const char *type, const QString &name, bool nodes, const QString &tag)
    {
        windowtest::ModalDriver driver;
        driver.then(newScript(name, nodes)).then(triggerTag(tag, &triggerTitle));
        auto *action = window->findChild<QAction *>(QStringLiteral("actionNewScript_") + QLatin1String(type));
        if (!action)
            return false;
        action->trigger();
        return QTest::qWaitFor([&] { return driver.drained() && editor()->shownName() == name; }, kRoadWaitMs)
               && driver.loopLevels == QList<int>(2, QThread::currentThread()->loopLevel());
    }

    // "ostrel.wr" typed in the shown script, with the popup of its members up.
    bool showCompletion()
    {
        // The members come from the gateway once the session has read them.
        auto *session = window->findChild<KestorSession *>();
        if (!session || !QTest::qWaitFor([session] { return !session->scriptingApi().isEmpty(); }, kRoadWaitMs))
            return false;
        // The popup follows typing only in the focused editor; the window gets its focus back
        // from the window manager once the script dialogs have closed.
        QPlainTextEdit *text = editor()->textEditor();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get(), 30000))
            return false;
        text->setFocus();
        if (!QTest::qWaitFor([text] { return text->hasFocus(); }, kRoadWaitMs))
            return false;
        text->moveCursor(QTextCursor::End);
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClicks(text, QStringLiteral("ostrel.wr"));
        QAbstractItemView *popup = editor()->completer()->completer()->popup();
        const bool shown = QTest::qWaitFor([popup] { return popup->isVisible() && popup->model()->rowCount() > 0; }, kRoadWaitMs);
        if (!shown)
            qWarning("popup %d rows %d text %s", popup->isVisible(), popup->model()->rowCount(), qPrintable(text->toPlainText()));
        return shown;
    }

    // Start → Write tag, the link drawn with the mouse on the canvas and the tag and value typed.
    bool drawWriteTag(const QString &path, const QString &value)
    {
        ScriptGraphEditorWidget *editor = graph();
        QListWidget *toolbox = editor->toolbox();
        const QList<QListWidgetItem *> found = toolbox->findItems(QStringLiteral("Write tag"), Qt::MatchExactly);
        if (found.isEmpty()) {
            qWarning("no Write tag in the toolbox");
            return false;
        }
        toolbox->scrollToItem(found.first());
        // A double click as a hand makes it: a click, then the second press.
        const QPoint at = toolbox->visualItemRect(found.first()).center();
        QTest::mouseClick(toolbox->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(toolbox->viewport(), Qt::LeftButton, {}, at);
        ScriptGraphNodeItem *start = nullptr;
        ScriptGraphNodeItem *write = nullptr;
        for (ScriptGraphNodeItem *node : editor->scene()->nodeItems()) {
            if (node->kind() == scriptnode::Start)
                start = node;
            if (node->kind() == scriptnode::WriteTag)
                write = node;
        }
        if (!start || !write) {
            qWarning("start %d write %d", start != nullptr, write != nullptr);
            return false;
        }
        for (const auto &[key, text] : {std::pair{"path", path}, std::pair{"value", value}}) {
            auto *field = editor->propertyPage()->findChild<QLineEdit *>(QStringLiteral("scriptGraphProp_") + QLatin1String(key));
            if (!field) {
                qWarning("no field %s", key);
                return false;
            }
            QTest::keyClicks(field, text);
        }
        editor->fitToView();
        scriptgraphtest::dragOn(*editor->view(), start->pinScenePos(QStringLiteral("out")),
                                write->pinScenePos(QStringLiteral("in")));
        return editor->scene()->graph().edges.size() == 1;
    }

    // Pending layouts done, every window shown painted and on the X server, then the picture.
    void keepShot(const QString &name)
    {
        QCoreApplication::sendPostedEvents();
        // Waiting runs the event loop, which may delete a window of the list.
        QList<QPointer<QWidget>> tops;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                tops << top;
        for (const QPointer<QWidget> &top : tops)
            if (top && top->isVisible() && QTest::qWaitForWindowExposed(top, 30000) && top)
                top->repaint();
        QGuiApplication::sync();
        keepScreenshot(windowtest::screenshot(name));
    }
};

class TestScriptEditorRoad : public QObject
{
    Q_OBJECT

    ScriptEditorRoad road;
    GatewayFixture &gw = road.gw;

private slots:
    void initTestCase() { QVERIFY(road.open()); }
    void cleanupTestCase() { road.close(); }

    // Typed with the keyboard, saved once 0.8 s after the last key, run by the gateway on the next change of A.
    void tagChangeScriptMovesB()
    {
        QVERIFY(road.create("tagChange", QStringLiteral("Follow"), false, QStringLiteral("[DEFAULT]A")));
        QCOMPARE(road.triggerTitle, QStringLiteral("New script — trigger"));
        QTRY_COMPARE_WITH_TIMEOUT(storedScript(gw, QStringLiteral("Follow")).value("triggerTag").toString(),
                                  QStringLiteral("[DEFAULT]A"), kRoadWaitMs);
        // The gateway can store the new script before its save's answer is back; that late
        // answer must not pass for the save the typing below makes.
        QTRY_VERIFY_WITH_TIMEOUT(!road.window->bridge()->saveInFlight(), kRoadWaitMs);
        ScriptEditorWidget *editor = road.editor();
        QVERIFY(editor->isVisible());
        // The header's button keeps the kit's look: its face is that of the trigger panel's button.
        const auto face = [this](const char *name) {
            const QImage picture = road.window->findChild<QPushButton *>(QString::fromLatin1(name))->grab().toImage();
            return picture.pixelColor(picture.width() / 2, picture.height() / 5);
        };
        QCOMPARE(face("scriptEditorOpenExternal"), face("scriptTriggerBrowse"));
        QPlainTextEdit *text = editor->textEditor();
        text->setFocus();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QSignalSpy saved(road.window->bridge(), &TessanBridge::projectScreensSaved);
        QSignalSpy paused(editor->commitTimer(), &QTimer::timeout);
        const QString body = QStringLiteral("ostrel.write_tag('[DEFAULT]B', new_value + 1)");
        QTest::keyClicks(text, body);
        QTest::keyClick(text, Qt::Key_Escape); // closes the popup, if one is up
        QCOMPARE(text->toPlainText(), body);
        QVERIFY(editor->commitTimer()->isActive());
        QCOMPARE(editor->commitTimer()->interval(), ScriptEditorWidget::kCommitDelayMs);
        QVERIFY(saved.wait(kRoadWaitMs));
        QCOMPARE(paused.count(), 1);
        QCOMPARE(saved.count(), 1);
        QVERIFY(!editor->commitTimer()->isActive());
        QCOMPARE(storedScript(gw, QStringLiteral("Follow")).value("body").toString(), body);

        QVERIFY(writeTag(gw, QStringLiteral("[DEFAULT]A"), 7));
        QTRY_COMPARE_WITH_TIMEOUT(tagValue(gw, QStringLiteral("[DEFAULT]B")), 8.0, kRoadWaitMs);
        QVERIFY(writeTag(gw, QStringLiteral("[DEFAULT]A"), 20));
        QTRY_COMPARE_WITH_TIMEOUT(tagValue(gw, QStringLiteral("[DEFAULT]B")), 21.0, kRoadWaitMs);
    }

    // The tag picker the trigger panel, the template dialogs and the agent editor browse with is
    // not waited for: it opens over the one that asked, hands that one its OK, and goes with it.
    void theTagPickerIsNotWaitedFor()
    {
        QDialog asker(road.window.get());
        asker.show();
        QStringList picks;
        const int level = QThread::currentThread()->loopLevel();
        windowtest::ModalDriver driver;
        driver.then([](QWidget *top) { top->findChild<QPushButton *>(QStringLiteral("tagBindOk"))->click(); });
        road.window->pickTagPath(QStringLiteral("[DEFAULT]A"), &asker, [&picks](const QString &path) { picks << path; });
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kRoadWaitMs);
        QCOMPARE(driver.loopLevels, QList<int>{level});
        QTRY_COMPARE_WITH_TIMEOUT(picks, QStringList{QStringLiteral("[DEFAULT]A")}, kRoadWaitMs);

        auto *gone = new QDialog(road.window.get());
        gone->show();
        road.window->pickTagPath(QStringLiteral("[DEFAULT]A"), gone, [&picks](const QString &path) { picks << path; });
        const QPointer<ostrel::tessan::TagBindingDialog> picker = gone->findChild<ostrel::tessan::TagBindingDialog *>();
        QVERIFY(picker && picker->isVisible());
        delete gone;
        QVERIFY(!picker);
        QCOMPARE(picks.size(), 1);
    }

    void completionPopupShot()
    {
        QVERIFY(road.showCompletion());
        QAbstractItemView *popup = road.editor()->completer()->completer()->popup();
        QVERIFY(popup->model()->index(0, 0).data().toString().contains(QLatin1String("write")));
        road.keepShot(QStringLiteral("script-completion-1366.png"));
        QTest::keyClick(road.editor()->textEditor(), Qt::Key_Escape);
    }

    // Drawn with the mouse, saved after the pause, compiled by the gateway, run when A changes.
    void nodeGraphWritesC()
    {
        QVERIFY(road.create("tagChange", QStringLiteral("SetC"), true, QStringLiteral("[DEFAULT]A")));
        QVERIFY(road.editor()->showsNodeScript());
        QVERIFY(road.drawWriteTag(QStringLiteral("[DEFAULT]C"), QStringLiteral("42")));
        QTRY_COMPARE_WITH_TIMEOUT(
            storedScript(gw, QStringLiteral("SetC")).value("graph").toObject().value("edges").toArray().size(), 1,
            kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(gw.output().contains("[ConfigLoader] Compiled node script 'Plant/SetC' to Python"),
                                 kRoadWaitMs);
        road.keepShot(QStringLiteral("script-graph-1366.png"));
        QVERIFY(writeTag(gw, QStringLiteral("[DEFAULT]A"), 8));
        QTRY_COMPARE_WITH_TIMEOUT(tagValue(gw, QStringLiteral("[DEFAULT]C")), 42.0, kRoadWaitMs);
    }

    // Without the mouse: Return in the toolbox adds a node, Tab into the canvas picks the first one,
    // the menu key links its output to the other node's input, and Undo takes the link back.
    void aGraphIsLinkedByKeys()
    {
        QVERIFY(road.create("tagChange", QStringLiteral("ByKeys"), true, QStringLiteral("[DEFAULT]A")));
        ScriptGraphEditorWidget *graph = road.graph();
        QVERIFY(road.editor()->showsNodeScript());
        const auto links = [graph] { return graph->scene()->graph().edges; };
        road.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(road.window.get(), 30000));
        QListWidget *toolbox = graph->toolbox();
        toolbox->setCurrentItem(toolbox->findItems(QStringLiteral("Write tag"), Qt::MatchExactly).value(0));
        toolbox->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(toolbox->hasFocus(), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(graph->scene()->nodeItems().size(), 2, kRoadWaitMs);
        ScriptGraphNodeItem *start = nullptr;
        ScriptGraphNodeItem *write = nullptr;
        for (ScriptGraphNodeItem *node : graph->scene()->nodeItems())
            (node->kind() == scriptnode::Start ? start : write) = node;
        QVERIFY(start && write && write->kind() == scriptnode::WriteTag);
        const auto picked = [graph](QGraphicsItem *item) {
            const QList<QGraphicsItem *> selected = graph->scene()->selectedItems();
            return selected.size() == 1 && selected.first() == item;
        };

        graph->scene()->clearSelection();
        toolbox->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(toolbox->hasFocus(), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(graph->view()->hasFocus() && picked(start), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(picked(write), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(picked(start), kRoadWaitMs);

        QVERIFY(keys(QStringLiteral("Menu")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kRoadWaitMs);
        QCOMPARE(QApplication::activePopupWidget()->objectName(), QStringLiteral("scriptGraphNodeMenu"));
        QVERIFY(keys(QStringLiteral("Down")));
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget()->objectName(), QStringLiteral("scriptGraphLinkMenu_out"),
                                  kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(links().size(), 1, kRoadWaitMs);
        QCOMPARE(links().first().fromNode, start->nodeId());
        QCOMPARE(links().first().toNode, write->nodeId());
        QCOMPARE(links().first().toPort, QStringLiteral("in"));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget() && graph->view()->hasFocus(), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_VERIFY_WITH_TIMEOUT(links().isEmpty(), kRoadWaitMs);
        QCOMPARE(graph->scene()->nodeItems().size(), 2);
    }

    // A binding's code steps in their code-field panels, and its node step in the graph editor.
    void bindingStepsShot()
    {
        const QVariantMap stored = QJsonDocument::fromJson(R"({"type":"tag","path":"[DEFAULT]A","transforms":[
            {"type":"expression","expression":"value * 2"},{"type":"script","source":"return value + 1"},
            {"type":"node","graph":{"nodes":[]}}]})").object().toVariantMap();
        BindingManagerDialog dialog(nullptr, stored, gw.baseUrl(), gw.token(), {}, {}, {}, {}, {}, {});
        dialog.resize(1100, 700);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QVERIFY(dialog.findChildren<QWidget *>(QStringLiteral("codeFieldPanel")).size() >= 2);
        road.keepShot(QStringLiteral("binding-steps-1366.png"));
        // The graph editor is up once the click returns: it waits in no loop of its own.
        dialog.findChild<QPushButton *>(QStringLiteral("xformEditGraph"))->click();
        ScriptGraphEditorDialog *graph = nullptr;
        for (ScriptGraphEditorDialog *each : dialog.findChildren<ScriptGraphEditorDialog *>())
            if (each->isVisible())
                graph = each;
        QVERIFY(graph);
        QVERIFY(QTest::qWaitForWindowExposed(graph, 30000));
        QVERIFY(graph->editor()->bindingMode());
        road.keepShot(QStringLiteral("binding-graph-1366.png"));
        graph->accept();
    }

    // Each script keeps its typing's undo while another is shown: back on it, Ctrl+Z takes back
    // what was typed, and not the step that made the script.
    void typingStaysUndoableAfterAnotherScriptIsOpened()
    {
        ScriptEditorWidget *editor = road.editor();
        QVERIFY(road.create("tagChange", QStringLiteral("Typed"), false, QStringLiteral("[DEFAULT]A")));
        QVERIFY(road.settled());
        const QString created = storedScript(gw, QStringLiteral("Typed")).value("body").toString();
        QVERIFY(!created.isEmpty());
        QPlainTextEdit *text = editor->textEditor();
        text->setFocus();
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("# typed"));
        QTest::keyClick(text, Qt::Key_Escape); // closes the popup, if one is up
        const QString typed = text->toPlainText();
        QCOMPARE(typed, created + QStringLiteral("# typed"));
        editor->flushPendingCommit();
        QVERIFY(road.settled());
        QCOMPARE(storedScript(gw, QStringLiteral("Typed")).value("body").toString(), typed);

        emit road.window->projectBrowser()->scriptOpenRequested(QStringLiteral("Follow"));
        QTRY_COMPARE_WITH_TIMEOUT(editor->shownName(), QStringLiteral("Follow"), kRoadWaitMs);
        emit road.window->projectBrowser()->scriptOpenRequested(QStringLiteral("Typed"));
        QTRY_COMPARE_WITH_TIMEOUT(editor->shownName(), QStringLiteral("Typed"), kRoadWaitMs);
        road.window->activateWindow();
        text->setFocus(Qt::OtherFocusReason);
        QVERIFY(QTest::qWaitForWindowActive(road.window.get(), kRoadWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), created, kRoadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storedScript(gw, QStringLiteral("Typed")).value("body").toString(), created, kRoadWaitMs);
        QVERIFY(road.settled());
        QCOMPARE(editor->shownName(), QStringLiteral("Typed"));
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), typed, kRoadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storedScript(gw, QStringLiteral("Typed")).value("body").toString(), typed, kRoadWaitMs);
        QVERIFY(road.settled());
    }
};

// The same pictures on a large screen at 1.5x.
class TestScriptEditorScaleRoad : public QObject
{
    Q_OBJECT

    ScriptEditorRoad road;

private slots:
    void initTestCase() { QVERIFY(road.open()); }
    void cleanupTestCase() { road.close(); }

    void completionPopupShot()
    {
        QVERIFY(road.create("tagChange", QStringLiteral("Follow"), false, QStringLiteral("[DEFAULT]A")));
        QVERIFY(road.showCompletion());
        road.keepShot(QStringLiteral("script-completion-scaled.png"));
        QTest::keyClick(road.editor()->textEditor(), Qt::Key_Escape);
    }

    void graphEditorShot()
    {
        QVERIFY(road.create("tagChange", QStringLiteral("SetC"), true, QStringLiteral("[DEFAULT]A")));
        QVERIFY(road.drawWriteTag(QStringLiteral("[DEFAULT]C"), QStringLiteral("42")));
        // The kind drawn from its own picture sits in a row like those of the font's glyphs.
        QListWidget *toolbox = road.graph()->toolbox();
        const auto rowOf = [toolbox](const char *label) {
            return toolbox->visualItemRect(toolbox->findItems(QString::fromLatin1(label), Qt::MatchExactly).value(0));
        };
        QCOMPARE(rowOf("Divide").height(), rowOf("Multiply").height());
        road.keepShot(QStringLiteral("script-graph-scaled.png"));
    }

    // The window's Edit and View commands act on the node graph shown, by their keys as by their menu
    // entries: Delete removes the picked node and Undo brings it back, Select All takes every node,
    // the zoom entries zoom the graph; none reaches the screen canvas behind it.
    void graphTakesTheWindowsCommands()
    {
        ScriptGraphEditorWidget *graph = road.graph();
        QVERIFY(road.editor()->showsNodeScript());
        const auto nodeCount = [graph] { return graph->scene()->graph().nodes.size(); };
        QCOMPARE(nodeCount(), 2);
        road.editor()->flushPendingCommit();
        QTRY_VERIFY_WITH_TIMEOUT(!road.window->bridge()->saveInFlight(), kRoadWaitMs);
        ScriptGraphNodeItem *write = nullptr;
        for (ScriptGraphNodeItem *node : graph->scene()->nodeItems())
            if (node->kind() == scriptnode::WriteTag)
                write = node;
        QVERIFY(write);
        graph->scene()->clearSelection();
        road.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(road.window.get(), 30000));
        // Picked with the mouse; the X server counts in device pixels.
        QGraphicsView *view = graph->view();
        const QPoint onNode = view->viewport()->mapToGlobal(view->mapFromScene(write->sceneBoundingRect().center()));
        QVERIFY(clickAt(onNode * road.window->devicePixelRatio()));
        QTRY_VERIFY_WITH_TIMEOUT(write->isSelected() && view->hasFocus(), kRoadWaitMs);
        auto *remove = road.window->findChild<QAction *>(QStringLiteral("actionDelete"));
        QTRY_VERIFY_WITH_TIMEOUT(remove->isEnabled(), kRoadWaitMs);
        remove->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 1, kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);
        QVERIFY(!remove->isEnabled());

        QVERIFY(keys(QStringLiteral("ctrl+a")));
        QTRY_COMPARE_WITH_TIMEOUT(graph->scene()->selectedItems().size(), 2, kRoadWaitMs);
        auto *zoomLabel = graph->findChild<QLabel *>(QStringLiteral("scriptGraphZoom"));
        const QString before = zoomLabel->text();
        QVERIFY(keys(QStringLiteral("ctrl+equal")));
        QTRY_VERIFY_WITH_TIMEOUT(zoomLabel->text() != before, kRoadWaitMs);
        road.window->findChild<QAction *>(QStringLiteral("actionZoomOut"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(zoomLabel->text(), before, kRoadWaitMs);
    }

    // Delete, Select all and Deselect in a list beside the graph (the tag browser's dock, the node
    // kinds) are that list's: the picked node stays, alone. From the Edit menu with the mouse, with
    // the graph focused, it goes.
    void deleteInADockLeavesTheGraphAlone()
    {
        ScriptGraphEditorWidget *graph = road.graph();
        QVERIFY(road.editor()->showsNodeScript());
        const auto nodeCount = [graph] { return graph->scene()->graph().nodes.size(); };
        QCOMPARE(nodeCount(), 2);
        ScriptGraphNodeItem *write = nullptr;
        for (ScriptGraphNodeItem *node : graph->scene()->nodeItems())
            if (node->kind() == scriptnode::WriteTag)
                write = node;
        QVERIFY(write);
        const auto pickWrite = [graph, write] {
            graph->scene()->clearSelection();
            write->setSelected(true);
            graph->view()->setFocus(Qt::OtherFocusReason);
        };
        auto *remove = road.window->findChild<QAction *>(QStringLiteral("actionDelete"));
        road.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(road.window.get(), 30000));
        pickWrite();
        QTRY_VERIFY_WITH_TIMEOUT(graph->view()->hasFocus() && remove->isEnabled(), kRoadWaitMs);
        road.window->showLeftDockTab(QStringLiteral("tags"));
        auto *tags = road.window->findChild<QAbstractItemView *>(QStringLiteral("tagBrowserTree"));
        QVERIFY(tags);
        for (QAbstractItemView *list : {tags, static_cast<QAbstractItemView *>(graph->toolbox())}) {
            const QString wrong = windowtest::editKeysInList(
                road.window.get(), list, {"actionDelete", "actionSelectAll", "actionDeselect"},
                {QStringLiteral("Delete"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+shift+a")});
            QVERIFY2(wrong.isEmpty(), qPrintable(list->objectName() + ": " + wrong));
            QVERIFY(graph->isVisible());
            QCOMPARE(nodeCount(), 2);
            QVERIFY(write->isSelected());
            QCOMPARE(graph->scene()->selectedItems().size(), 1);
        }

        pickWrite();
        QTRY_VERIFY_WITH_TIMEOUT(graph->view()->hasFocus() && remove->isEnabled(), kRoadWaitMs);
        QVERIFY(windowtest::chooseWithMouse(road.window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionDelete")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 1, kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);

        // Nothing picked: Delete and Deselect have nothing to act on; Select all has.
        auto *deselect = road.window->findChild<QAction *>(QStringLiteral("actionDeselect"));
        graph->scene()->clearSelection();
        graph->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(graph->view()->hasFocus(), kRoadWaitMs);
        // As the menu shows them when it opens.
        emit road.window->findChild<QMenu *>(QStringLiteral("menuEdit"))->aboutToShow();
        QVERIFY(!remove->isEnabled());
        QVERIFY(!deselect->isEnabled());
        auto *selectAll = road.window->findChild<QAction *>(QStringLiteral("actionSelectAll"));
        QVERIFY(selectAll->isEnabled());

        // A graph with no node left has nothing to select; its nodes back, Select all is on again.
        QVERIFY(keys(QStringLiteral("ctrl+a")));
        QTRY_COMPARE_WITH_TIMEOUT(graph->scene()->selectedItems().size(), 2, kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(remove->isEnabled(), kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 0, kRoadWaitMs);
        emit road.window->findChild<QMenu *>(QStringLiteral("menuEdit"))->aboutToShow();
        QVERIFY(graph->view()->hasFocus());
        // Read before the nodes come back, so that the tests after this one find them.
        const bool offWhenEmpty = !selectAll->isEnabled();
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);
        QVERIFY(offWhenEmpty);
        emit road.window->findChild<QMenu *>(QStringLiteral("menuEdit"))->aboutToShow();
        QVERIFY(selectAll->isEnabled());
    }

    // With a node script shown, the page's steps on the scripts (one made, deleted or renamed) come
    // after the graph's own: Ctrl+Z, Ctrl+Shift+Z and the Edit menu take them back and do them again,
    // and the gateway keeps exactly what it held before.
    void scriptStepsAreStepsOfTheGraphPage_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("new") << QStringLiteral("New script \"Spare\"");
        QTest::newRow("delete") << QStringLiteral("Delete script \"Follow\"");
        QTest::newRow("rename") << QStringLiteral("Rename script \"Follow\"");
    }
    void scriptStepsAreStepsOfTheGraphPage()
    {
        QFETCH(QString, step);
        TessanMainWindow *window = road.window.get();
        ScriptGraphEditorWidget *graph = road.graph();
        const auto nodeCount = [graph] { return graph->scene()->graph().nodes.size(); };
        const auto stored = [this] { return projectOf(road.gw, QStringLiteral("Plant")).value(QStringLiteral("scripts")).toArray(); };
        const auto names = [](const QJsonArray &scripts) {
            QStringList out;
            for (const QJsonValue &script : scripts)
                out << script.toObject().value(QStringLiteral("name")).toString();
            return out;
        };
        const auto settled = [this] { return road.settled(); };
        const auto onGraph = [this] { return road.focusGraph(); };
        const auto undoText = [this] { return road.undoText(); };
        QVERIFY(road.editor()->showsNodeScript());
        QCOMPARE(road.editor()->shownName(), QStringLiteral("SetC"));
        road.editor()->flushPendingCommit();
        QVERIFY(settled());
        const QJsonArray before = stored();
        QVERIFY(names(before).contains(QStringLiteral("Follow")));

        if (step.startsWith(QLatin1String("New"))) {
            QVERIFY(road.create("tagChange", QStringLiteral("Spare"), false, QStringLiteral("[DEFAULT]A")));
            emit window->projectBrowser()->scriptOpenRequested(QStringLiteral("SetC"));
            QTRY_VERIFY_WITH_TIMEOUT(road.editor()->shownName() == QStringLiteral("SetC") && road.editor()->showsNodeScript(),
                                     kRoadWaitMs);
        } else if (step.startsWith(QLatin1String("Delete"))) {
            // The panel asked already.
            emit window->projectBrowser()->scriptDeleteRequested(QStringLiteral("Follow"));
        } else {
            emit window->projectBrowser()->scriptRenameRequested(QStringLiteral("Follow"), QStringLiteral("Follow renamed"));
        }
        QVERIFY(settled());
        const QJsonArray after = stored();
        QVERIFY(names(after) != names(before));
        QVERIFY(onGraph());
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo ") + step, kRoadWaitMs);

        // A node deleted on the graph: its step goes first, then the page's.
        ScriptGraphNodeItem *write = nullptr;
        for (ScriptGraphNodeItem *node : graph->scene()->nodeItems())
            if (node->kind() == scriptnode::WriteTag)
                write = node;
        QVERIFY(write);
        graph->scene()->clearSelection();
        write->setSelected(true);
        auto *remove = window->findChild<QAction *>(QStringLiteral("actionDelete"));
        QTRY_VERIFY_WITH_TIMEOUT(remove->isEnabled(), kRoadWaitMs);
        remove->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 1, kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo ") + step, kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(names(stored()), names(before), kRoadWaitMs);
        QVERIFY(settled());
        QCOMPARE(stored(), before);
        QVERIFY(road.editor()->showsNodeScript());
        QVERIFY(onGraph());
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(names(stored()), names(after), kRoadWaitMs);
        QVERIFY(onGraph());
        QVERIFY(windowtest::chooseWithMouse(window, QStringLiteral("menuEdit"), QStringLiteral("actionUndo")));
        QTRY_COMPARE_WITH_TIMEOUT(names(stored()), names(before), kRoadWaitMs);
        QVERIFY(settled());
        QCOMPARE(stored(), before);
        QCOMPARE(road.editor()->shownName(), QStringLiteral("SetC"));
    }

    // A trigger set, on the shown script in its panel or from the project browser, or on another
    // from the browser, leaves the graph as it is and so keeps the graph's own steps: Undo and Redo
    // take both in the order they were made, and a graph edit after the trigger's undo drops its redo.
    void aTriggerStepKeepsTheGraphsSteps_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("inPanel");
        QTest::newRow("the shown one, in its panel") << QStringLiteral("SetC") << QStringLiteral("[DEFAULT]B") << true;
        QTest::newRow("the shown one, from the browser") << QStringLiteral("SetC") << QStringLiteral("[DEFAULT]C") << false;
        QTest::newRow("another, from the browser") << QStringLiteral("Follow") << QStringLiteral("[DEFAULT]C") << false;
    }
    void aTriggerStepKeepsTheGraphsSteps()
    {
        QFETCH(QString, script);
        QFETCH(QString, tag);
        QFETCH(bool, inPanel);
        TessanMainWindow *window = road.window.get();
        ScriptGraphEditorWidget *graph = road.graph();
        const auto nodeCount = [graph] { return graph->scene()->graph().nodes.size(); };
        const auto trigger = [this, script] { return storedScript(road.gw, script).value(QStringLiteral("triggerTag")).toString(); };
        const auto settled = [this] { return road.settled(); };
        const auto onGraph = [this] { return road.focusGraph(); };
        const auto undoText = [this] { return road.undoText(); };
        auto *redo = window->findChild<QAction *>(QStringLiteral("actionRedo"));
        QVERIFY(road.editor()->showsNodeScript());
        QCOMPARE(road.editor()->shownName(), QStringLiteral("SetC"));
        QCOMPARE(nodeCount(), 2);
        QVERIFY(settled());
        const QString before = trigger();
        QVERIFY(!before.isEmpty() && before != tag);

        // The Write tag node deleted on the graph, then the trigger set.
        ScriptGraphNodeItem *write = nullptr;
        for (ScriptGraphNodeItem *node : graph->scene()->nodeItems())
            if (node->kind() == scriptnode::WriteTag)
                write = node;
        QVERIFY(write);
        graph->scene()->clearSelection();
        write->setSelected(true);
        QVERIFY(onGraph());
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 1, kRoadWaitMs);
        const QString graphStep = undoText();
        QVERIFY(graphStep != QStringLiteral("Undo"));
        if (inPanel) {
            auto *field = road.editor()->triggerPanel()->findChild<QLineEdit *>(QStringLiteral("scriptTriggerTag"));
            QVERIFY(field);
            field->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), kRoadWaitMs);
            field->selectAll();
            QTest::keyClicks(field, tag);
            QVERIFY(keys(QStringLiteral("Return")));
        } else {
            QString title;
            windowtest::ModalDriver driver;
            driver.then(triggerTag(tag, &title));
            emit window->projectBrowser()->scriptTriggerRequested(script);
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kRoadWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(trigger(), tag, kRoadWaitMs);
        QVERIFY(settled());
        QVERIFY(onGraph());
        const QString triggerStep = QStringLiteral("Undo Trigger of \"%1\"").arg(script);
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), triggerStep, kRoadWaitMs);

        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(trigger(), before, kRoadWaitMs);
        QCOMPARE(nodeCount(), 1);
        QVERIFY(onGraph());
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), graphStep, kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);
        // Redone in the order made: the graph's step, then the trigger.
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 1, kRoadWaitMs);
        QCOMPARE(trigger(), before);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(trigger(), tag, kRoadWaitMs);
        QCOMPARE(nodeCount(), 1);

        // The trigger taken back, then a new node: nothing is left to redo, and the gateway keeps
        // the trigger as it was and the graph as drawn.
        QVERIFY(onGraph());
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(trigger(), before, kRoadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(redo->text(), QStringLiteral("Redo Trigger of \"%1\"").arg(script), kRoadWaitMs);
        QListWidget *toolbox = graph->toolbox();
        const QList<QListWidgetItem *> found = toolbox->findItems(QStringLiteral("Write tag"), Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        toolbox->scrollToItem(found.first());
        const QPoint at = toolbox->visualItemRect(found.first()).center();
        QTest::mouseClick(toolbox->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(toolbox->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(redo->text(), QStringLiteral("Redo"), kRoadWaitMs);
        QVERIFY(onGraph());
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        road.editor()->flushPendingCommit();
        QVERIFY(settled());
        QCOMPARE(trigger(), before);
        QCOMPARE(nodeCount(), 2);

        // Back to Start and the first Write tag for the next row.
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 1, kRoadWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(nodeCount(), 2, kRoadWaitMs);
        road.editor()->flushPendingCommit();
        QVERIFY(settled());
        QCOMPARE(trigger(), before);
    }
};

TESSAN_TEST(TestScriptEditorRoad)
TESSAN_TEST(TestScriptEditorScaleRoad)

} // namespace scripteditorroad

#include "TestScriptEditorRoad.moc"

// Canvas edits in the running designer, with real mouse and key events on a real X server
// against the real gateway, in Child, which inherits Plant: a view it inherits is not edited
// behind the engineer's back, a project change made while the button is held stays beside the
// gesture, a container moves once with its own child, and the page's menu and handles fit.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "inspector/InspectorFixture.h"

#include "app/CanvasInputWatch.h"
#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"
#include "model/ComponentTree.h"
#include "support/BuildPaths.h"

#include "ostrel/widgets/TabBars.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QUndoStack>
#include <QWebEngineView>

#include <memory>
#include <tuple>
#include <utility>

namespace canvaseditsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {

// A deadline for a step on a loaded two-core host, never a pause.
constexpr int kWaitMs = 30000;

QJsonObject box(const char *id, const char *type, int x, int y, int w, int h)
{
    return QJsonObject{{"id", id}, {"type", type}, {"x", x}, {"y", y}, {"width", w}, {"height", h},
                       {"props", QJsonObject{{"text", QString::fromLatin1(id)}}}};
}

QJsonObject view(const char *name, int height, const QJsonArray &children)
{
    return QJsonObject{{"name", name},
                       {"root", QJsonObject{{"id", QStringLiteral("root-") + QString::fromLatin1(name)}, {"type", "coordinate"},
                                            {"x", 0}, {"y", 0}, {"width", 800}, {"height", height},
                                            {"props", QJsonObject{}}, {"children", children}}}};
}

// Child's own views: Local with a container holding a label and a turned label, and Tall, whose
// two labels reach below any window.
QJsonObject childProject()
{
    QJsonObject container = box("box", "coordinate", 300, 100, 300, 200);
    container.insert(QStringLiteral("children"), QJsonArray{box("inner", "label", 10, 20, 100, 30)});
    QJsonObject turned = box("turned", "label", 100, 350, 160, 40);
    turned.insert(QStringLiteral("rotation"), QJsonObject{{"angle", 90}, {"anchor", "50% 50%"}});
    return QJsonObject{{"name", "Child"},
                       {"inheritsFrom", "Plant"},
                       {"screens", QJsonArray{view("Local", 500, {box("solo", "label", 100, 40, 200, 40), container, turned}),
                                              view("Tall", 3000, {box("tall-1", "label", 0, 0, 380, 3000),
                                                                  box("tall-2", "label", 400, 0, 380, 3000)})}}};
}

} // namespace

class TestCanvasEditsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<windowtest::LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QVariant page(const QString &script) { return windowtest::pageRun(window.get(), script); }
    QUndoStack *stack() { return window->findChild<QUndoStack *>(); }

    QPoint onScreen(const QVariantList &at)
    {
        if (at.size() != 2)
            return {};
        return window->canvasView()->mapToGlobal(QPoint(qRound(at[0].toDouble()), qRound(at[1].toDouble())));
    }
    // A point of a component as drawn: fx, fy are fractions of its box.
    QPoint pointOf(const QString &id, double fx = 0.5, double fy = 0.5)
    {
        return canvastest::pointOf(window.get(), id, fx, fy, QStringLiteral("#stage "));
    }
    bool open(const QString &name, const QString &id)
    {
        window->openScreen(name);
        return QTest::qWaitFor([&] { return !pointOf(id).isNull(); }, kWaitMs);
    }
    QVariantMap ownView(const QString &name)
    {
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == name)
                return s.toMap();
        return {};
    }
    QVariantMap stored(const QString &name, const QString &id)
    {
        std::function<QVariantMap(const QVariantMap &)> walk = [&](const QVariantMap &c) -> QVariantMap {
            if (c.value(QStringLiteral("id")).toString() == id)
                return c;
            for (const QVariant &child : c.value(QStringLiteral("children")).toList()) {
                const QVariantMap hit = walk(child.toMap());
                if (!hit.isEmpty())
                    return hit;
            }
            return {};
        };
        return walk(ownView(name).value(QStringLiteral("root")).toMap());
    }
    int storedX(const QString &id) { return stored(QStringLiteral("Local"), id).value(QStringLiteral("x")).toInt(); }
    QString storedText(const QString &id)
    {
        return stored(QStringLiteral("Local"), id).value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString();
    }
    int handles() { return page(QStringLiteral("document.querySelectorAll('#overlay .handle').length")).toInt(); }
    int models() { return page(QStringLiteral("ostrelCanvas.models()")).toInt(); }

    // Clicks the first, Shift-clicks the others, each at fy of its height.
    bool select(const QStringList &ids, double fy = 0.5)
    {
        return selectByClicks(window.get(), ids, [&](const QString &id) { return pointOf(id, 0.5, fy); }, kWaitMs);
    }
    // Sets a component's text through the bridge, as another part of the designer does.
    bool setText(const QString &id, const QString &text)
    {
        QVariantMap local = ownView(QStringLiteral("Local"));
        QVariantMap root = local.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        for (QVariant &entry : children) {
            QVariantMap c = entry.toMap();
            if (c.value(QStringLiteral("id")).toString() != id)
                continue;
            QVariantMap props = c.value(QStringLiteral("props")).toMap();
            props.insert(QStringLiteral("text"), text);
            c.insert(QStringLiteral("props"), props);
            entry = c;
        }
        root.insert(QStringLiteral("children"), children);
        local.insert(QStringLiteral("root"), root);
        return window->bridge()->upsertScreen(local);
    }
    bool pressAt(const QPoint &at)
    {
        return xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) && xdo({"mousedown", "1"});
    }
    bool moveTo(const QPoint &at) { return xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}); }

private slots:
    void initTestCase()
    {
        log = std::make_unique<windowtest::LogCapture>();
        QVERIFY(startPlantGateway(gw));
        const HttpAnswer saved = gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Child"), childProject());
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Child")),
                                                    QStringLiteral("Child"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        QVERIFY(open(QStringLiteral("Local"), QStringLiteral("solo")));
    }

    // A save an earlier step made is answered before the next step looks for its own question:
    // on a loaded host a late answer's box would otherwise be the first one that step meets.
    void init()
    {
        if (window)
            QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->saveInFlight(), 60000);
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        QCOMPARE(log->count(QStringLiteral("[DesignerJS]")), 0);
        log.reset();
    }

    // Plant's Main, shown read-only in Child, takes no stacking, grouping, duplicating or aligning:
    // those commands are off on its canvas, and their keys typed in a text field stay in the field,
    // with no question to override the view and no change.
    void anInheritedViewTakesNoCanvasOnlyCommand()
    {
        QVERIFY(ownView(QStringLiteral("Main")).isEmpty());
        auto back = qScopeGuard([this] { open(QStringLiteral("Local"), QStringLiteral("solo")); });
        QVERIFY(open(QStringLiteral("Main"), QStringLiteral("label-1")));
        const int steps = stack()->count();
        const bool dirty = window->bridge()->dirty();
        QSignalSpy asked(window->bridge(), &TessanBridge::overrideInheritedScreenRequested);
        DialogAnswerer cancel({QStringLiteral("Cancel"), QStringLiteral("Cancel")});
        QVERIFY(select({QStringLiteral("label-1"), QStringLiteral("button-1")}));
        const QStringList commands{"actionArrange_front", "actionArrange_back", "actionArrange_forward",
                                   "actionArrange_backward", "actionGroup", "actionUngroup", "actionDuplicate",
                                   "actionAlign_left", "actionAlign_distributeH"};
        for (const QString &name : commands)
            QVERIFY2(!window->findChild<QAction *>(name)->isEnabled(), qPrintable(name));

        window->showLeftDockTab(QStringLiteral("tags"));
        auto *filter = window->findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"));
        QVERIFY(filter);
        QTRY_VERIFY_WITH_TIMEOUT(filter->isVisible(), kWaitMs);
        QVERIFY(clickAt(filter->mapToGlobal(filter->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(filter->hasFocus(), kWaitMs);
        for (const QString &name : commands)
            QVERIFY2(!window->findChild<QAction *>(name)->isEnabled(), qPrintable(name));
        // End reaches the filter after the others through the same queue.
        struct EndSeen : QObject {
            bool seen = false;
            bool eventFilter(QObject *, QEvent *event) override
            {
                seen = seen || (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_End);
                return false;
            }
        } end;
        filter->installEventFilter(&end);
        for (const char *key : {"ctrl+g", "ctrl+shift+g", "ctrl+bracketleft", "ctrl+bracketright", "ctrl+shift+bracketleft",
                                "ctrl+shift+bracketright", "ctrl+d", "End"})
            QVERIFY(keys(QString::fromLatin1(key)));
        QTRY_VERIFY_WITH_TIMEOUT(end.seen, kWaitMs);
        QCOMPARE(asked.count(), 0);
        QVERIFY(cancel.seen.isEmpty());
        QCOMPARE(stack()->count(), steps);
        QCOMPARE(window->bridge()->dirty(), dirty);
        QVERIFY(ownView(QStringLiteral("Main")).isEmpty());
    }

    // Plant's Main, shown read-only in Child: no drag, nudge, delete, cut, paste or inspector
    // edit changes it. The first edit asks once whether to override it; Override makes it Child's own.
    void anInheritedViewIsNotEditedOnTheSly()
    {
        QVERIFY(ownView(QStringLiteral("Main")).isEmpty());
        auto back = qScopeGuard([this] { open(QStringLiteral("Local"), QStringLiteral("solo")); });
        QVERIFY(open(QStringLiteral("Main"), QStringLiteral("label-1")));
        const int steps = stack()->count();
        const bool dirty = window->bridge()->dirty();
        QSignalSpy asked(window->bridge(), &TessanBridge::overrideInheritedScreenRequested);
        // Answers beside the one expected: a further question is seen and counted, not left open.
        DialogAnswerer cancel({QStringLiteral("Cancel"), QStringLiteral("Cancel"), QStringLiteral("Cancel")});
        QVERIFY(select({QStringLiteral("label-1")}));
        QCOMPARE(handles(), 0);
        QVERIFY(dragBy(pointOf(QStringLiteral("label-1")), QPoint(40, 0)));
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(cancel.seen.size(), 1, kWaitMs);
        QCOMPARE(cancel.seen.first().title, QStringLiteral("Override inherited view"));
        // Asked without holding the page's call: nothing under the question waits in a loop of its own.
        const int level = QThread::currentThread()->loopLevel();
        QCOMPARE(cancel.seen.first().loopLevel, level);
        QVERIFY(select({QStringLiteral("label-1")}));
        for (const char *key : {"shift+Down", "Delete", "ctrl+x", "ctrl+v"})
            QVERIFY(keys(QString::fromLatin1(key)));
        QVERIFY(select({QStringLiteral("label-1"), QStringLiteral("button-1")}));
        window->findChild<QAction *>(QStringLiteral("actionAlign_left"))->trigger();
        QVERIFY(keys(QStringLiteral("ctrl+g")));

        // The inspector shows the label, but a typed text is not written and makes no step.
        QVERIFY(select({QStringLiteral("label-1")}));
        QLineEdit *text = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((text = inspectortest::editorFor<QLineEdit>(window->propertyInspector(), QStringLiteral("text"))),
                                 kWaitMs);
        inspectortest::typeAndLeave(text, QStringLiteral("Changed"));
        // A later key through the same queue: once its selection change is in, the ones before it were handled.
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kWaitMs));
        QCOMPARE(asked.count(), 1);
        QStringList questions;
        for (const DialogAnswerer::Seen &one : std::as_const(cancel.seen))
            questions << one.title + QLatin1String(": ") + one.text;
        QVERIFY2(cancel.seen.size() == 1, qPrintable(questions.join(QLatin1String(" | "))));
        QCOMPARE(stack()->count(), steps);
        QCOMPARE(window->bridge()->dirty(), dirty);
        QVERIFY(ownView(QStringLiteral("Main")).isEmpty());
        QVERIFY(window->bridge()->latestProjectScreens().value(QStringLiteral("overriddenScreens")).toList().isEmpty());

        // Opened again, the first edit asks again; Override copies it, and then it is Child's to edit.
        QVERIFY(open(QStringLiteral("Local"), QStringLiteral("solo")));
        QVERIFY(open(QStringLiteral("Main"), QStringLiteral("label-1")));
        DialogAnswerer override({QStringLiteral("Override")});
        QVERIFY(select({QStringLiteral("label-1")}));
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_VERIFY_WITH_TIMEOUT(!ownView(QStringLiteral("Main")).isEmpty(), kWaitMs);
        QCOMPARE(override.seen.size(), 1);
        QCOMPARE(override.seen.first().loopLevel, level);
        QCOMPARE(stored(QStringLiteral("Main"), QStringLiteral("label-1")).value(QStringLiteral("x")).toInt(), 100);
        QVERIFY(select({QStringLiteral("label-1")}));
        QTRY_COMPARE_WITH_TIMEOUT(handles(), 8, kWaitMs);
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("Main"), QStringLiteral("label-1")).value(QStringLiteral("x")).toInt(), 101,
                                  kWaitMs);

        // Reverting asks the same way, holding nothing under it, and Plant's view is Child's again.
        DialogAnswerer revert({QStringLiteral("Revert")});
        window->revertInheritedView(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(ownView(QStringLiteral("Main")).isEmpty(), kWaitMs);
        QCOMPARE(revert.seen.size(), 1);
        QCOMPARE(revert.seen.first().title, QStringLiteral("Revert to inherited view"));
        QCOMPARE(revert.seen.first().loopLevel, level);
        // The revert is saved at once; its answer comes before the next question is looked for.
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->saveInFlight(), 60000);
    }

    // Plant's Main, open read-only in Child, keeps its tab through an edit of Child's own view
    // and that edit's undo and redo: each step closes the tabs of views it took away, and an
    // inherited view is not one of them.
    void anInheritedViewKeepsItsTabThroughOtherEdits()
    {
        QVERIFY(ownView(QStringLiteral("Main")).isEmpty());
        QVERIFY(open(QStringLiteral("Main"), QStringLiteral("label-1")));
        QVERIFY(open(QStringLiteral("Local"), QStringLiteral("solo")));
        const QStringList tabs = window->openViews();
        QVERIFY2(tabs.contains(QStringLiteral("Main")) && tabs.contains(QStringLiteral("Local")), qPrintable(tabs.join(", ")));
        const QString before = storedText(QStringLiteral("solo"));
        const QString edited = QStringLiteral("Edited beside Main");
        const int index = stack()->index();
        QVERIFY(setText(QStringLiteral("solo"), edited));
        QCOMPARE(stack()->index(), index + 1);
        QCOMPARE(window->openViews(), tabs);
        stack()->undo();
        QTRY_COMPARE_WITH_TIMEOUT(storedText(QStringLiteral("solo")), before, kWaitMs);
        QCOMPARE(window->openViews(), tabs);
        stack()->redo();
        QTRY_COMPARE_WITH_TIMEOUT(storedText(QStringLiteral("solo")), edited, kWaitMs);
        QCOMPARE(window->openViews(), tabs);
        stack()->undo();
        QTRY_COMPARE_WITH_TIMEOUT(storedText(QStringLiteral("solo")), before, kWaitMs);
        // Its tab still shows it read-only.
        QVERIFY(open(QStringLiteral("Main"), QStringLiteral("label-1")));
        QCOMPARE(window->openViews(), tabs);
        QVERIFY2(window->windowTitle().contains(QStringLiteral("(inherited from Plant, read-only)")), qPrintable(window->windowTitle()));
        QVERIFY(open(QStringLiteral("Local"), QStringLiteral("solo")));
    }

    // The breadcrumb gives the size of the view shown, an inherited one's too (Plant's Flow).
    void theBreadcrumbFollowsTheViewShown()
    {
        auto back = qScopeGuard([this] { open(QStringLiteral("Local"), QStringLiteral("solo")); });
        auto *crumb = window->findChild<BreadcrumbBar *>();
        QVERIFY(crumb);
        const QList<std::tuple<QString, QString, QSize>> steps{{QStringLiteral("Tall"), QStringLiteral("tall-1"), QSize(800, 3000)},
                                                               {QStringLiteral("Flow"), QStringLiteral("flow-label"), QSize(600, 400)},
                                                               {QStringLiteral("Local"), QStringLiteral("solo"), QSize(800, 500)}};
        for (const auto &[name, id, size] : steps) {
            QVERIFY2(open(name, id), qPrintable(name));
            QTRY_COMPARE_WITH_TIMEOUT(crumb->canvasSize(), size, kWaitMs);
        }
        // Back to a view by a click on its tab: the page then reports no size of its own.
        auto *tabs = window->findChild<QTabBar *>(QStringLiteral("viewTabs"));
        QVERIFY(tabs);
        const int tall = window->openViews().indexOf(QStringLiteral("Tall"));
        QVERIFY(tall >= 0);
        QVERIFY(clickAt(tabs->mapToGlobal(tabs->tabRect(tall).center())));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Tall"), kWaitMs);
        QVERIFY(QTest::qWaitFor([&] { return !pointOf(QStringLiteral("tall-1")).isNull(); }, kWaitMs));
        QCOMPARE(crumb->canvasSize(), QSize(800, 3000));
    }

    // Another change of the view reaches the page while the button is held (a write through the
    // bridge, an undo): when the button goes up both the change and the gesture are in the project.
    void aChangeWhileTheButtonIsHeldIsKept_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("drag");
        QTest::newRow("a write, then a drag") << false << true;
        QTest::newRow("a write, a press, then a nudge") << false << false;
        QTest::newRow("an undo, then a drag") << true << true;
    }
    void aChangeWhileTheButtonIsHeldIsKept()
    {
        QFETCH(bool, undo);
        QFETCH(bool, drag);
        const QVariantMap start = ownView(QStringLiteral("Local"));
        auto restore = qScopeGuard([&] {
            xdo({"mouseup", "1"});
            window->bridge()->upsertScreen(start);
        });
        QCOMPARE(storedX(QStringLiteral("solo")), 100);
        if (undo)
            QVERIFY(setText(QStringLiteral("solo"), QStringLiteral("Before undo")));
        const QString expected = undo ? QStringLiteral("solo") : QStringLiteral("Written meanwhile");
        QVERIFY(select({QStringLiteral("solo")}));
        const QPoint from = pointOf(QStringLiteral("solo"));
        QVERIFY(pressAt(from));
        if (drag)
            QVERIFY(moveTo(from + QPoint(20, 0)));
        // The change must come while the page holds the gesture.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("ostrelCanvas.gesture()")).toString(), QStringLiteral("move"), kWaitMs);
        if (drag)
            QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelector('#stage [data-id=\"solo\"]').style.left")).toString(),
                                      QStringLiteral("120px"), kWaitMs);
        const int seen = models();
        if (undo)
            QVERIFY(xdo({"key", "ctrl+z"}));
        else
            QVERIFY(setText(QStringLiteral("solo"), expected));
        QTRY_COMPARE_WITH_TIMEOUT(storedText(QStringLiteral("solo")), expected, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(models() > seen, kWaitMs);
        if (drag)
            QVERIFY(moveTo(from + QPoint(40, 0)));
        QVERIFY(xdo({"mouseup", "1"}));
        if (!drag)
            QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(storedX(QStringLiteral("solo")), drag ? 140 : 101, kWaitMs);
        QCOMPARE(storedText(QStringLiteral("solo")), expected);
        // The page shows what the project holds.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelector('#stage [data-id=\"solo\"] .osr-text').textContent")).toString(),
                                  expected, kWaitMs);
    }

    // A container and its own child selected together: the child's place is relative to the
    // container, so it rides along and is not moved a second time.
    void aContainerMovesOnceWithItsChild_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::newRow("nudge") << false;
        QTest::newRow("drag") << true;
    }
    void aContainerMovesOnceWithItsChild()
    {
        QFETCH(bool, drag);
        const QVariantMap start = ownView(QStringLiteral("Local"));
        auto restore = qScopeGuard([&] { window->bridge()->upsertScreen(start); });
        QVERIFY(select({QStringLiteral("box"), QStringLiteral("inner")}));
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        if (drag)
            QVERIFY(dragBy(pointOf(QStringLiteral("box"), 0.9, 0.9), QPoint(30, 0)));
        else
            QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 1, kWaitMs);
        QCOMPARE(storedX(QStringLiteral("box")), drag ? 330 : 310);
        QCOMPARE(storedX(QStringLiteral("inner")), 10);
    }

    // Components of different containers line up where they are drawn, each written in its
    // container's space: the child at 300 + 10 goes left to the label at 100.
    void alignAcrossContainersUsesTheStage_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("solo");
        QTest::addColumn<int>("inner");
        QTest::newRow("left") << "actionAlign_left" << 100 << -200;
        QTest::newRow("right") << "actionAlign_right" << 210 << 10;
    }
    void alignAcrossContainersUsesTheStage()
    {
        QFETCH(QString, command);
        QFETCH(int, solo);
        QFETCH(int, inner);
        const QVariantMap start = ownView(QStringLiteral("Local"));
        auto restore = qScopeGuard([&] { window->bridge()->upsertScreen(start); });
        QVERIFY(select({QStringLiteral("solo"), QStringLiteral("inner")}));
        QAction *action = window->findChild<QAction *>(command);
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWaitMs);
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 1, kWaitMs);
        QCOMPARE(storedX(QStringLiteral("solo")), solo);
        QCOMPARE(storedX(QStringLiteral("inner")), inner);
        QCOMPARE(storedX(QStringLiteral("box")), 300);
    }

    // A turned component gets no handles: they would stand on its turned outline while a resize
    // works along its own sides. It still shows as selected.
    // Delete asks first; the question is opened and not waited on: the key's call from the page
    // returns at once, and the page goes on talking to the designer while it is up.
    void deleteAsksWithoutHoldingTheCanvas_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << QStringLiteral("&Yes") << true;
        QTest::newRow("no") << QStringLiteral("&No") << false;
    }
    void deleteAsksWithoutHoldingTheCanvas()
    {
        QFETCH(QString, button);
        QFETCH(bool, deleted);
        const QVariantMap start = ownView(QStringLiteral("Local"));
        auto restore = qScopeGuard([&] { window->bridge()->upsertScreen(start); });
        QVERIFY(select({QStringLiteral("solo")}));
        const int steps = stack()->count();
        const int level = QThread::currentThread()->loopLevel();
        QSignalSpy failed(window->bridge(), &TessanBridge::projectScreensSaveFailed);
        DialogAnswerer answer({button});
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(answer.seen.size(), 1, kWaitMs);
        QCOMPARE(answer.seen.first().title, QStringLiteral("Delete component"));
        QCOMPARE(answer.seen.first().loopLevel, level);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWaitMs);
        QCOMPARE(stored(QStringLiteral("Local"), QStringLiteral("solo")).isEmpty(), deleted);
        QCOMPARE(stack()->count(), steps + (deleted ? 1 : 0));
        // A delete saves at once: its answer comes here, not under the next row's question.
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->saveInFlight(), 60000);
        QCOMPARE(failed.count(), 0);
    }

    // Paste JSON reads the clipboard on a worker; what it cannot paste is told in a notice that
    // its answer does not wait on.
    void pasteJsonTellsWithoutHoldingTheCanvas_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("told");
        QString deep = QStringLiteral("{\"type\":\"label\"}");
        for (int i = 0; i < kPasteJsonDepthLimit + 2; ++i)
            deep = QStringLiteral("{\"type\":\"coordinate\",\"children\":[%1]}").arg(deep);
        QTest::newRow("not JSON") << QStringLiteral("{") << QStringLiteral("Clipboard does not contain valid JSON");
        QTest::newRow("several") << QStringLiteral("[{\"type\":\"label\"},{\"type\":\"label\"}]")
                                 << QStringLiteral("JSON array");
        QTest::newRow("too deep") << deep << QStringLiteral("levels deep");
    }
    void pasteJsonTellsWithoutHoldingTheCanvas()
    {
        QFETCH(QString, text);
        QFETCH(QString, told);
        const QVariantMap start = ownView(QStringLiteral("Local"));
        QApplication::clipboard()->setText(text);
        QVERIFY(select({QStringLiteral("solo")}));
        const int level = QThread::currentThread()->loopLevel();
        DialogAnswerer answer({QString()});
        QVERIFY(keys(QStringLiteral("ctrl+alt+v")));
        QTRY_COMPARE_WITH_TIMEOUT(answer.seen.size(), 1, kWaitMs);
        QVERIFY2(answer.seen.first().text.contains(told), qPrintable(answer.seen.first().text));
        QCOMPARE(answer.seen.first().loopLevel, level);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWaitMs);
        QCOMPARE(ownView(QStringLiteral("Local")), start);
    }

    // The page's "Save to library" asks for the item's name without holding the page's call;
    // the name typed saves the component, one undo step.
    void saveToLibraryAsksWithoutHoldingTheCanvas()
    {
        QVERIFY(select({QStringLiteral("solo")}));
        QVERIFY(clickAt(pointOf(QStringLiteral("solo")), 3));
        QVariantList entry;
        QTRY_VERIFY_WITH_TIMEOUT((entry = page(QStringLiteral("(function(){var m=document.getElementById('menu');if(m.hidden)return null;"
                                                              "var b=Array.prototype.find.call(m.querySelectorAll('button'),"
                                                              "function(x){return x.textContent==='Save to library';});"
                                                              "if(!b)return null;var r=b.getBoundingClientRect();"
                                                              "return [r.left+r.width/2,r.top+r.height/2];})()"))
                                              .toList())
                                         .size() == 2,
                                 kWaitMs);
        const int steps = stack()->count();
        const int level = QThread::currentThread()->loopLevel();
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::type(QStringLiteral("Solo kept")));
        QVERIFY(clickAt(onScreen(entry)));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kWaitMs);
        QCOMPARE(driver.loopLevels, QList<int>{level});
        const auto named = [this] {
            for (const QVariant &item : window->bridge()->listLibraryItems())
                if (item.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Solo kept"))
                    return item.toMap();
            return QVariantMap();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!named().isEmpty(), kWaitMs);
        QCOMPARE(named().value(QStringLiteral("components")).toList().value(0).toMap().value(QStringLiteral("id")).toString(),
                 QStringLiteral("solo"));
        QCOMPARE(stack()->count(), steps + 1);
        stack()->undo();
        QTRY_VERIFY_WITH_TIMEOUT(named().isEmpty(), kWaitMs);
    }

    void aTurnedComponentHasNoHandles()
    {
        QVERIFY(select({QStringLiteral("solo")}));
        QTRY_COMPARE_WITH_TIMEOUT(handles(), 8, kWaitMs);
        QVERIFY(select({QStringLiteral("turned")}));
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelectorAll('#overlay .sel').length")).toInt(), 1, kWaitMs);
        QCOMPARE(handles(), 0);
    }

    // The menu for several components has more entries; opened at the bottom of the window it
    // stays whole inside it.
    void theMenuFitsAtTheBottom()
    {
        window->openScreen(QStringLiteral("Tall"));
        QTRY_VERIFY_WITH_TIMEOUT(!pointOf(QStringLiteral("tall-1"), 0.5, 0.01).isNull(), kWaitMs);
        QVERIFY(select({QStringLiteral("tall-1"), QStringLiteral("tall-2")}, 0.01));
        const QVariantList low = page(QStringLiteral("[document.querySelector('#stage [data-id=\"tall-2\"]').getBoundingClientRect().left+40,"
                                                     "window.innerHeight-24]"))
                                     .toList();
        QVERIFY(clickAt(onScreen(low), 3));
        QVariantList menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = page(QStringLiteral("(function(){var m=document.getElementById('menu');if(m.hidden)return null;"
                                                             "var r=m.getBoundingClientRect();return [r.top,r.bottom,window.innerHeight,"
                                                             "m.querySelectorAll('button').length];})()"))
                                             .toList())
                                         .size() == 4,
                                 kWaitMs);
        QCOMPARE(menu.at(3).toInt(), 8);
        QVERIFY2(menu.at(0).toDouble() >= 0 && menu.at(1).toDouble() <= menu.at(2).toDouble(),
                 qPrintable(QStringLiteral("menu %1..%2 in %3").arg(menu.at(0).toDouble()).arg(menu.at(1).toDouble()).arg(menu.at(2).toDouble())));
        QVERIFY(keys(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('menu').hidden")).toBool(), kWaitMs);
        QVERIFY(open(QStringLiteral("Local"), QStringLiteral("solo")));
    }

    // Two nudges sent before the designer has answered the first, and another part of the designer
    // changing the view as the first is stored: the second, made on the page's copy from before
    // that change, does not take it back. Each nudge is one edit.
    void aChangeBetweenTwoNudgesOnTheirWayIsKept_data()
    {
        QTest::addColumn<bool>("changeBetween");
        QTest::newRow("two nudges") << false;
        QTest::newRow("a change between them") << true;
    }
    void aChangeBetweenTwoNudgesOnTheirWayIsKept()
    {
        QFETCH(bool, changeBetween);
        const QVariantMap start = ownView(QStringLiteral("Local"));
        auto restore = qScopeGuard([&] { window->bridge()->upsertScreen(start); });
        QCOMPARE(storedX(QStringLiteral("solo")), 100);
        QVERIFY(select({QStringLiteral("solo")}));
        // One per edit stored, each its own undo step.
        QSignalSpy storedEdits(window->bridge(), &TessanBridge::screenSnapshotMutated);
        bool changed = false;
        const QMetaObject::Connection between =
            connect(window->bridge(), &TessanBridge::screenSnapshotMutated, this, [&] {
                if (changeBetween && !std::exchange(changed, true))
                    setText(QStringLiteral("solo"), QStringLiteral("Changed between"));
            });
        const auto disconnectBetween = qScopeGuard([&] { disconnect(between); });
        const int refusals = log->count(QStringLiteral("Refused the canvas's edit"));
        // Both keys in one task of the page: the second nudge goes before any answer comes back.
        QVERIFY(page(QStringLiteral("['ArrowRight', 'ArrowRight'].forEach(function (k) {"
                                    "document.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true})); }); true"))
                    .toBool());
        const QString text = changeBetween ? QStringLiteral("Changed between") : QStringLiteral("solo");
        const int x = 102;
        const int edits = changeBetween ? 3 : 2;
        QTRY_VERIFY2_WITH_TIMEOUT(storedEdits.count() == edits
                                      || log->count(QStringLiteral("Refused the canvas's edit")) > refusals,
                                  qPrintable(QStringLiteral("%1 edit(s) stored, x %2, text \"%3\"")
                                                 .arg(storedEdits.count())
                                                 .arg(storedX(QStringLiteral("solo")))
                                                 .arg(storedText(QStringLiteral("solo")))),
                                  kWaitMs);
        QCOMPARE(storedText(QStringLiteral("solo")), text);
        QCOMPARE(storedX(QStringLiteral("solo")), x);
        QCOMPARE(storedEdits.count(), edits);
        // The page shows what the project holds.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelector('#stage [data-id=\"solo\"]').style.left")).toString(),
                                  QStringLiteral("%1px").arg(x), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelector('#stage [data-id=\"solo\"] .osr-text').textContent")).toString(),
                                  text, kWaitMs);
    }

    // A switch to another project right behind a nudge, the page's edit still on its way: the
    // edit is Child's, so the switch asks about it and saves it there.
    void aSwitchRightAfterANudgeKeepsItInItsProject()
    {
        const QVariantMap start = ownView(QStringLiteral("Local"));
        QCOMPARE(storedX(QStringLiteral("solo")), 100);
        QVERIFY(screensSaved(window.get()));
        QVERIFY(select({QStringLiteral("solo")}));
        auto *inputs = window->findChild<CanvasInputWatch *>();
        QVERIFY(inputs);
        const quint64 before = inputs->count();
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        DialogAnswerer answer({QStringLiteral("Save")});
        QVERIFY(keys(QStringLiteral("Right")));
        // The key has reached the page's widget and no more: its edit is not here yet.
        QVERIFY(QTest::qWaitFor([&] { return inputs->count() > before; }, kWaitMs));
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(90000));
        QCOMPARE(window->projectName(), QStringLiteral("Plant"));
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen.first().title, QStringLiteral("Unsaved changes"));
        QFile file(gw.dataDir() + QStringLiteral("/projects/Child/screens/Local.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int onGateway = -1;
        for (const QJsonValue &c : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("root")).toObject()
                                       .value(QStringLiteral("children")).toArray())
            if (c.toObject().value(QStringLiteral("id")).toString() == QLatin1String("solo"))
                onGateway = c.toObject().value(QStringLiteral("x")).toInt();
        QCOMPARE(onGateway, 101);
        // Back in Child as it was, saved, for the tests after.
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        QVERIFY(complete.wait(90000));
        window->bridge()->upsertScreen(start);
        QVERIFY(screensSaved(window.get()));
        QVERIFY(open(QStringLiteral("Local"), QStringLiteral("solo")));
    }

    // Ctrl+S or Ctrl+Q pressed right behind a nudge or a drag, the page's edit still on its way:
    // the save takes it, and the close asks about it and saves it. Last: the close ends the window.
    void aSaveOrCloseRightAfterAnEditTakesIt_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::addColumn<QString>("then");
        QTest::addColumn<int>("x");
        QTest::newRow("a nudge, then Ctrl+S") << false << QStringLiteral("ctrl+s") << 101;
        QTest::newRow("a drag, then Ctrl+S") << true << QStringLiteral("ctrl+s") << 130;
        QTest::newRow("a nudge, then Ctrl+Q") << false << QStringLiteral("ctrl+q") << 101;
    }
    void aSaveOrCloseRightAfterAnEditTakesIt()
    {
        QFETCH(bool, drag);
        QFETCH(QString, then);
        QFETCH(int, x);
        const bool closing = then == QLatin1String("ctrl+q");
        const QVariantMap start = ownView(QStringLiteral("Local"));
        auto restore = qScopeGuard([&] { window->bridge()->upsertScreen(start); });
        QCOMPARE(storedX(QStringLiteral("solo")), 100);
        // Nothing unsaved but the edit: a close that misses it asks nothing.
        QVERIFY(screensSaved(window.get()));
        QVERIFY(!window->bridge()->dirty());
        QVERIFY(select({QStringLiteral("solo")}));
        QSignalSpy events(window->bridge(), &TessanBridge::hostEvent);
        const auto saved = [&] {
            for (const QList<QVariant> &e : events)
                if (e.at(0).toString() == QLatin1String("projectScreensSaved"))
                    return true;
            return false;
        };
        DialogAnswerer answer(closing ? QStringList{QStringLiteral("Save")} : QStringList{});
        // Both go out before the window reads either, as when typed in one stroke.
        if (drag)
            QVERIFY(dragBy(pointOf(QStringLiteral("solo")), QPoint(30, 0)) && keys(then));
        else
            QVERIFY(xdo({"key", "--clearmodifiers", "Right", then}));
        if (closing) {
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kWaitMs);
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen.first().title, QStringLiteral("Unsaved changes"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(saved(), kWaitMs);
        // Read where the gateway keeps the view: leaving signed out the session the fixture shares.
        QFile file(gw.dataDir() + QStringLiteral("/projects/Child/screens/Local.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int onGateway = -1;
        for (const QJsonValue &c : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("root")).toObject()
                                       .value(QStringLiteral("children")).toArray())
            if (c.toObject().value(QStringLiteral("id")).toString() == QLatin1String("solo"))
                onGateway = c.toObject().value(QStringLiteral("x")).toInt();
        QCOMPARE(onGateway, x);
    }
};

TESSAN_TEST(TestCanvasEditsRoad)

} // namespace canvaseditsroad
#include "TestCanvasEditsRoad.moc"

// The designer's canvas page in the running designer, with real mouse and key events on a
// real X server against the real gateway: selecting, moving, undoing, adding and deleting
// reach the gateway's project exactly; Preview shows live values and writes a tag.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProblemsPanel.h"
#include "inspector/PropertyEditor.h"
#include "model/ComponentCatalogue.h"
#include "model/ProblemsValidation.h"
#include "model/TessanClipboardManager.h"
#include "palette/ComponentPalette.h"
#include "support/BuildPaths.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QInputDialog>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUndoStack>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace canvasroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {
// How long the page, the window manager and the gateway may take to answer a step on a loaded
// two-core host; a deadline, never a pause.
constexpr int kCanvasWaitMs = 30000;
// A save asked for while the edit's own is travelling goes after it, and each waits for its answer.
constexpr int kSaveLandsMs = 3 * kCanvasWaitMs;
} // namespace

// Drives one maximised designer window through a row of test slots that Qt Test runs in
// declaration order, between initTestCase and cleanupTestCase. Input goes in as real mouse and key
// events; results are read back from three places: the bridge's list of views, the page through
// scripts, and the gateway's stored project. The slots share the window, its undo stack, its
// clipboard and the view "Main", so a slot relies on the state the ones before it leave, such as
// four children on Main with label-1 at 100, 100. A slot that edits therefore undoes its steps or
// writes the old view back.
class TestCanvasRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    // Created before the window and read after the window is gone, so console lines from the
    // page's first load to its closing are counted.
    std::unique_ptr<windowtest::LogCapture> log;
    // Declared after gw, so if a failed start leaves it to the destructor, the window still goes
    // before the gateway it talks to.
    std::unique_ptr<TessanMainWindow> window;
    // Lives for the whole run rather than in one slot, because the schemas arrive while
    // initTestCase waits and are checked in a later slot.
    std::unique_ptr<QSignalSpy> schemas;
    // Hash of Main's file before the first drag, handed from clickSelectsAndDragMoves to
    // undoKeyPutsTheFileBack. Empty means the first of the two did not get that far.
    QByteArray shaBeforeDrag;

    // The value of the script's last expression comes back as a QVariant. That is why scripts of
    // several statements here are wrapped in a function that returns, or end in a plain "true".
    QVariant page(const QString &script) { return windowtest::pageRun(window.get(), script); }

    // The middle of a component on the screen, from where the page draws it.
    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id); }
    // Looks in a project as the gateway returned it, among the direct children of the view's root
    // and not deeper. An unknown view or id gives an empty object, whose numbers then read as 0.
    QJsonObject component(const QJsonObject &project, const QString &view, const QString &id)
    {
        // The array made by toArray() is a value of its own that the range-for keeps alive, so it
        // does not matter that the objects it was taken from are gone.
        for (const QJsonValue &s : project.value(QStringLiteral("screens")).toArray())
            if (s.toObject().value(QStringLiteral("name")).toString() == view)
                for (const QJsonValue &c : s.toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray())
                    if (c.toObject().value(QStringLiteral("id")).toString() == id)
                        return c.toObject();
        // Reached when no view has the name or the view has no child with that id.
        return {};
    }
    // Counts the direct children in the bridge's model, which an edit reaches before the gateway
    // has it. Use this for the edit itself and saved() before looking at the gateway.
    int childCount(const QString &view)
    {
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == view)
                return s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList().size();
        // Differs from 0, so a view that does not exist is not taken for an empty one.
        return -1;
    }
    // Asked between an edit and a look at the gateway's project or file; without it the look could
    // find the copy from before the edit.
    bool saved() { return screensSaved(window.get()); }
    // The view counts as open when the page has drawn label-1. QPoint::isNull() is true for 0, 0,
    // which stands here for a component that is not drawn yet.
    bool openMain()
    {
        window->openScreen(QStringLiteral("Main"));
        return QTest::qWaitFor([this] { return !centreOf(QStringLiteral("label-1")).isNull(); }, 30000);
    }
    // An empty map stands for a component that is not on Main; the delete tests use exactly that
    // as their proof.
    QVariantMap storedOnMain(const QString &id) { return storedOn(window.get(), QStringLiteral("Main"), id); }
    // Where the page draws a component, in the view's own pixels: left, top, width, height.
    QVariantList drawnBox(const QString &id)
    {
        // Searches under #stage, where the components are drawn, so the handles and marks in
        // #overlay do not get measured.
        return canvastest::drawnBox(window.get(), QStringLiteral("#stage [data-id=\"%1\"]").arg(id));
    }
    // The handle is named by its side, such as "w", "n" or "se". A null point means it is not
    // drawn, so callers wait for a non-null one before they drag.
    QPoint handleAt(const QString &which)
    {
        return pointOfElement(window.get(), QStringLiteral("#overlay .handle[data-h=\"%1\"]").arg(which));
    }
    QString shownText(const QString &id) { return canvastest::shownText(window.get(), id); }

    bool canvasTakesTheKeys() { return canvastest::canvasTakesTheKeys(window.get(), kCanvasWaitMs); }

    // Shift-clicks the components in turn; the first alone is a plain click.
    bool selectOnly(const QStringList &ids)
    {
        return selectByClicks(window.get(), ids, [this](const QString &id) { return centreOf(id); }, kCanvasWaitMs);
    }
    // Returns the complete view as a map. Comparing two of these covers positions, properties,
    // stacking order and groups at once, which is how the tests show that an undo is exact.
    QVariantMap mainScreen()
    {
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                return s.toMap();
        return {};
    }
    // Fetches the project anew at each call and returns the view's root, not the view. A caller
    // compares it with the "root" entry of mainScreen().
    QJsonObject mainOnTheGateway()
    {
        for (const QJsonValue &s : projectOf(gw, QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
            if (s.toObject().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                return s.toObject().value(QStringLiteral("root")).toObject();
        return {};
    }

    // Each edit command of the canvas is one step named for the view; undo puts the view back
    // exactly, on the gateway too, and redo brings the edit back.
    void oneUndoStep()
    {
        // QFETCH reads the row that is current in the running test function, so it works in this
        // helper although the columns belong to everyEditCommandIsOneUndoStep. A failed check
        // returns from the helper alone, which is enough because the slot does nothing after the
        // call.
        QFETCH(QString, command);
        QFETCH(QStringList, selection);
        QFETCH(QString, first);
        QFETCH(QString, step);
        QFETCH(int, spacing);
        // Asked for by type without a name, which yields the first undo stack found under the
        // window.
        auto *stack = window->findChild<QUndoStack *>();
        QAction *action = window->findChild<QAction *>(command);
        QAction *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
        QAction *redo = window->findChild<QAction *>(QStringLiteral("actionRedo"));
        QVERIFY(stack && action && undo && redo);
        const QVariantMap start = mainScreen();
        // The index, not the count, is the mark to return to: undone steps stay on the stack and
        // still count.
        const int startIndex = stack->index();
        // The view as the row found it, for the next, whatever the row met.
        auto restore = qScopeGuard([&] {
            // A row leaves one step above its start, or two when it needed a first command. The
            // limit of four ends the loop when an undo has no effect, as triggering a disabled
            // action does nothing and the index would never fall.
            for (int i = 0; i < 4 && stack->index() > startIndex; ++i)
                undo->trigger();
            // The captures by reference are sound because the variables are declared before the
            // guard and so are destroyed after it.
            const bool undone = QTest::qWaitFor([&] { return mainScreen() == start; }, kCanvasWaitMs);
            window->bridge()->saveProjectScreens();
            // The model can be back before the page has drawn it, and the next row starts by
            // clicking on label-1.
            const bool drawn = QTest::qWaitFor([&] { return !centreOf(QStringLiteral("label-1")).isNull(); }, kCanvasWaitMs);
            if (undone && drawn)
                return;
            // The next row would start from another view: this row fails here, where the cause is.
            const char *why = !undone ? "the undos did not bring back the view the row started from"
                                      : "the page did not draw label-1 again after the undos";
            // The guard also runs after a check has returned early. The row then keeps the message
            // of that first failure and this reason is added as a warning. QFAIL returns from the
            // lambda, which is the last thing the guard does.
            if (QTest::currentTestFailed())
                qWarning("%s", why);
            else
                QFAIL(why);
        });
        QVERIFY(selectOnly(selection));
        // Ungroup is the row that needs this: the two components have to be a group before there
        // is something to take apart.
        if (!first.isEmpty()) {
            const int before = stack->index();
            window->findChild<QAction *>(first)->trigger();
            // Waited for here so that the snapshot taken below already contains the first
            // command's change.
            QTRY_COMPARE_WITH_TIMEOUT(stack->index(), before + 1, kCanvasWaitMs);
        }
        // The action follows a selection made in the page, so it comes on a little later.
        // Triggering it while it is off would do nothing, and the row would fail further down with
        // a less telling message.
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kCanvasWaitMs);
        // Taken after the first command, so a single undo has to lead back to this state and not
        // to the one the row started from.
        const QVariantMap before = mainScreen();
        const int steps = stack->index();
        windowtest::ModalDriver driver;
        // A spacing of -1 means the command asks nothing, so no handler is queued and the recorded
        // list of loop levels must stay empty.
        if (spacing >= 0)
            driver.then([spacing](QWidget *widget) {
                auto *input = qobject_cast<QInputDialog *>(widget);
                // Another dialog than the expected one fails with its class name instead of being
                // handled as an input dialog.
                QVERIFY2(input, widget->metaObject()->className());
                input->setIntValue(spacing);
                input->accept();
            });
        // Noted before the command runs. A dialog run with exec() would be met one loop deeper, so
        // an equal level shows that the command opened it and returned.
        const int level = QThread::currentThread()->loopLevel();
        action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kCanvasWaitMs);
        // The spacing is asked without waiting in a loop of its own.
        QCOMPARE(driver.loopLevels, spacing >= 0 ? QList<int>{level} : QList<int>{});
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), steps + 1, kCanvasWaitMs);
        // Pushing a step drops the steps that could be redone, so count and index agree after it.
        // A command that pushed two steps would stand at steps + 2.
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->undoText(), step);
        // The menu names the step too: for the cut row it reads Undo Cut component from "Main".
        QCOMPARE(undo->text(), QStringLiteral("Undo ") + step);
        const QVariantMap after = mainScreen();
        // Without this a command that pushed an empty step would pass, since undo and redo would
        // both compare equal.
        QVERIFY2(after != before, "the command changed nothing");

        // A save still travelling is followed by the one asked for here; the gateway ends with the last.
        // Read once both are answered: before that the copy from before the edit, which the undo
        // restores, stands there too until the edit's own save lands.
        const auto savesAnswered = [this] { return !window->bridge()->saveInFlight() && !window->bridge()->dirty(); };
        // Goes through the menu action rather than the stack, so the command the user has is what
        // is tested.
        undo->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(mainScreen(), before, kCanvasWaitMs);
        window->bridge()->saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(savesAnswered(), kSaveLandsMs);
        // The model's map is turned into JSON first, so both sides hold JSON values and an integer
        // on one side does not differ from a double on the other.
        QCOMPARE(mainOnTheGateway(), QJsonObject::fromVariantMap(before.value(QStringLiteral("root")).toMap()));
        redo->trigger();
        // Redo must restore the same complete view, including the ids the command gave to new
        // components; a redo that ran the command afresh with new ids would fail here.
        QTRY_COMPARE_WITH_TIMEOUT(mainScreen(), after, kCanvasWaitMs);
        window->bridge()->saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(savesAnswered(), kSaveLandsMs);
        QCOMPARE(mainOnTheGateway(), QJsonObject::fromVariantMap(after.value(QStringLiteral("root")).toMap()));
        // Undo and redo replay the step; they add none.
        QCOMPARE(stack->count(), steps + 1);
    }

private slots:
    // The order matters. The log comes first so that it hears the page load, the gateway next
    // because the window needs its token and address, and the page's path is in the environment
    // before the window is built.
    void initTestCase()
    {
        log = std::make_unique<windowtest::LogCapture>();
        // Stops the run at once when the gateway does not start, as the window below is built with
        // its token and base address.
        QVERIFY(startPlantGateway(gw));
        // The designer's own page, as the bundle lookup finds it in a checkout.
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        // Both spies are attached before the waits below let events through, so signals sent
        // during loading find them listening.
        schemas = std::make_unique<QSignalSpy>(window->bridge(), &TessanBridge::componentSchemasReceived);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        // QSignalSpy::wait() waits for a further signal and does not count those already received.
        // The count is therefore looked at first, here and wherever this pattern returns below.
        QVERIFY(schemas->count() > 0 || schemas->wait(60000));
        // Leaves Main open, which the slots after this one take for granted.
        QVERIFY(openMain());
    }

    // Qt Test runs this after the last slot, whether or not slots failed. The window goes first,
    // so what its page logs while closing is part of the count.
    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        // The page wrote nothing to the console: no error, no warning.
        QCOMPARE(log->count(QStringLiteral("[DesignerJS]")), 0);
        log.reset();
    }

    // Runs before a slot has edited anything, so the one signal counted here is the one that came
    // with the loading.
    void schemasComeOnceFromTheCatalogue()
    {
        QCOMPARE(schemas->count(), 1);
        const QVariantMap all = schemas->at(0).at(0).toMap();
        // Each type the catalogue lists needs a schema under its id. A type without one fails with
        // that id as the message.
        for (const CatalogueEntry &entry : componentCatalogue())
            QVERIFY2(all.contains(entry.typeId), qPrintable(entry.typeId));
        const QVariantList label = all.value(QStringLiteral("label")).toMap().value(QStringLiteral("props")).toList();
        QVERIFY(!label.isEmpty());
        // The order of the properties is part of the check: text has to be the label's first.
        const QVariantMap text = label.first().toMap();
        QCOMPARE(text.value(QStringLiteral("key")).toString(), QStringLiteral("text"));
        QCOMPARE(text.value(QStringLiteral("type")).toString(), QStringLiteral("string"));
        QCOMPARE(text.value(QStringLiteral("default")).toString(), QStringLiteral("Label"));
    }

    // Besides its own checks this slot leaves two things to the next one: the file's hash and a
    // single step to undo.
    void clickSelectsAndDragMoves()
    {
        // Any save still under way must be finished first, or the hash would be of a file about to
        // be rewritten.
        QVERIFY(saved());
        shaBeforeDrag = screenFileSha(gw, QStringLiteral("Plant"), QStringLiteral("Main"));
        QVERIFY2(!shaBeforeDrag.isEmpty(), "the view's file was not found in the gateway's data folder");
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QVERIFY(selected.count() > 0 || selected.wait(20000));
        QCOMPARE(selected.last().at(0).toString(), QStringLiteral("label-1"));
        // The signal's second argument describes the component together with its surroundings: the
        // type of its parent, the name of its view and its own values.
        const QVariantMap data = selected.last().at(1).toMap();
        QCOMPARE(data.value(QStringLiteral("parentType")).toString(), QStringLiteral("coordinate"));
        QCOMPARE(data.value(QStringLiteral("screenName")).toString(), QStringLiteral("Main"));
        QCOMPARE(data.value(QStringLiteral("x")).toInt(), 100);
        // The window keeps the selection on its own account as well; later slots wait on this
        // value before they press a key.
        QCOMPARE(window->selectedComponentId(), QStringLiteral("label-1"));
        // Eight handles stand around the one selected component.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelectorAll('#overlay .handle').length")).toInt(), 8, kCanvasWaitMs);

        // Created after the click, so what it counts comes from the drag.
        QSignalSpy snapshots(window->bridge(), &TessanBridge::screenSnapshotMutated);
        QVERIFY(dragBy(centreOf(QStringLiteral("label-1")), QPoint(40, 0)));
        QVERIFY(snapshots.count() > 0 || snapshots.wait(20000));
        // However many pointer moves the drag consists of, the view changes once, at its end. More
        // than one here would mean more than one undo step for a single drag.
        QCOMPARE(snapshots.count(), 1);
        QVERIFY(saved());
        // Read from the gateway rather than the bridge, so it shows that the edit was stored. 40
        // pixels to the right make x 100 into 140 and leave y at 100.
        const QJsonObject moved = component(projectOf(gw, QStringLiteral("Plant")), QStringLiteral("Main"), QStringLiteral("label-1"));
        QCOMPARE(moved.value(QStringLiteral("x")).toInt(), 140);
        QCOMPARE(moved.value(QStringLiteral("y")).toInt(), 100);
    }

    void undoKeyPutsTheFileBack()
    {
        // Fails early when the previous slot stopped before it took the hash; comparing with an
        // empty one would blame the undo.
        QVERIFY(!shaBeforeDrag.isEmpty());
        // Ctrl+Z typed into the canvas reaches the designer's undo stack once.
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        // Polls the first child of the first view, which is label-1 on Main, until its x of 140 is
        // 100 again.
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonObject::fromVariantMap(window->bridge()->listScreens().value(0).toMap())
                .value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray().at(0).toObject()
                .value(QStringLiteral("x")).toInt(),
            100, 20000);
        QVERIFY(saved());
        // Compares the file as a whole, so an undo that restored x but left another value or the
        // order of the fields changed would be noticed.
        QCOMPARE(screenFileSha(gw, QStringLiteral("Plant"), QStringLiteral("Main")), shaBeforeDrag);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(centreOf(QStringLiteral("label-1")).x() - window->canvasView()->mapToGlobal(QPoint()).x()) > 0, 30000);
    }

    // Begins and ends with four components on Main; the count at the start shows that the slots
    // before have cleaned up.
    void addAndDeleteWithTheKeyboard()
    {
        QCOMPARE(childCount(QStringLiteral("Main")), 4);
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        window->addComponentOfType(ComponentItem::Label);
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 5, 20000);
        QVERIFY(selected.count() > 0 || selected.wait(20000));
        // The new component's id is made while it is added, so it is taken from the selection that
        // follows the adding.
        const QString added = selected.last().at(0).toString();
        const QVariantMap data = selected.last().at(1).toMap();
        QCOMPARE(data.value(QStringLiteral("type")).toString(), QStringLiteral("label"));
        // At the middle of the view, the type's own size.
        QCOMPARE(data.value(QStringLiteral("x")).toInt(), (800 - 200) / 2);
        // The view is 800 by 500 and the label 200 by 32, which gives x 300 and y 234.
        QCOMPARE(data.value(QStringLiteral("y")).toInt(), (500 - 32) / 2);

        // Delete asks first, in the designer; Yes removes it.
        DialogAnswerer yes({QStringLiteral("&Yes")});
        QVERIFY(clickAt(centreOf(added)));
        // The click is handled in the page and reported to the window. Waiting for the report
        // makes sure that Delete meets the new component as the selection.
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), added, kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 4, 20000);
        // Exactly one question, with the title checked below, for a single component. Several go
        // without a question, as heldArrowKeyAndADeleteOfSeveral shows.
        QCOMPARE(yes.seen.size(), 1);
        QCOMPARE(yes.seen.first().title, QStringLiteral("Delete component"));
    }

    // The palette from the keyboard: its search field takes the arrows and Return, the tree never the focus.
    void addFromThePaletteWithTheKeyboard()
    {
        // The slot adds one component and takes it away, so the count moves from 4 to 5 and back.
        QCOMPARE(childCount(QStringLiteral("Main")), 4);
        ComponentPalette *palette = window->componentPalette();
        auto *search = palette->findChild<QLineEdit *>(QStringLiteral("componentPaletteSearch"));
        QVERIFY(search);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+shift+k")));
        // The shortcut is pressed while the canvas has the keyboard, so this also shows that it
        // gets out of the web page to the window.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), search, kCanvasWaitMs);
        // Kept to the end of the slot: the count stays at 1 through the second search, which finds
        // nothing to choose.
        QSignalSpy chosen(palette, &ComponentPalette::componentTypeSelected);
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        // "valv" shows Valve, then Multi-Port Valve; the second Down picks the latter.
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("valv")}));
        QVERIFY(keys(QStringLiteral("Down")) && keys(QStringLiteral("Down")) && keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 5, kCanvasWaitMs);
        QCOMPARE(chosen.count(), 1);
        QVERIFY(selected.count() > 0 || selected.wait(kCanvasWaitMs));
        const QString added = selected.last().at(0).toString();
        QCOMPARE(selected.last().at(1).toMap().value(QStringLiteral("type")).toString(), QStringLiteral("multiport-valve"));
        // The focus stays in the search field after the adding, so a further component could be
        // searched for straight away.
        QCOMPARE(QApplication::focusWidget(), search);

        // One step: Ctrl+Z on the canvas takes it away again.
        QVERIFY(clickAt(centreOf(added)));
        // The focus was still in the search field. The click brings the keyboard to the canvas,
        // and the undo key is pressed once the selection shows that the click was handled.
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), added, kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 4, kCanvasWaitMs);

        // Return with nothing shown adds nothing; the key after it proves Return was handled.
        QVERIFY(keys(QStringLiteral("ctrl+shift+k")));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), search, kCanvasWaitMs);
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("zzq")}));
        // The x lands behind the text that Return left alone, so the field reads zzqx. Seeing it
        // proves that Return, which was sent before it, has been dealt with.
        QVERIFY(keys(QStringLiteral("Return")) && keys(QStringLiteral("x")));
        QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("zzqx"), kCanvasWaitMs);
        // The count is unchanged since the valve was chosen, so Return sent no type at all.
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(childCount(QStringLiteral("Main")), 4);
        // Takes the filter away so that the palette lists its types again, then the canvas gets
        // the keyboard back and the selection is cleared.
        search->clear();
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
    }

    // A held arrow key on a view of hundreds outruns the designer's answer to each press: every
    // press still moves the component and is one step. Several selected components go with one
    // Delete, as one step, not with one question each.
    void heldArrowKeyAndADeleteOfSeveral()
    {
        // A view of its own keeps the mass of components off Main; it is deleted at the end of the
        // slot.
        QVERIFY(window->bridge()->createScreen(QStringLiteral("Bulk")));
        QVariantMap bulk;
        // The new view is read back so that what the bridge put into it stays as it is; the
        // children alone are replaced before it is sent again.
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Bulk"))
                bulk = s.toMap();
        QVariantMap bulkRoot = bulk.value(QStringLiteral("root")).toMap();
        QVariantList many;
        // Twenty columns 60 apart and twenty rows 30 apart, with boxes of 50 by 24 that do not
        // overlap. bulk-21 is column 1 of row 1, at 60, 30, and bulk-22 stands right of it at 120,
        // 30.
        for (int i = 0; i < 400; ++i)
            many << QVariantMap{{"id", QStringLiteral("bulk-%1").arg(i)}, {"type", "label"}, {"x", (i % 20) * 60}, {"y", (i / 20) * 30},
                                {"width", 50}, {"height", 24}, {"props", QVariantMap{{"text", QStringLiteral("B%1").arg(i)}}}};
        bulkRoot.insert(QStringLiteral("children"), many);
        bulk.insert(QStringLiteral("root"), bulkRoot);
        QVERIFY(window->bridge()->upsertScreen(bulk));
        window->openScreen(QStringLiteral("Bulk"));
        // The last of the 400 in the list; once it is drawn the clicks below can find their
        // components.
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("bulk-399")).isNull(), 30000);
        // Gives -1 when the component is gone. The grid starts at 0 and the nudges go to the
        // right, so a negative value cannot be a real position here.
        const auto xOf = [this](const QString &id) {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Bulk"))
                    for (const QVariant &c : s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList())
                        if (c.toMap().value(QStringLiteral("id")).toString() == id)
                            return c.toMap().value(QStringLiteral("x")).toInt();
            return -1;
        };

        QVERIFY(clickAt(centreOf(QStringLiteral("bulk-21"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("bulk-21"), kCanvasWaitMs);
        // Counts changes made by editing. Each arrow press has to give one, even when it arrives
        // before the answer to the one before.
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        constexpr int kPresses = 25;
        // Ten milliseconds between the keys, handed to one xdotool call, so the presses are not
        // slowed by starting a process for each.
        QStringList presses{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"), QStringLiteral("10")};
        for (int i = 0; i < kPresses; ++i)
            presses << QStringLiteral("Right");
        // Typed while the designer runs, as a held key is: the presses meet the answers to earlier ones.
        QProcess typing;
        // The spy's wait runs the event loop, so the designer works on the presses while xdotool
        // sends them. QProcess::waitForFinished() would hold this thread and the presses would
        // pile up until the end.
        QSignalSpy typed(&typing, &QProcess::finished);
        typing.start(QStringLiteral("xdotool"), presses);
        QVERIFY2(typed.wait(60000), qPrintable(typing.errorString()));
        // Checked before the exit code, which means nothing when the process crashed.
        QCOMPARE(typing.exitStatus(), QProcess::NormalExit);
        QVERIFY2(typing.exitCode() == 0, typing.readAllStandardError().left(300).constData());
        // Equality catches both errors: a lost press gives fewer steps, a press answered twice
        // gives more.
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), kPresses, 30000);
        // 25 presses of one pixel each take x from 60 to 85 in the model; the next check wants the
        // same from the page's own element, so the two have not drifted apart.
        QTRY_COMPARE_WITH_TIMEOUT(xOf(QStringLiteral("bulk-21")), 60 + kPresses, kCanvasWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("parseInt(document.querySelector('[data-id=\"bulk-21\"]').style.left)")).toInt(),
                                  60 + kPresses, kCanvasWaitMs);
        // As many undo keys as there were nudges. Fewer than 25 steps on the stack would send the
        // surplus undos into the changes before them.
        presses = QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"), QStringLiteral("20")};
        for (int i = 0; i < kPresses; ++i)
            presses << QStringLiteral("ctrl+z");
        QVERIFY(xdo(presses));
        QTRY_COMPARE_WITH_TIMEOUT(xOf(QStringLiteral("bulk-21")), 60, 30000);

        // Present in case a question does come up. It would be recorded in seen, which has to be
        // empty after the delete.
        DialogAnswerer yes({QStringLiteral("&Yes")});
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        // Shift is held with separate key down and key up events around the click, which adds
        // bulk-22 to the selection. bulk-21 is still selected from the nudges.
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(clickAt(centreOf(QStringLiteral("bulk-22"))));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(multi.count() > 0 || multi.wait(kCanvasWaitMs));
        // The signal's first argument is the list of the selected components.
        QCOMPARE(multi.last().at(0).toList().size(), 2);
        // Drops the nudges counted so far, so that the count after the delete speaks of the delete
        // alone.
        steps.clear();
        QVERIFY(keys(QStringLiteral("Delete")));
        // Two of the 400 are gone in one go, and the single step counted next shows that they were
        // not deleted one after the other.
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Bulk")), 398, 20000);
        QCOMPARE(steps.count(), 1);
        QVERIFY(yes.seen.isEmpty());
        QVERIFY(xOf(QStringLiteral("bulk-21")) < 0 && xOf(QStringLiteral("bulk-22")) < 0);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Bulk")), 400, 20000);
        // The component returns at its own place: column 2 times 60.
        QCOMPARE(xOf(QStringLiteral("bulk-22")), 120);

        // Gets rid of the extra view and reopens Main, since the slots that follow look for
        // label-1 on the canvas.
        QVERIFY(window->bridge()->deleteScreen(QStringLiteral("Bulk")));
        QVERIFY(openMain());
    }

    // The page's menu moves several selected components as a block: their own stacking stays.
    // Several are grouped and ungrouped from the keyboard.
    void severalGoToTheBackAndFrontInTheirOrderAndGroup()
    {
        // The order of the children is the stacking: the first lies at the back, the last on top.
        const auto order = [this] {
            QStringList ids;
            for (const QVariant &c : window->bridge()->listScreens().value(0).toMap().value(QStringLiteral("root")).toMap()
                                         .value(QStringLiteral("children")).toList())
                ids << c.toMap().value(QStringLiteral("id")).toString();
            return ids;
        };
        const QStringList drawn = order();
        // The starting order that the results below are worked out from; another order here would
        // make those lists wrong.
        QCOMPARE(drawn, (QStringList{"label-1", "button-1", "button-2", "note-1"}));
        // Escape empties the selection first, then a plain click and a click with Shift held
        // select the two in the given order. The && chain stops at the first step that fails.
        const auto pick = [this](const QString &first, const QString &second) {
            QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
            return keys(QStringLiteral("Escape")) && clickAt(centreOf(first)) && xdo({QStringLiteral("keydown"), QStringLiteral("shift")}) && clickAt(centreOf(second))
                   && xdo({QStringLiteral("keyup"), QStringLiteral("shift")}) && (multi.count() > 0 || multi.wait(kCanvasWaitMs));
        };
        const auto menuEntry = [this](const QString &on, const QString &text) {
            // Button 3 is the right one, which opens the page's menu on the component.
            if (!clickAt(centreOf(on), 3))
                return false;
            // Filled anew at each poll. The script gives null while the menu is hidden or has no
            // such entry, which becomes an empty list, so a size of 2 means that the entry's
            // centre was found.
            QVariantList at;
            const bool shown = QTest::qWaitFor([&] {
                at = page(QStringLiteral("(function(){var m=document.getElementById('menu');if(m.hidden)return null;"
                                         "var b=[].slice.call(m.querySelectorAll('button')).filter(function(x){return x.textContent==='%1';})[0];"
                                         "if(!b)return null;var r=b.getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()")
                              .arg(text))
                         .toList();
                return at.size() == 2;
            }, kCanvasWaitMs);
            // The script's point is in the page's own pixels. The canvas widget translates it to
            // the screen, where the mouse click is made.
            return shown && clickAt(window->canvasView()->mapToGlobal(QPoint(qRound(at[0].toDouble()), qRound(at[1].toDouble()))));
        };
        // Chosen top one first: each went to the back in turn, and the later one ended under the other.
        QVERIFY(pick(QStringLiteral("label-1"), QStringLiteral("button-2")));
        QVERIFY(menuEntry(QStringLiteral("button-2"), QStringLiteral("Send to back")));
        // From label-1, button-1, button-2, note-1 the two selected go to the front of the list as
        // a block, label-1 still before button-2, and button-1 and note-1 close up behind.
        QTRY_COMPARE_WITH_TIMEOUT(order(), (QStringList{"label-1", "button-2", "button-1", "note-1"}), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(order(), drawn, kCanvasWaitMs);
        // Picked in the opposite order on purpose: the result has label-1 before button-2 all the
        // same, so the stacking decides and not the order of the clicks.
        QVERIFY(pick(QStringLiteral("button-2"), QStringLiteral("label-1")));
        QVERIFY(menuEntry(QStringLiteral("label-1"), QStringLiteral("Bring to front")));
        // The pair moves to the end of the list, which is the top, and button-1 and note-1 slide
        // to the bottom.
        QTRY_COMPARE_WITH_TIMEOUT(order(), (QStringList{"button-1", "note-1", "label-1", "button-2"}), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(order(), drawn, kCanvasWaitMs);

        // Ctrl+G groups several (the designer's own Group stands for one); a click then takes the group.
        const auto groupOf = [this](const QString &id) {
            for (const QVariant &c : window->bridge()->listScreens().value(0).toMap().value(QStringLiteral("root")).toMap()
                                         .value(QStringLiteral("children")).toList())
                if (c.toMap().value(QStringLiteral("id")).toString() == id)
                    return c.toMap().value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
                        .value(QStringLiteral("groupId")).toString();
            return QString();
        };
        QVERIFY(pick(QStringLiteral("label-1"), QStringLiteral("button-2")));
        QVERIFY(keys(QStringLiteral("ctrl+g")));
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("label-1")).isEmpty(), kCanvasWaitMs);
        // Together with the wait for a non-empty id above, equality means one common group and not
        // two components without one.
        QCOMPARE(groupOf(QStringLiteral("button-2")), groupOf(QStringLiteral("label-1")));
        // The component that was not selected stays out of the group.
        QVERIFY(groupOf(QStringLiteral("button-1")).isEmpty());
        QVERIFY(keys(QStringLiteral("Escape")));
        QSignalSpy grouped(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QVERIFY(grouped.count() > 0 || grouped.wait(kCanvasWaitMs));
        // One plain click on label-1 reports both members as selected.
        QCOMPARE(grouped.last().at(0).toList().size(), 2);
        QVERIFY(keys(QStringLiteral("ctrl+shift+g")));
        QTRY_VERIFY_WITH_TIMEOUT(groupOf(QStringLiteral("label-1")).isEmpty() && groupOf(QStringLiteral("button-2")).isEmpty(), kCanvasWaitMs);
        // The first undo takes back the ungrouping, so the group is there again. The second takes
        // back the grouping itself.
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("button-2")).isEmpty(), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_VERIFY_WITH_TIMEOUT(groupOf(QStringLiteral("label-1")).isEmpty() && groupOf(QStringLiteral("button-2")).isEmpty(), kCanvasWaitMs);
        // Attached before the key so that the deselection cannot slip by. The slot ends with
        // nothing selected, which the next one can start from.
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));
    }

    // Edit > Arrange acts on several selected components as on one; Group is there only for two or more.
    void arrangeMenuActsOnTheSelection()
    {
        // Children's ids from the back to the top, as the arrange commands change them.
        const auto order = [this] {
            QStringList ids;
            for (const QVariant &c : window->bridge()->listScreens().value(0).toMap().value(QStringLiteral("root")).toMap()
                                         .value(QStringLiteral("children")).toList())
                ids << c.toMap().value(QStringLiteral("id")).toString();
            return ids;
        };
        // Empty both for a component without a group and for one that is not on Main, because
        // storedOnMain() then gives an empty map.
        const auto groupOf = [this](const QString &id) {
            return storedOnMain(id).value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
                .value(QStringLiteral("groupId")).toString();
        };
        const auto action = [this](const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); };
        QAction *group = action("actionGroup");
        QAction *ungroup = action("actionUngroup");
        QAction *forward = action("actionArrange_forward");
        QAction *front = action("actionArrange_front");
        // A renamed action would come back as null; this stops the slot before one is used.
        QVERIFY(group && ungroup && forward && front);
        const QStringList drawn = order();
        QCOMPARE(drawn, (QStringList{"label-1", "button-1", "button-2", "note-1"}));

        // One component: it can be stacked, but there is nothing to group it with.
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        // Stacking makes sense for a single component, so the arrange entry is on while Group,
        // checked next, is off.
        QVERIFY(forward->isEnabled());
        QVERIFY(!group->isEnabled());

        // Two: every entry is there and each is one step.
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(multi.count() > 0 || multi.wait(kCanvasWaitMs));
        QCOMPARE(multi.last().at(0).toList().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(group->isEnabled(), kCanvasWaitMs);
        // Ungroup is expected on as soon as several are selected, even though these two are not
        // grouped yet.
        QVERIFY(ungroup->isEnabled() && forward->isEnabled() && front->isEnabled());
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        forward->trigger();
        // The pair passes its next neighbour as a block: button-2 drops below label-1 and
        // button-1, and note-1 keeps the top. Moving the two one by one could have swapped them
        // with each other instead.
        QTRY_COMPARE_WITH_TIMEOUT(order(), (QStringList{"button-2", "label-1", "button-1", "note-1"}), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+g")));
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("label-1")).isEmpty(), kCanvasWaitMs);
        QCOMPARE(groupOf(QStringLiteral("button-1")), groupOf(QStringLiteral("label-1")));
        // Two changes so far, the move and the grouping; the ungrouping makes the third.
        QCOMPARE(steps.count(), 2);
        ungroup->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(groupOf(QStringLiteral("label-1")).isEmpty() && groupOf(QStringLiteral("button-1")).isEmpty(), kCanvasWaitMs);
        QCOMPARE(steps.count(), 3);
        // One undo for each of the three steps: the ungrouping, the grouping and the move.
        for (int i = 0; i < 3; ++i)
            QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(order(), drawn, kCanvasWaitMs);
        QVERIFY(groupOf(QStringLiteral("label-1")).isEmpty());
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));
        // Without a selection both kinds of entry are off again.
        QVERIFY(!group->isEnabled() && !forward->isEnabled());
    }

    // Edit > Delete takes several selected components in one step, as the Delete key in the canvas does.
    void deleteMenuTakesSeveral()
    {
        // The menu's action is triggered directly, in contrast to the Delete key used in the
        // earlier slots; both must give one step for several components.
        QAction *remove = window->findChild<QAction *>(QStringLiteral("actionDelete"));
        QVERIFY(remove);
        QCOMPARE(childCount(QStringLiteral("Main")), 4);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(clickAt(centreOf(QStringLiteral("button-2"))));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(multi.count() > 0 || multi.wait(kCanvasWaitMs));
        // The action is on for one component already, so the selection of two is made sure of by
        // the signal waited for above.
        QTRY_VERIFY_WITH_TIMEOUT(remove->isEnabled(), kCanvasWaitMs);
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        remove->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 2, kCanvasWaitMs);
        QCOMPARE(steps.count(), 1);
        // The count alone would also fit two other components; this names the ones that had to go.
        QVERIFY(storedOnMain(QStringLiteral("label-1")).isEmpty() && storedOnMain(QStringLiteral("button-2")).isEmpty());
        // The deleted components are no longer selected, so there is nothing left for Delete to
        // act on.
        QTRY_VERIFY_WITH_TIMEOUT(!remove->isEnabled(), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 4, kCanvasWaitMs);
        // The undo is in the model before the page has drawn it. The next slot clicks on label-1,
        // so its drawing is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("label-1")).isNull(), kCanvasWaitMs);
    }

    // The canvas's edit keys pressed in a list of a side dock reach that list, not the selection
    // behind it: nothing is deleted, cut, pasted or deselected and no question comes, though the
    // edit commands (not the arrange ones) stay on there for the menu. Back on the canvas they act.
    void editKeysInADockLeaveTheCanvasAlone_data()
    {
        // The first column is the name showLeftDockTab() takes, the second the object name of the
        // list that the tab shows.
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("tree");
        QTest::newRow("tag browser") << "tags" << "tagBrowserTree";
        QTest::newRow("project panel") << "views" << "projectBrowserTree";
    }
    void editKeysInADockLeaveTheCanvasAlone()
    {
        QFETCH(QString, tab);
        QFETCH(QString, tree);
        QCOMPARE(childCount(QStringLiteral("Main")), 4);
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QVERIFY(clipboard);
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        // Paste is one of the commands expected to be on below, and that needs something on the
        // clipboard first.
        QVERIFY(keys(QStringLiteral("ctrl+c")));
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->isFilled(), kCanvasWaitMs);
        // The order of this list is shared with the spies made further down: the one at a position
        // belongs to the name at the same position.
        const QStringList commands{"actionDelete",          "actionCut",           "actionCopy",
                                   "actionPaste",           "actionDuplicate",     "actionSelectAll",
                                   "actionDeselect",        "actionArrange_front", "actionArrange_back",
                                   "actionArrange_forward", "actionArrange_backward", "actionGroup",
                                   "actionUngroup"};
        // What one component takes and what several do not.
        const QStringList onlyOne{"actionCut", "actionCopy", "actionDuplicate"};
        // The complete children of Main, so that a change of order or of a group is caught as well
        // as a missing component.
        const auto mainChildren = [this] {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                    return s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList();
            return QVariantList();
        };
        const QVariantList stored = mainChildren();
        // Made before the loop and read after it, so changes from keys pressed in the dock would
        // still show in the count at the end.
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        // Keeps a record of questions that come up. It has to stay empty through the whole slot,
        // the Delete on the canvas included, as that takes two components.
        DialogAnswerer answerer({QString(), QString(), QString(), QString()});
        // One component selected takes every command but Group; several, all but Cut, Copy and Duplicate.
        for (const QStringList &selection : {QStringList{"label-1"}, QStringList{"label-1", "button-2"}}) {
            // Escape, which starts the selecting, is the canvas's only while it has the keys.
            QVERIFY(canvasTakesTheKeys());
            QVERIFY(selectOnly(selection));
            for (const QString &name : commands)
                if (selection.size() == 1 ? name != QLatin1String("actionGroup") : !onlyOne.contains(name))
                    QTRY_VERIFY2_WITH_TIMEOUT(window->findChild<QAction *>(name)->isEnabled(), qPrintable(name), kCanvasWaitMs);

            window->showLeftDockTab(tab);
            auto *list = window->findChild<QAbstractItemView *>(tree);
            QVERIFY(list);
            QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kCanvasWaitMs);
            // A point in the viewport, the part that shows the rows, so the click does not land on
            // a header or the frame.
            QVERIFY(clickAt(list->viewport()->mapToGlobal(QPoint(40, 10))));
            QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kCanvasWaitMs);
            // What acts on the open view and its selection stays on for the menu as on the canvas,
            // the arrange commands too (its keys stay the list's, below).
            for (const QString &name : commands) {
                // Here the state is compared in both directions: a command that should be off and
                // is on fails too, unlike in the check made on the canvas above.
                const bool on = selection.size() == 1 ? name != QLatin1String("actionGroup") : !onlyOne.contains(name);
                QTRY_VERIFY2_WITH_TIMEOUT(window->findChild<QAction *>(name)->isEnabled() == on, qPrintable(name), kCanvasWaitMs);
            }

            // QSignalSpy is a QObject and cannot be copied, so the list holds shared pointers to
            // them.
            QList<std::shared_ptr<QSignalSpy>> triggered;
            for (const QString &name : commands)
                triggered << std::make_shared<QSignalSpy>(window->findChild<QAction *>(name), &QAction::triggered);
            // One key for each command in the list, so a shortcut that still acted on the window
            // from inside the dock would show in its spy.
            for (const char *key : {"Delete", "ctrl+x", "ctrl+c", "ctrl+v", "ctrl+d", "ctrl+bracketright", "ctrl+bracketleft",
                                    "ctrl+shift+bracketright", "ctrl+shift+bracketleft", "ctrl+g", "ctrl+shift+g", "ctrl+a",
                                    "ctrl+shift+a"})
                QVERIFY(keys(QString::fromLatin1(key)));
            // Ctrl+K comes after them through the same queue: once it has moved the focus, they were handled.
            QVERIFY(keys(QStringLiteral("ctrl+k")));
            // The focus is looked up anew on each poll and may be null for a moment while it
            // moves, hence the check before the name is read.
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() &&
                                         QApplication::focusWidget()->objectName() == QLatin1String("toolbarProjectSearch"),
                                     kCanvasWaitMs);
            // Tells which command was triggered, which an unchanged view would not: copying, for
            // one, leaves no trace there.
            for (qsizetype i = 0; i < commands.size(); ++i)
                QVERIFY2(triggered.at(i)->isEmpty(), qPrintable(commands.at(i)));
            QVERIFY(answerer.seen.isEmpty());
            QCOMPARE(childCount(QStringLiteral("Main")), 4);
            // Neither stacked nor grouped.
            QCOMPARE(mainChildren(), stored);
        }

        // On the canvas, Delete takes the two; it is the only change made since the keys above.
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(selectOnly({QStringLiteral("label-1"), QStringLiteral("button-2")}));
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QAction *>(QStringLiteral("actionDelete"))->isEnabled(), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 2, kCanvasWaitMs);
        // The delete just made is the one change since the spy was created, so the dock's keys
        // changed nothing in either pass.
        QCOMPARE(steps.count(), 1);
        QVERIFY(storedOnMain(QStringLiteral("label-1")).isEmpty() && storedOnMain(QStringLiteral("button-2")).isEmpty());
        QVERIFY(answerer.seen.isEmpty());
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 4, kCanvasWaitMs);
        // Waits for the page to draw the restored components before the next selection clicks on
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("label-1")).isNull(), kCanvasWaitMs);

        // Ctrl+G on the canvas still groups the two, and Ctrl+Z takes it back.
        const auto groupOf = [this](const QString &id) {
            return storedOnMain(id).value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
                .value(QStringLiteral("groupId")).toString();
        };
        QVERIFY(canvasTakesTheKeys());
        // The undo put the components back, but the selection is made again rather than relied on.
        QVERIFY(selectOnly({QStringLiteral("label-1"), QStringLiteral("button-2")}));
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QAction *>(QStringLiteral("actionGroup"))->isEnabled(), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+g")));
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("label-1")).isEmpty(), kCanvasWaitMs);
        QCOMPARE(groupOf(QStringLiteral("button-2")), groupOf(QStringLiteral("label-1")));
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_VERIFY_WITH_TIMEOUT(groupOf(QStringLiteral("label-1")).isEmpty() && groupOf(QStringLiteral("button-2")).isEmpty(),
                                 kCanvasWaitMs);

        // Ctrl+Shift+A on the canvas clears its selection.
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QAction *>(QStringLiteral("actionDeselect"))->isEnabled(), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+shift+a")));
        // No wait for a signal is needed: an empty id is how the window reports that nothing is
        // selected.
        QTRY_VERIFY_WITH_TIMEOUT(window->selectedComponentId().isEmpty(), kCanvasWaitMs);
    }

    // Typed in a text field beside the canvas, the canvas's keys belong to the field: what only
    // the canvas does (stacking, grouping, duplicating) is off there and its keys reach the field;
    // the clipboard, selection, arrow and undo keys edit the field's own text. The canvas keeps
    // its selection and the view and its undo history stay as they were. Back on the canvas its
    // keys act again.
    void keysTypedInATextFieldStayInIt_data()
    {
        // For the first two rows this is the widget's object name, for the inspector's rows the
        // name of the property that the field edits. The slot tells them apart by comparing the
        // name.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("selection");
        QTest::newRow("tag browser filter") << "tagBrowserFilter" << QStringList{"label-1", "button-2"};
        QTest::newRow("assistant prompt") << "ondiraInput" << QStringList{"label-1", "button-2"};
        QTest::newRow("inspector text") << "text" << QStringList{"button-1"};
        QTest::newRow("inspector style classes") << "styleClass" << QStringList{"button-1"};
    }
    void keysTypedInATextFieldStayInIt()
    {
        QFETCH(QString, field);
        QFETCH(QStringList, selection);
        auto *stack = window->findChild<QUndoStack *>();
        QVERIFY(stack);
        // Cut, Copy, Paste, Delete and Select all are left out here, because a text field has a
        // meaning of its own for them.
        const QStringList canvasOnly{"actionArrange_front", "actionArrange_back", "actionArrange_forward",
                                     "actionArrange_backward", "actionGroup", "actionUngroup", "actionDuplicate"};
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(selectOnly(selection));
        // Grouping takes several, duplicating one.
        for (const QString &name : canvasOnly)
            if (name != QLatin1String(selection.size() > 1 ? "actionDuplicate" : "actionGroup"))
                QTRY_VERIFY2_WITH_TIMEOUT(window->findChild<QAction *>(name)->isEnabled(), qPrintable(name), kCanvasWaitMs);
        // View, number of steps and position on the stack are noted together. The stack's position
        // alone would miss an edit that does not go through it.
        const QVariantMap stored = mainScreen();
        const int stepsBefore = stack->count();
        const int stepAt = stack->index();

        // The assistant's dock goes as it came, with the Components panel it is stacked with.
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"));
        QVERIFY(dock);
        // The visibility is read when the guard is made, before the slot shows the dock, and set
        // again however the slot ends.
        auto hide = qScopeGuard([dock, shown = dock->isVisible()] { dock->setVisible(shown); });
        // A function and not a pointer, because the inspector may replace its fields while the
        // slot looks for one.
        std::function<QWidget *()> shown;
        if (field == QLatin1String("tagBrowserFilter")) {
            window->showLeftDockTab(QStringLiteral("tags"));
            shown = [this, field]() -> QWidget * { return window->findChild<QLineEdit *>(field); };
        } else if (field == QLatin1String("ondiraInput")) {
            dock->show();
            dock->raise();
            shown = [this, field]() -> QWidget * { return window->findChild<QPlainTextEdit *>(field); };
        } else {
            // The inspector's field as shown: a line edit, or the combo box whose line edit it is.
            window->propertyInspector()->setInspectorCategory(field == QLatin1String("text") ? QStringLiteral("props")
                                                                                            : QStringLiteral("style"));
            shown = [this, field]() -> QWidget * {
                // Several fields can carry the same property name, so the visible one is taken. An
                // editable combo box is the focus proxy of its line edit in Qt, so the combo is
                // returned: the key presses arrive there, and that is where the event filter must
                // sit.
                for (QWidget *w : window->propertyInspector()->findChildren<QLineEdit *>())
                    if (w->property("propertyName").toString() == field && w->isVisible())
                        return qobject_cast<QComboBox *>(w->parentWidget()) ? w->parentWidget() : w;
                return nullptr;
            };
        }
        // The inspector may make its rows anew after the canvas click: click until the field holds the focus.
        QPointer<QWidget> edit;
        int looks = 0;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (edit && edit->hasFocus())
                return true;
            QWidget *now = shown();
            // A field seen for the first time is clicked at once. The same field is clicked again
            // on every twentieth poll, as the counter goes up just when the widget is unchanged.
            // Clicking on each poll would disturb a focus that is about to arrive.
            if (now && now->isVisible() && (now != edit || ++looks % 20 == 0)) {
                edit = now;
                // Goes up through all parents, since a scroll area can lie inside another and the
                // click needs the field to be in sight in each of them.
                for (QWidget *w = now->parentWidget(); w; w = w->parentWidget())
                    if (auto *area = qobject_cast<QScrollArea *>(w))
                        area->ensureWidgetVisible(now);
                clickAt(now->mapToGlobal(now->rect().center()));
            }
            return false;
        }()), kCanvasWaitMs);
        // Takes a copy of the tracked pointer and reads the text by the kind of widget: line edit,
        // combo box, or else the assistant's plain text field.
        const auto textOf = [edit] {
            if (auto *line = qobject_cast<QLineEdit *>(edit))
                return line->text();
            if (auto *combo = qobject_cast<QComboBox *>(edit))
                return combo->currentText();
            return qobject_cast<QPlainTextEdit *>(edit)->toPlainText();
        };
        const QString before = textOf();
        // A field with a text of its own keeps it and is tested with that. An empty one gets
        // "pump", as cutting and pasting needs at least one character.
        const QString typed = before.isEmpty() ? QStringLiteral("pump") : before;
        {
            // What was typed into an empty field goes again before the field is left.
            auto clear = qScopeGuard([field = edit, empty = before.isEmpty()] {
                // Clears just what the slot typed: a field that held text at the start is left
                // alone. The guard runs at the end of this block, before the canvas is used again.
                if (auto *line = qobject_cast<QLineEdit *>(field); line && empty)
                    line->clear();
                else if (auto *combo = qobject_cast<QComboBox *>(field); combo && empty)
                    combo->setEditText(QString());
                else if (auto *plain = qobject_cast<QPlainTextEdit *>(field); plain && empty)
                    plain->clear();
            });
            if (before.isEmpty())
                QVERIFY(xdo({QStringLiteral("type"), typed}));
            // Passes at once for a field that had text. For an empty one it waits for the typed
            // letters, so the keys below meet the complete word.
            QTRY_COMPARE_WITH_TIMEOUT(textOf(), typed, kCanvasWaitMs);
            for (const QString &name : canvasOnly)
                QVERIFY2(!window->findChild<QAction *>(name)->isEnabled(), qPrintable(name));

            // The field's key presses, and End, which comes after the others through the same queue.
            struct Presses : QObject {
                // Counts real keys pressed with Ctrl, not the presses of Ctrl and Shift
                // themselves.
                int withCtrl = 0;
                bool end = false;
                // Returning false lets the event go on to the field, so watching changes nothing
                // about what the field does.
                bool eventFilter(QObject *, QEvent *event) override
                {
                    // A key that a shortcut takes is not delivered as a key press. Seeing the
                    // press here is therefore the proof that it reached the field.
                    if (event->type() == QEvent::KeyPress) {
                        auto *key = static_cast<QKeyEvent *>(event);
                        // For Ctrl+Shift+G the press of Shift arrives with Ctrl already held and
                        // would be counted as a second key without this.
                        const bool modifier = key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift;
                        withCtrl += key->modifiers().testFlag(Qt::ControlModifier) && !modifier ? 1 : 0;
                        // Stays true once End was seen, until the slot sets it back for the second
                        // round.
                        end = end || key->key() == Qt::Key_End;
                    }
                    return false;
                }
            } presses;
            // The filter object is a local of this block. Qt drops a filter when its object is
            // destroyed, so the field is not left with a dangling one.
            edit->installEventFilter(&presses);
            QList<std::shared_ptr<QSignalSpy>> triggered;
            for (const QString &name : canvasOnly)
                triggered << std::make_shared<QSignalSpy>(window->findChild<QAction *>(name), &QAction::triggered);
            // Counts changes to views; it stands next to the spies on the undo stack and the
            // selection, so that a key which leaked out is caught by what it did.
            QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
            // An undo and a redo of the project's would leave the view as it was, but not unseen.
            QSignalSpy undone(stack, &QUndoStack::indexChanged);
            QSignalSpy picked(window->bridge(), &TessanBridge::multiSelectionChanged);
            QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
            DialogAnswerer answerer({QString(), QString()});

            const QStringList canvasKeys{"ctrl+g", "ctrl+shift+g", "ctrl+bracketleft", "ctrl+bracketright",
                                         "ctrl+shift+bracketleft", "ctrl+shift+bracketright", "ctrl+d"};
            for (const QString &key : canvasKeys)
                QVERIFY(keys(key));
            QVERIFY(keys(QStringLiteral("End")));
            QTRY_VERIFY_WITH_TIMEOUT(presses.end, kCanvasWaitMs);
            // All seven keys must have arrived, neither swallowed by a shortcut nor sent twice.
            QCOMPARE(presses.withCtrl, int(canvasKeys.size()));
            // One character cut and pasted back, the paste undone and done again: the field's text
            // ends as it began, when every key went to the field.
            presses.end = false;
            // With pump in a line edit: select all and copy, Right drops the selection at the end,
            // Left steps before the last p, Shift+Right selects it, Ctrl+X leaves pum and Ctrl+V
            // makes it pump again. Delete at the end of the text removes nothing.
            for (const char *key : {"ctrl+a", "ctrl+c", "ctrl+shift+a", "Up", "Down", "Right", "Left", "shift+Right", "ctrl+x",
                                    "ctrl+v", "Delete", "ctrl+z", "ctrl+y", "End"})
                QVERIFY(keys(QString::fromLatin1(key)));
            QTRY_VERIFY_WITH_TIMEOUT(presses.end, kCanvasWaitMs);
            QCOMPARE(textOf(), typed);
            // The keys must not have moved the focus, or the ones sent last would have gone
            // elsewhere.
            QVERIFY(edit->hasFocus());
            for (qsizetype i = 0; i < canvasOnly.size(); ++i)
                QVERIFY2(triggered.at(i)->isEmpty(), qPrintable(canvasOnly.at(i)));
            QVERIFY(answerer.seen.isEmpty());
            QCOMPARE(steps.count(), 0);
            QCOMPARE(undone.count(), 0);
            QCOMPARE(stack->count(), stepsBefore);
            // Count and index are both compared: an undo moves the index and leaves the count as
            // it is.
            QCOMPARE(stack->index(), stepAt);
            QVERIFY(picked.isEmpty() && cleared.isEmpty());
            // The window names a component when one is selected. With several selected this id is
            // empty, so that is what the rows with two expect.
            QCOMPARE(window->selectedComponentId(), selection.size() == 1 ? selection.first() : QString());
            QCOMPARE(mainScreen(), stored);
        }

        // On the canvas again, Ctrl+] brings the selection forward as one step, and Ctrl+Z takes it back.
        QVERIFY(canvasTakesTheKeys());
        QAction *forward = window->findChild<QAction *>(QStringLiteral("actionArrange_forward"));
        // The action was off while the field had the keyboard; coming back to the canvas turns it
        // on again without a new selection.
        QTRY_VERIFY_WITH_TIMEOUT(forward->isEnabled(), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+bracketright")));
        QTRY_VERIFY_WITH_TIMEOUT(mainScreen() != stored, kCanvasWaitMs);
        // The selection survived the typing, or the key would have had nothing to move. One step
        // more than before the field was used.
        QCOMPARE(stack->index(), stepAt + 1);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(mainScreen(), stored, kCanvasWaitMs);
    }

    // Each edit command of the canvas, from its menu entry.
    void everyEditCommandIsOneUndoStep_data()
    {
        // The columns are read by oneUndoStep(). The first is the object name of the menu action,
        // the second the components to select for it.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("selection");
        // A command that makes the state the one under test needs; its step is taken back after the row.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("step");
        // The spacing typed when the command asks for one.
        QTest::addColumn<int>("spacing");
        const QStringList one{"label-1"};
        const QStringList two{"label-1", "button-2"};
        // The step's name for edits that replace the view as a whole. Cut is the one row with a
        // name of its own.
        const QString edit = QStringLiteral("Edit \"Main\"");
        QTest::newRow("cut") << "actionCut" << one << QString() << "Cut component from \"Main\"" << -1;
        QTest::newRow("paste") << "actionPaste" << one << QString() << edit << -1;
        QTest::newRow("duplicate") << "actionDuplicate" << one << QString() << edit << -1;
        // Two components on purpose: deleting a single one asks for confirmation, which this
        // helper does not answer.
        QTest::newRow("delete several") << "actionDelete" << two << QString() << edit << -1;
        QTest::newRow("bring to front") << "actionArrange_front" << one << QString() << edit << -1;
        // note-1 is the topmost of Main's children. Sending label-1 back would change nothing, as
        // it lies at the very back already, and the row would fail for that; bringing to the front
        // uses label-1 for the mirrored reason.
        QTest::newRow("send to back") << "actionArrange_back" << QStringList{"note-1"} << QString() << edit << -1;
        QTest::newRow("bring forward") << "actionArrange_forward" << one << QString() << edit << -1;
        QTest::newRow("send backward") << "actionArrange_backward" << QStringList{"note-1"} << QString() << edit << -1;
        QTest::newRow("group") << "actionGroup" << two << QString() << edit << -1;
        // Two components and a first command, so this row leaves two steps behind for the guard to
        // undo.
        QTest::newRow("ungroup") << "actionUngroup" << two << "actionGroup" << edit << -1;
        // These names complete the object names, so "left" tests actionAlign_left, and they serve
        // as the row names too.
        for (const char *op : {"left", "centerH", "right", "top", "middleV", "bottom"})
            QTest::newRow(op) << QStringLiteral("actionAlign_") + QString::fromLatin1(op) << two << QString() << edit << -1;
        // Distributing takes three components, unlike the alignments above. It is one of the two
        // commands here that ask for a spacing, which is typed in as 24.
        QTest::newRow("distribute horizontally")
            << "actionAlign_distributeH" << QStringList{"label-1", "button-1", "button-2"} << QString() << edit << 24;
        QTest::newRow("distribute vertically")
            << "actionAlign_distributeV" << QStringList{"label-1", "button-1", "note-1"} << QString() << edit << 24;
    }
    void everyEditCommandIsOneUndoStep() { oneUndoStep(); }

    // Escape during a drag or a resize puts the component back; the release that follows writes nothing.
    void escapeCancelsAGesture()
    {
        // Left, top, width and height of label-1 as the page draws it, the state that each
        // cancelled gesture has to return to.
        const QVariantList start{100, 100, 200, 40};
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("label-1")), start, kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        // The handles appear after the selection has come back to the page, and the loop below
        // asks for the position of one of them at once.
        QTRY_VERIFY_WITH_TIMEOUT(!handleAt(QStringLiteral("se")).isNull(), kCanvasWaitMs);
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        // Presses the button and moves in four steps, and returns with the button still down. For
        // 60, 30 the stops are 15, 7 then 30, 15 then 45, 22 and 60, 30. dragBy() will not do
        // here, as it finishes the gesture.
        const auto held = [](const QPoint &from, const QPoint &by) {
            if (!xdo({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())}) || !xdo({"mousedown", "1"}))
                return false;
            for (int i = 1; i <= 4; ++i)
                if (!xdo({"mousemove", "--sync", QString::number(from.x() + by.x() * i / 4), QString::number(from.y() + by.y() * i / 4)}))
                    return false;
            return true;
        };
        // The centre moves the component, the handle at the lower right sizes it. Both points are
        // worked out before the first pass and still hold in the second, because the first leaves
        // the label as it was.
        for (const QPoint &from : {centreOf(QStringLiteral("label-1")), handleAt(QStringLiteral("se"))}) {
            QVERIFY(held(from, QPoint(60, 30)));
            // Makes sure that the gesture is under way before Escape is sent; otherwise an Escape
            // that came too early would pass for a cancelled drag.
            QTRY_VERIFY_WITH_TIMEOUT(drawnBox(QStringLiteral("label-1")) != start, kCanvasWaitMs);
            // The button stays held: no clearing of modifiers, which would let it go.
            QVERIFY(xdo({"key", "Escape"}));
            QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("label-1")), start, kCanvasWaitMs);
            QVERIFY(xdo({"mouseup", "1"}));
            // The page has had the release once a later key reaches it: a nudge, taken back at once.
            QVERIFY(keys(QStringLiteral("Right")));
            // The count is 1 when the nudge is the sole change. Had the release written the
            // gesture after all, it would be 2.
            QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 1, kCanvasWaitMs);
            // 100 plus the nudge of 1. A written drag would have left 161, a written resize a
            // width of 260.
            QCOMPARE(storedOnMain(QStringLiteral("label-1")).value(QStringLiteral("x")).toInt(), 101);
            QCOMPARE(storedOnMain(QStringLiteral("label-1")).value(QStringLiteral("width")).toInt(), 200);
            QVERIFY(keys(QStringLiteral("ctrl+z")));
            QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("label-1")), start, kCanvasWaitMs);
            // The next pass may begin at the handle, so it must be drawn again.
            QTRY_VERIFY_WITH_TIMEOUT(!handleAt(QStringLiteral("se")).isNull(), kCanvasWaitMs);
            // Starts the count afresh, so that each pass expects 1.
            steps.clear();
        }
        QVERIFY(window->selectedComponentId() == QStringLiteral("label-1"));
    }

    // A band that touches one component of a group takes the whole group, as a click does.
    void bandTakesWholeGroups()
    {
        const auto groupOf = [this](const QString &id) {
            return storedOnMain(id).value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
                .value(QStringLiteral("groupId")).toString();
        };
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        // Attached while one component is selected, so its first signal is the one for two.
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(clickAt(centreOf(QStringLiteral("button-2"))));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(multi.count() > 0 || multi.wait(kCanvasWaitMs));
        QVERIFY(keys(QStringLiteral("ctrl+g")));
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("label-1")).isEmpty(), kCanvasWaitMs);
        // The deselection must be done before the band is drawn, or the selection reported
        // afterwards could be the old one.
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));

        // Throws away the signals from grouping the two, since the last one is taken as the band's
        // result.
        multi.clear();
        // In the view this is 50, 60, left of and above the label that starts at 100, 100. A press
        // on empty canvas starts a band; a press on the label would move it.
        const QPoint corner = centreOf(QStringLiteral("label-1")) - QPoint(150, 60);
        // The band ends at the label's centre, 200, 120, and does not reach button-2 at 300, 220.
        // button-2 is in the result purely because it shares the group.
        QVERIFY(dragBy(corner, centreOf(QStringLiteral("label-1")) - corner));
        QVERIFY(multi.count() > 0 || multi.wait(kCanvasWaitMs));
        QStringList ids;
        for (const QVariant &c : multi.last().at(0).toList())
            ids << c.toMap().value(QStringLiteral("id")).toString();
        // Sorted because the order in which the band reports its components is not what is tested.
        ids.sort();
        QCOMPARE(ids, (QStringList{"button-2", "label-1"}));

        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_VERIFY_WITH_TIMEOUT(groupOf(QStringLiteral("label-1")).isEmpty() && groupOf(QStringLiteral("button-2")).isEmpty(), kCanvasWaitMs);
        // Emptied so that the earlier deselection is not taken for the one this Escape causes.
        cleared.clear();
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));
    }

    // The Menu key and Shift+F10 open the canvas's own menu for the selection, its first entry
    // focused; Tab and Enter run an entry, Escape closes it.
    void contextMenuFromTheKeyboard_data()
    {
        // The two keys open the same menu, so the rest of the slot is the same for both.
        QTest::addColumn<QString>("key");
        QTest::newRow("Shift+F10") << QStringLiteral("shift+F10");
        QTest::newRow("Menu key") << QStringLiteral("Menu");
    }
    void contextMenuFromTheKeyboard()
    {
        QFETCH(QString, key);
        // The id of the topmost component, or an empty string for a view without children.
        const auto last = [this] {
            const QVariantList children =
                window->bridge()->listScreens().value(0).toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList();
            return children.isEmpty() ? QString() : children.last().toMap().value(QStringLiteral("id")).toString();
        };
        const auto menuShown = [this] { return !page(QStringLiteral("document.getElementById('menu').hidden")).toBool(); };
        // The text of the element that has the keyboard inside the page, which for an open menu is
        // the focused entry.
        const auto focused = [this] { return page(QStringLiteral("document.activeElement?document.activeElement.textContent:''")).toString(); };
        QCOMPARE(last(), QStringLiteral("note-1"));
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        QVERIFY(keys(key));
        QTRY_VERIFY_WITH_TIMEOUT(menuShown(), kCanvasWaitMs);
        // The focus is waited for separately, as the menu can be visible a moment before its first
        // entry has it.
        QTRY_COMPARE_WITH_TIMEOUT(focused(), QStringLiteral("Configure events…"), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!menuShown(), kCanvasWaitMs);

        // Opened a second time, because the first opening was closed with Escape to show that this
        // works without running an entry.
        QVERIFY(keys(key));
        QTRY_VERIFY_WITH_TIMEOUT(menuShown(), kCanvasWaitMs);
        // From the first entry four Tabs lead to the fifth, Bring to front. An entry added above
        // it would change this number.
        for (int i = 0; i < 4; ++i)
            QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), QStringLiteral("Bring to front"), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Return")));
        // label-1 has become the last child and so the topmost. note-1 held that place before.
        QTRY_COMPARE_WITH_TIMEOUT(last(), QStringLiteral("label-1"), kCanvasWaitMs);
        // Running an entry closes the menu as well, with no Escape needed.
        QVERIFY(!menuShown());
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(last(), QStringLiteral("note-1"), kCanvasWaitMs);
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));
    }

    // The empty canvas has a menu of its own, from the mouse and the keyboard: "Paste JSON" there
    // adds the component on the clipboard to the view, one step.
    void emptyCanvasMenuPastesJson()
    {
        const auto menuShown = [this] { return !page(QStringLiteral("document.getElementById('menu').hidden")).toBool(); };
        // querySelectorAll gives a NodeList, which has no map() of its own, so the one of Array is
        // borrowed to collect the entries' texts.
        const auto entries = [this] {
            return page(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('#menu button'),"
                                       "function(b){return b.textContent;})")).toStringList();
        };
        const auto focused = [this] { return page(QStringLiteral("document.activeElement?document.activeElement.textContent:''")).toString(); };
        auto *stack = window->findChild<QUndoStack *>();
        QCOMPARE(childCount(QStringLiteral("Main")), 4);
        // Put on the clipboard before the menu is opened. The component has no id, which is why it
        // is found below as the last child and known by its text.
        QApplication::clipboard()->setText(QStringLiteral(
            R"({"type":"label","x":40,"y":400,"width":100,"height":30,"props":{"text":"From JSON"}})"));
        QVERIFY(canvasTakesTheKeys());
        // With a component selected the same key would open that component's menu, so the
        // selection is cleared first.
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(keys(QStringLiteral("shift+F10")));
        QTRY_VERIFY_WITH_TIMEOUT(menuShown(), kCanvasWaitMs);
        // The complete list in its order; the click further down picks its entry by position.
        QCOMPARE(entries(), (QStringList{QStringLiteral("Paste"), QStringLiteral("Paste JSON"), QStringLiteral("Select all")}));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), QStringLiteral("Paste"), kCanvasWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!menuShown(), kCanvasWaitMs);

        // A right click at 0.6 of the width and 0.9 of the height of the view itself, which is
        // 480, 450 of 800 by 500, so that it opens the menu of the empty canvas and not one of a
        // component.
        QVERIFY(clickAt(canvastest::pointOf(window.get(), QStringLiteral("root-main"), 0.6, 0.9, QStringLiteral("#stage ")), 3));
        QTRY_VERIFY_WITH_TIMEOUT(menuShown(), kCanvasWaitMs);
        QCOMPARE(entries().value(1), QStringLiteral("Paste JSON"));
        // Read after the menu is open, so opening it is not part of what is counted.
        const int steps = stack->index();
        QVERIFY(clickAt(pointOfElement(window.get(), QStringLiteral("#menu button:nth-of-type(2)"))));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 5, kCanvasWaitMs);
        QVERIFY(!menuShown());
        // A pasted component is appended to the children, so it is the last one.
        const QVariantMap added = mainScreen().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList().last().toMap();
        QCOMPARE(added.value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("From JSON"));
        QCOMPARE(stack->index(), steps + 1);
        // The menu click leaves open where the keyboard is, so the canvas is given it before the
        // undo key.
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Main")), 4, kCanvasWaitMs);
    }

    // Goes through band, nudge, resize and lock one after the other on Main. The nudges and the
    // resize are undone; button-1 stays locked when the slot ends.
    void bandKeysHandlesAndLocks()
    {
        // Looks a component up in the bridge's model and gives an empty map when Main has no such
        // id.
        const auto stored = [this](const QString &id) {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                    for (const QVariant &c : s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList())
                        if (c.toMap().value(QStringLiteral("id")).toString() == id)
                            return c.toMap();
            return QVariantMap();
        };
        // A band from the empty corner over the label and the first button takes both.
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        // 150 left of and 60 above the label's centre, which is the empty spot at 50, 60 of the
        // view. It serves as the start of the band and as the empty place to click on afterwards.
        const QPoint corner = centreOf(QStringLiteral("label-1")) - QPoint(150, 60);
        // The band ends a little beyond the centre of button-1, so it crosses both components and
        // stays short of the others.
        QVERIFY(dragBy(corner, centreOf(QStringLiteral("button-1")) - corner + QPoint(20, 10)));
        QVERIFY(multi.count() > 0 || multi.wait(kCanvasWaitMs));
        QStringList ids;
        for (const QVariant &c : multi.last().at(0).toList())
            ids << c.toMap().value(QStringLiteral("id")).toString();
        ids.sort();
        QCOMPARE(ids, (QStringList{"button-1", "label-1"}));
        // A click on the empty canvas clears it.
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(clickAt(corner));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));

        // Arrow keys nudge by 1, with Shift by 10; each press is one step.
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        // The undos below are as many as this spy has counted: two nudges and one resize.
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        QVERIFY(keys(QStringLiteral("shift+Right")));
        QVERIFY(keys(QStringLiteral("Down")));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, kCanvasWaitMs);
        // Shift+Right adds 10 to x and Down adds 1 to y, from a start of 100, 100.
        QCOMPARE(stored(QStringLiteral("label-1")).value(QStringLiteral("x")).toInt(), 110);
        QCOMPARE(stored(QStringLiteral("label-1")).value(QStringLiteral("y")).toInt(), 101);

        // The lower right handle sizes it.
        const QVariantList handle = page(QStringLiteral("(function(){var h=document.querySelector('#overlay .handle[data-h=\"se\"]');"
                                                        "var b=h.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()"))
                                        .toList();
        // Two numbers, or the script found nothing; the next line reads both without a further
        // check.
        QCOMPARE(handle.size(), 2);
        // 30 to the right and 20 down make 200 by 40 into 230 by 60. The handle at the lower right
        // leaves the upper left corner where it is.
        QVERIFY(dragBy(window->canvasView()->mapToGlobal(QPoint(qRound(handle[0].toDouble()), qRound(handle[1].toDouble()))),
                       QPoint(30, 20)));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 3, kCanvasWaitMs);
        QCOMPARE(stored(QStringLiteral("label-1")).value(QStringLiteral("width")).toInt(), 230);
        QCOMPARE(stored(QStringLiteral("label-1")).value(QStringLiteral("height")).toInt(), 60);
        for (int i = 0; i < 3; ++i)
            QVERIFY(keys(QStringLiteral("ctrl+z")));
        // The width comes back with the first undo and x with the third, so both are waited for
        // before the slot goes on.
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("label-1")).value(QStringLiteral("width")).toInt(), 200, kCanvasWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("label-1")).value(QStringLiteral("x")).toInt(), 100, kCanvasWaitMs);

        // A locked component stays where it is.
        QVariantMap screen = window->bridge()->listScreens().value(0).toMap();
        // Each toMap() and toList() hands out a copy. The lock is set on the innermost copy and
        // then written back level by level; leaving out one of the inserts would lose it without
        // an error.
        QVariantMap root = screen.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        // The second child of Main is button-1.
        QVariantMap button = children.at(1).toMap();
        QVariantMap props = button.value(QStringLiteral("props")).toMap();
        QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
        meta.insert(QStringLiteral("locked"), true);
        props.insert(QStringLiteral("meta"), meta);
        button.insert(QStringLiteral("props"), props);
        children.replace(1, button);
        root.insert(QStringLiteral("children"), children);
        screen.insert(QStringLiteral("root"), root);
        // The number of drawings is read before the change is sent. Read afterwards it might
        // include the new drawing already, and the wait for a higher number would run out.
        const int drawn = page(QStringLiteral("ostrelCanvas.draws()")).toInt();
        QVERIFY(window->bridge()->upsertScreen(screen));
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("ostrelCanvas.draws()")).toInt() > drawn, kCanvasWaitMs);
        // Read once the lock is in place, so the comparison below covers the drag alone.
        const int before = steps.count();
        QVERIFY(dragBy(centreOf(QStringLiteral("button-1")), QPoint(50, 0)));
        // Dragging a locked component still selects it. The selection also shows that the page has
        // dealt with the mouse, so the unchanged count below means something.
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), kCanvasWaitMs);
        QCOMPARE(steps.count(), before);
        QCOMPARE(stored(QStringLiteral("button-1")).value(QStringLiteral("x")).toInt(), 100);
    }

    // A handle dragged past the opposite edge stops short of it: that edge stays where it was.
    // With the grid's snap on the dragged edge lands on the grid, and the other one still stays.
    void handlesKeepTheOppositeEdge()
    {
        // Left 100 and top 100 with a size of 200 by 40, so the right edge is at 300 and the
        // bottom edge at 140. The results below are worked out from these.
        const QVariantList start{100, 100, 200, 40};
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("label-1")), start, kCanvasWaitMs);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!handleAt(QStringLiteral("w")).isNull(), kCanvasWaitMs);
        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        // The stored position and size as whole numbers, in the same order as drawnBox() gives the
        // drawn ones.
        const auto box = [this] {
            const QVariantMap c = storedOnMain(QStringLiteral("label-1"));
            return QVariantList{c.value(QStringLiteral("x")).toInt(), c.value(QStringLiteral("y")).toInt(),
                                c.value(QStringLiteral("width")).toInt(), c.value(QStringLiteral("height")).toInt()};
        };
        // Undo replays the step without a new one; it is done once the page draws the start again.
        const auto undone = [&](int times) {
            for (int i = 0; i < times; ++i)
                if (!keys(QStringLiteral("ctrl+z")))
                    return false;
            // Both the model and the page have to be back at the start, and the handle drawn
            // again, because the next drag begins by asking where the handle is.
            return QTest::qWaitFor([&] { return box() == start && drawnBox(QStringLiteral("label-1")) == start; }, kCanvasWaitMs) &&
                   QTest::qWaitFor([&] { return !handleAt(QStringLiteral("w")).isNull(); }, kCanvasWaitMs);
        };

        // Takes the left edge from 100 towards 400, well past the right edge at 300.
        QVERIFY(dragBy(handleAt(QStringLiteral("w")), QPoint(300, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 1, kCanvasWaitMs);
        // The left edge stops at 296, which leaves a width of 4, and 296 plus 4 is the right
        // edge's old 300.
        QCOMPARE(box(), (QVariantList{296, 100, 4, 40}));
        QVERIFY(undone(1));
        QVERIFY(dragBy(handleAt(QStringLiteral("n")), QPoint(0, 100)));
        // The spy is not cleared between the drags and the undo adds nothing to it, so the second
        // resize is number 2.
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, kCanvasWaitMs);
        // The same from the top: 100 down would be 200, it stops at 136, and the bottom edge is
        // still at 140.
        QCOMPARE(box(), (QVariantList{100, 136, 200, 4}));
        QVERIFY(undone(1));

        // Snap on (the page has the setting once the grid it is sent with shows), then off the grid by a nudge.
        auto *snapAction = window->findChild<QAction *>(QStringLiteral("actionSnapToGrid"));
        auto *gridAction = window->findChild<QAction *>(QStringLiteral("actionShowGrid"));
        QVERIFY(snapAction && gridAction);
        snapAction->setChecked(true);
        gridAction->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('stage').classList.contains('grid')")).toBool(), kCanvasWaitMs);
        // An arrow key moves by one pixel even with the snap on, which puts the label at 101 and
        // off the grid.
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 3, kCanvasWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("label-1")), (QVariantList{101, 100, 200, 40}), kCanvasWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!handleAt(QStringLiteral("w")).isNull(), kCanvasWaitMs);
        // The left edge goes from 101 to 78, which snaps to 80. The right edge stays at 301, so
        // the width is 221, not a multiple of the grid.
        QVERIFY(dragBy(handleAt(QStringLiteral("w")), QPoint(-23, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 4, kCanvasWaitMs);
        QCOMPARE(box(), (QVariantList{80, 100, 221, 40}));
        // Snap and grid belong to the window and not to the view, so undo does not turn them off;
        // the slot does it itself.
        snapAction->setChecked(false);
        gridAction->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(!page(QStringLiteral("document.getElementById('stage').classList.contains('grid')")).toBool(), kCanvasWaitMs);
        // The resize and the nudge, in that order.
        QVERIFY(undone(2));
    }

    // Several selected components move by one offset: with the snap on, the grabbed one lands on the
    // grid and the others keep their spacing to it; a nudge keeps it too, also off whole pixels.
    void severalKeepTheirSpacingOnTheGrid()
    {
        // Read as doubles, because button-2 stands on half a pixel here and whole numbers would
        // hide a rounding.
        const auto at = [this](const QString &id) {
            const QVariantMap c = storedOnMain(id);
            return QVariantList{c.value(QStringLiteral("x")).toDouble(), c.value(QStringLiteral("y")).toDouble()};
        };
        // Sets the position of button-2 through the bridge and returns once the page has drawn the
        // change. The number of drawings is read before the view is sent, so the new drawing
        // cannot be missed.
        const auto placeWindowed = [this](double x, double y) {
            QVariantMap screen = window->bridge()->listScreens().value(0).toMap();
            QVariantMap root = screen.value(QStringLiteral("root")).toMap();
            QVariantList children = root.value(QStringLiteral("children")).toList();
            for (QVariant &entry : children) {
                QVariantMap c = entry.toMap();
                if (c.value(QStringLiteral("id")).toString() != QLatin1String("button-2"))
                    continue;
                c.insert(QStringLiteral("x"), x);
                c.insert(QStringLiteral("y"), y);
                // c is a copy of the entry, so it has to be assigned back. The loop runs over
                // references for that reason.
                entry = c;
            }
            root.insert(QStringLiteral("children"), children);
            screen.insert(QStringLiteral("root"), root);
            const int drawn = page(QStringLiteral("ostrelCanvas.draws()")).toInt();
            return window->bridge()->upsertScreen(screen) &&
                   QTest::qWaitFor([&] { return page(QStringLiteral("ostrelCanvas.draws()")).toInt() > drawn; }, kCanvasWaitMs);
        };
        QCOMPARE(at(QStringLiteral("label-1")), (QVariantList{100.0, 100.0}));
        // Neither on the grid nor on a whole pixel, so both snapping the button by itself and
        // rounding it would show in the results.
        QVERIFY(placeWindowed(302.5, 221));
        auto *snapAction = window->findChild<QAction *>(QStringLiteral("actionSnapToGrid"));
        auto *gridAction = window->findChild<QAction *>(QStringLiteral("actionShowGrid"));
        snapAction->setChecked(true);
        gridAction->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('stage').classList.contains('grid')")).toBool(), kCanvasWaitMs);

        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kCanvasWaitMs);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(clickAt(centreOf(QStringLiteral("button-2"))));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        // The click on the label is a selection too, so the last signal is looked at until it
        // names two components.
        QTRY_VERIFY_WITH_TIMEOUT(!multi.isEmpty() && multi.last().at(0).toList().size() == 2, kCanvasWaitMs);

        QSignalSpy steps(window->bridge(), &TessanBridge::screenSnapshotMutated);
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 1, kCanvasWaitMs);
        QCOMPARE(at(QStringLiteral("label-1")), (QVariantList{101.0, 100.0}));
        // The nudge adds 1 to both and snaps neither: 302.5 becomes 303.5.
        QCOMPARE(at(QStringLiteral("button-2")), (QVariantList{303.5, 221.0}));
        // Grabbed by the label: 101 + 22 snaps to 120 and 100 + 13 to 110, the button follows by the same.
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("label-1")).isNull(), kCanvasWaitMs);
        QVERIFY(dragBy(centreOf(QStringLiteral("label-1")), QPoint(22, 13)));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, kCanvasWaitMs);
        QCOMPARE(at(QStringLiteral("label-1")), (QVariantList{120.0, 110.0}));
        // Snapping moves the label by 19 and 10, from 101, 100 to 120, 110. The button gets the
        // same offset: 303.5 plus 19 is 322.5 and 221 plus 10 is 231.
        QCOMPARE(at(QStringLiteral("button-2")), (QVariantList{322.5, 231.0}));
        // The page has to draw the half pixel as well, not just store it.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelector('#stage [data-id=\"button-2\"]').style.left")).toString(),
                                  QStringLiteral("322.5px"), kCanvasWaitMs);

        for (int i = 0; i < 2; ++i)
            QVERIFY(keys(QStringLiteral("ctrl+z")));
        // Two undos, the drag and the nudge. They lead back to the position set by
        // placeWindowed(), not to the one before it.
        QTRY_COMPARE_WITH_TIMEOUT(at(QStringLiteral("label-1")), (QVariantList{100.0, 100.0}), kCanvasWaitMs);
        QCOMPARE(at(QStringLiteral("button-2")), (QVariantList{302.5, 221.0}));
        snapAction->setChecked(false);
        gridAction->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(!page(QStringLiteral("document.getElementById('stage').classList.contains('grid')")).toBool(), kCanvasWaitMs);
        // Brings button-2 back to 300, 220 by hand, where the slots after this one expect it.
        QVERIFY(placeWindowed(300, 220));
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(cleared.count() > 0 || cleared.wait(kCanvasWaitMs));
    }

    void screenshotsInBothThemes()
    {
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        // The picture is taken once all eight handles are drawn, or it might show the label
        // without its selection.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.querySelectorAll('#overlay .handle').length")).toInt(), 8, kCanvasWaitMs);
        keepScreenshot(windowtest::screenshot(QStringLiteral("canvas-selected-day.png")));
        setTheme(OstrelTheme::Night);
        // The page gets the theme from the designer and changes later than the widgets, so its own
        // attribute is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.documentElement.getAttribute('data-theme')")).toString(),
                                  QStringLiteral("dark"), kCanvasWaitMs);
        // Lets the events that are pending be handled once, so that repaints already asked for
        // reach the picture.
        QTest::qWait(0);
        keepScreenshot(windowtest::screenshot(QStringLiteral("canvas-selected-night.png")));
        // Back to the light theme for the slots that follow.
        setTheme(OstrelTheme::Daylight);
    }

    void previewShowsLiveValuesAndWrites()
    {
        auto *preview = window->findChild<QAction *>(QStringLiteral("actionPreviewMode"));
        auto *writes = window->findChild<QAction *>(QStringLiteral("actionAllowTagWrites"));
        QVERIFY(preview && writes);
        preview->trigger();
        // In Preview the class is exactly "play". Back in the designer it may be followed by
        // others, such as "grid", which is why the check at the end of the slot looks at the
        // beginning alone.
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('stage').className")).toString() == QLatin1String("play"), 20000);
        // A write over REST shows on the canvas.
        QVERIFY(writeTag(gw, kSpeedTag, 12.5));
        // The value was written at the gateway and not in the page, so seeing it in the label
        // means that it came through the label's binding.
        QTRY_COMPARE_WITH_TIMEOUT(shownText(QStringLiteral("label-1")), QStringLiteral("12.5"), 30000);

        // With writes allowed, the button's click writes its tag.
        writes->trigger();
        // Checked before the click: without it a button that writes nothing could not be told from
        // writes that were not allowed.
        QVERIFY(window->bridge()->canvasTagWritesArmed());
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        // Asked of the gateway itself, so it is the written tag and not a value that the page
        // merely shows.
        QTRY_COMPARE_WITH_TIMEOUT(tagValue(gw, kCountTag), 7.0, 30000);
        keepScreenshot(windowtest::screenshot(QStringLiteral("canvas-preview.png")));
        preview->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('stage').className")).toString().startsWith(QLatin1String("design")), 20000);
    }

    void aFailingBindingIsListedAmongTheProblems()
    {
        QVariantMap main;
        for (const QVariant &entry : window->bridge()->listScreens())
            if (entry.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                main = entry.toMap();
        // Kept as it was, to be sent back whole at the end of the slot in place of an undo.
        const QVariantMap before = main;
        QVariantMap root = main.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        // The expression stops after its operator, so it cannot be evaluated whatever value the
        // tag has.
        const QVariantMap failing{{"type", "tag"},
                                  {"path", kSpeedTag},
                                  {"transforms", QVariantList{QVariantMap{{"type", "expression"}, {"expression", "value +"}}}}};
        // The binding is filed under "text", the property it feeds. That key comes back as the
        // location of the problem.
        children << QVariantMap{{"id", "broken-1"}, {"type", "label"}, {"x", 400}, {"y", 100}, {"width", 160}, {"height", 40},
                                {"props", QVariantMap{{"text", "Broken"}}}, {"bindings", QVariantMap{{"text", failing}}}};
        root.insert(QStringLiteral("children"), children);
        main.insert(QStringLiteral("root"), root);
        QVERIFY(window->bridge()->upsertScreen(main));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("broken-1")).isNull(), 20000);

        // Holds the newest list of problems. Each report replaces the one before, so a problem
        // that has gone disappears here as well.
        QList<projectindex::Problem> latest;
        const QMetaObject::Connection listening = connect(window->problemsValidation(), &ProblemsValidation::problemsReady, this,
                                                          [&latest](const QList<projectindex::Problem> &rows) { latest = rows; });
        QSignalSpy reported(window->bridge(), &TessanBridge::bindingErrorsChanged);
        auto *preview = window->findChild<QAction *>(QStringLiteral("actionPreviewMode"));
        preview->trigger();
        // The gateway's failed step comes with the value; the page hands it to the designer as the label's error.
        const auto listed = [&latest]() -> const projectindex::Problem * {
            // Returns a pointer into the list, good until the next report replaces it, so callers
            // ask again instead of keeping it. as_const stops the loop from detaching the shared
            // list, which would make a copy.
            for (const projectindex::Problem &row : std::as_const(latest))
                if (row.code == QLatin1String("bindingError"))
                    return &row;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed() != nullptr, 30000);
        // The text after the bracket is left unchecked and shown in full when the beginning
        // differs.
        QVERIFY2(listed()->message.startsWith(QLatin1String("Binding failed to evaluate (")), qPrintable(listed()->message));
        QCOMPARE(listed()->componentId, QStringLiteral("broken-1"));
        QCOMPARE(listed()->location, QStringLiteral("text"));
        QCOMPARE(listed()->screenName, QStringLiteral("Main"));
        // The bridge's own signal carries the complete set of errors, so one broken binding gives
        // a list of one.
        const QVariantList errors = reported.last().at(0).toList();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).toMap().value(QStringLiteral("bindingKey")).toString(), QStringLiteral("text"));
        // A further failing value is the same set: it is not sent again.
        const int sent = reported.count();
        QVERIFY(writeTag(gw, kSpeedTag, 31.5));
        // label-1 shows the same tag through a binding that works. Once it reads 31.5 the value
        // has been through the page, so a further report would have had its cause.
        QTRY_COMPARE_WITH_TIMEOUT(shownText(QStringLiteral("label-1")), QStringLiteral("31.5"), 30000);
        QCOMPARE(reported.count(), sent);

        // Leaving Preview ends the values, and the errors with them.
        preview->trigger();
        // Leaving Preview sends one more report, this time with an empty list, which takes the
        // problem out of the panel's list as well.
        QTRY_VERIFY_WITH_TIMEOUT(reported.count() > sent && reported.last().at(0).toList().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(listed() == nullptr, 30000);
        disconnect(listening);
        // Replaces the whole view with the copy from the start, which takes broken-1 away again.
        QVERIFY(window->bridge()->upsertScreen(before));
        QTRY_VERIFY_WITH_TIMEOUT(centreOf(QStringLiteral("broken-1")).isNull(), 20000);
    }

    void textsNameWhatTheDesignerOffers()
    {
        // Before a view is open the page points at commands the window has.
        QCOMPARE(page(QStringLiteral("document.getElementById('welcome').textContent")).toString(),
                 QStringLiteral("Open a view from the page configuration, or create one with File \u25B8 New view\u2026 (Ctrl+N)."));
        auto *newView = window->findChild<QAction *>(QStringLiteral("actionNewView"));
        // The text names a menu command; this shows that the command exists and can be used.
        QVERIFY(newView && newView->isEnabled());
        // QKeySequence::New is the platform's usual key for a new document, Ctrl+N here, which is
        // the key named in the text.
        QCOMPARE(newView->shortcut(), QKeySequence(QKeySequence::New));
    }

    void aProblemOpensItsViewWithTheComponentSelected()
    {
        // Flow has not been open yet: the jump opens it and the component is the selection.
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        // The panel's signal is sent directly, so what is tested is the window's answer to it and
        // not a click on a row.
        emit window->problemsPanel()->jumpToComponent(QStringLiteral("flow-label"), QStringLiteral("Flow"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("flow-label")).isNull(), 30000);
        // Opening the view can report a selection of its own, so the last signal counts and not
        // the first.
        QTRY_VERIFY_WITH_TIMEOUT(!selected.isEmpty() && selected.last().at(0).toString() == QLatin1String("flow-label"), 30000);
        // One mark in the overlay: the page shows the component as selected and does not just
        // report it.
        QCOMPARE(page(QStringLiteral("document.querySelectorAll('#overlay .sel').length")).toInt(), 1);
        // Clears the selection through the page before Main is opened again, so that it does not
        // go along into the next slot.
        window->bridge()->postMessage(QStringLiteral("deselectComponents"), {});
        QVERIFY(openMain());
    }

    // The view's bottom edge on the canvas sizes it: one step, its page properties following
    // while the edge moves, the gateway's copy with the new size, and undo gives the old back.
    void theViewIsSizedByItsEdge()
    {
        QVERIFY(openMain());
        auto *stack = window->findChild<QUndoStack *>();
        const QVariantMap start = mainScreen();
        // The height that the drag below is reckoned from.
        QCOMPARE(start.value(QStringLiteral("root")).toMap().value(QStringLiteral("height")).toInt(), 500);
        // The bottom edge in sight, however the canvas was left scrolled.
        QVERIFY(page(QStringLiteral("var v=document.getElementById('viewport');v.scrollTop=v.scrollHeight;true")).toBool());
        QPoint edge;
        // The position is read again on each poll, because scrolling moves the handle. It also has
        // to lie inside the canvas widget, as a press outside would land on another part of the
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(!(edge = pointOfElement(window.get(), QStringLiteral("#overlay .root-handle[data-root-h=\"s\"]"))).isNull()
                                     && window->canvasView()->rect().contains(window->canvasView()->mapFromGlobal(edge)),
                                 kCanvasWaitMs);
        QSignalSpy resizing(window->bridge(), &TessanBridge::rootResizing);
        const int steps = stack->index();
        // 60 pixels up take the height from 500 to 440.
        QVERIFY(dragBy(edge, QPoint(0, -60)));
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), steps + 1, kCanvasWaitMs);
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->undoText(), QStringLiteral("Edit \"Main\""));
        const QVariantMap root = mainScreen().value(QStringLiteral("root")).toMap();
        QCOMPARE(root.value(QStringLiteral("width")).toInt(), 800);
        QCOMPARE(root.value(QStringLiteral("height")).toInt(), 440);
        QVERIFY(!resizing.isEmpty());
        // The signal is sent with sizes along the way; the last one must be the size that was
        // stored, 800 by 440.
        QCOMPARE(resizing.last(), (QList<QVariant>{800, 440}));
        // Only the size changed: the components stand where they stood.
        QCOMPARE(root.value(QStringLiteral("children")), start.value(QStringLiteral("root")).toMap().value(QStringLiteral("children")));
        // The fourth number of the drawn box is the height, read from the element of the view
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("root-main")).value(3).toInt(), 440, kCanvasWaitMs);
        QVERIFY(saved());
        QCOMPARE(mainOnTheGateway().value(QStringLiteral("height")).toInt(), 440);

        QVERIFY(keys(QStringLiteral("ctrl+z")));
        // Compares the whole root, so size and components are both as before the drag.
        QTRY_COMPARE_WITH_TIMEOUT(mainScreen().value(QStringLiteral("root")), start.value(QStringLiteral("root")), kCanvasWaitMs);
        QVERIFY(saved());
        QCOMPARE(mainOnTheGateway().value(QStringLiteral("height")).toInt(), 500);
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("root-main")).value(3).toInt(), 500, kCanvasWaitMs);
    }

    // The right edge sizes the width alone: a view lower than a drag would ever make it keeps its
    // height. A drag that ends where it started changes nothing, and the page properties, which
    // followed it, are given the size back.
    void theViewsEdgeSizesOnlyItsOwnSide()
    {
        QVERIFY(openMain());
        auto *stack = window->findChild<QUndoStack *>();
        const QVariantMap start = mainScreen();
        const int steps = stack->index();
        QVariantMap low = start;
        QVariantMap lowRoot = low.value(QStringLiteral("root")).toMap();
        // Twelve pixels is less than the drag's own lower limit. If dragging the width touched the
        // height, it would be raised to that limit and be noticed.
        lowRoot.insert(QStringLiteral("height"), 12);
        low.insert(QStringLiteral("root"), lowRoot);
        QVERIFY(window->bridge()->upsertScreen(low));
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("root-main")).value(3).toInt(), 12, kCanvasWaitMs);
        // For a slot that stops early: undoes what stands above the starting index, at most four
        // steps, so that an undo without effect cannot make it loop for ever. A slot that gets to
        // its end dismisses it and undoes by itself.
        auto back = qScopeGuard([&] {
            for (int i = 0; i < 4 && stack->index() > steps; ++i)
                stack->undo();
        });
        // The right edge in sight, however the canvas was left scrolled.
        const auto edgeInSight = [this] {
            return page(QStringLiteral("(function(){var e=document.querySelector('#overlay .root-handle[data-root-h=\"e\"]');"
                                       "if(!e)return false;e.scrollIntoView({block:'center',inline:'center'});return true;})()")).toBool();
        };
        QTRY_VERIFY_WITH_TIMEOUT(edgeInSight(), kCanvasWaitMs);
        // The fractions choose a point half across and a fifth down the handle instead of its
        // centre.
        const auto rightEdge = [this] {
            // Its upper part: the corner's handle stands over the rest on so low a view.
            return pointOfElement(window.get(), QStringLiteral("#overlay .root-handle[data-root-h=\"e\"]"), 0.5, 0.2);
        };
        QPoint edge;
        QTRY_VERIFY_WITH_TIMEOUT(!(edge = rightEdge()).isNull() && window->canvasView()->rect().contains(window->canvasView()->mapFromGlobal(edge)),
                                 kCanvasWaitMs);
        QSignalSpy resizing(window->bridge(), &TessanBridge::rootResizing);
        // Read anew rather than taken from steps, because the change to the low height has been
        // put on the stack in between.
        const int before = stack->index();
        // 40 to the right make the width 840; the height must still be 12 in the view and in the
        // signal.
        QVERIFY(dragBy(edge, QPoint(40, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), before + 1, kCanvasWaitMs);
        QVariantMap root = mainScreen().value(QStringLiteral("root")).toMap();
        QCOMPARE(root.value(QStringLiteral("width")).toInt(), 840);
        QCOMPARE(root.value(QStringLiteral("height")).toInt(), 12);
        QCOMPARE(resizing.last(), (QList<QVariant>{840, 12}));

        // Out and back in one drag.
        QTRY_VERIFY_WITH_TIMEOUT(edgeInSight(), kCanvasWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!(edge = rightEdge()).isNull() && window->canvasView()->rect().contains(window->canvasView()->mapFromGlobal(edge)),
                                 kCanvasWaitMs);
        // Removes the sizes of the drag before, so that the list holds just the sizes of this one.
        resizing.clear();
        // Done by hand, because the pointer has to come back while the button is still held, and
        // dragBy() makes one straight move.
        QVERIFY(xdo({"mousemove", "--sync", QString::number(edge.x()), QString::number(edge.y())}) && xdo({"mousedown", "1"}));
        // Six moves of 10 widen the 840 to 900, which is waited for below so that the drag has
        // really been out before it returns.
        for (int i = 1; i <= 6; ++i)
            QVERIFY(xdo({"mousemove", "--sync", QString::number(edge.x() + 10 * i), QString::number(edge.y())}));
        QTRY_VERIFY_WITH_TIMEOUT(!resizing.isEmpty() && resizing.last() == (QList<QVariant>{900, 12}), kCanvasWaitMs);
        QVERIFY(xdo({"mousemove", "--sync", QString::number(edge.x()), QString::number(edge.y())}) && xdo({"mouseup", "1"}));
        // The last size reported is the one from before the drag. Without it the page properties
        // would keep showing 900 for a view that is 840 wide.
        QTRY_COMPARE_WITH_TIMEOUT(resizing.last(), (QList<QVariant>{840, 12}), kCanvasWaitMs);
        // A drag without a result leaves no step, so an undo would not seem to do nothing.
        QCOMPARE(stack->index(), before + 1);
        QCOMPARE(mainScreen().value(QStringLiteral("root")).toMap().value(QStringLiteral("width")).toInt(), 840);

        // From here the undoing is part of the test and is waited for. The guard would otherwise
        // run again at the end.
        back.dismiss();
        // Takes back the drag and the low height; the comparison below then finds the root as the
        // slot met it, 500 high.
        while (stack->index() > steps)
            stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(mainScreen().value(QStringLiteral("root")), start.value(QStringLiteral("root")), kCanvasWaitMs);
        QVERIFY(saved());
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("root-main")).value(3).toInt(), 500, kCanvasWaitMs);
    }

    // The one slot that works in the view "Flow", whose root arranges its children itself, in
    // contrast to the coordinates of Main.
    void flexViewLaysOutInFlow()
    {
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        window->openScreen(QStringLiteral("Flow"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("flow-label")).isNull(), 30000);
        window->addComponentOfType(ComponentItem::Button);
        QTRY_COMPARE_WITH_TIMEOUT(childCount(QStringLiteral("Flow")), 2, 20000);
        QVERIFY(selected.count() > 0 || selected.wait(20000));
        // Appended after the first child, in flow below it.
        QCOMPARE(selected.last().at(1).toMap().value(QStringLiteral("parentType")).toString(), QStringLiteral("flex-column"));
        const QPoint first = centreOf(QStringLiteral("flow-label"));
        const QPoint second = centreOf(selected.last().at(0).toString());
        // Just the order is compared, since the exact places follow from the sizes and gaps of the
        // layout. Both heights are printed when it fails.
        QVERIFY2(second.y() > first.y(), qPrintable(QStringLiteral("%1 %2").arg(first.y()).arg(second.y())));
    }
};

// The class with Q_OBJECT stands in a .cpp file and not in a header, so the code that moc makes
// for it is included at the end, after the class is complete.
TESSAN_TEST(TestCanvasRoad)

} // namespace canvasroad
#include "TestCanvasRoad.moc"

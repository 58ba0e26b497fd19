// The inspector's events and style editors and the palette in the designer's window,
// with the designer's canvas page, real mouse and keys and the real gateway: an inline
// script typed into a button's onClick is one undo step, saved, and run by the gateway,
// which changes the tag; a component double-clicked in the palette lands on the canvas;
// a component template taken from the palette's menu as a linked view is one undo step
// that adds the view and its embed together; the Style and Configure events dialogs in
// both themes, where Return in the Style dialog's search writes nothing; a font size the
// size row cannot show survives the keyboard passing through the row; an action type chosen
// with the keys keeps the focus in its box.
#include "CanvasRoad.h"
#include "RoadDoubleClicks.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/ActionCatalogue.h"
#include "inspector/PropertyEditor.h"
#include "model/EmbedLoops.h"
#include "ostrel/widgets/BoxModelEditor.h"
#include "palette/ComponentPalette.h"
#include "support/BuildPaths.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>
#include <QWebEngineView>

#include <memory>

namespace canvaseditorsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {

// The first test types this text into the script field, compares it with the stored source and
// then waits for the tag to read 42. The three places have to agree, so a new value here needs the
// awaited number changed as well.
const QString kScript = QStringLiteral("ostrel.write_tag('[DEFAULT]Line/Count', 42)");

// Screen coordinates, because the clicks are real mouse clicks on the screen and not events sent
// to the widget.
QPoint editorsCentre(QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// Runs act once a dialog of that object name is up; done tells when act has finished.
void whenEditorDialog(const QString &name, std::function<void(QDialog *)> act, bool *done)
{
    // Callers arm this before the click that opens the dialog and then wait on done. The act
    // captures their locals by reference and done points to one of them, so those locals have to
    // stay alive until the act has finished.
    auto *timer = new QTimer;
    timer->setInterval(50);
    // Everything is captured by value, since this function has returned long before the timer
    // first fires.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, act, done] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // No modal widget, one with another name or one not yet visible all mean the same: look
        // again at the next tick.
        if (!dialog || dialog->objectName() != name || !dialog->isVisible())
            return;
        // The timer stops before act is run, because act waits in nested event loops. A timer
        // still ticking there would find the same dialog up and start act a second time inside the
        // first.
        timer->stop();
        // Deleted later and not at once, as this code runs inside the timer's own signal.
        timer->deleteLater();
        if (!QTest::qWaitForWindowExposed(dialog, 30000)) {
            // Ends the test's wait for act, with the cause, instead of acting on an unshown dialog.
            dialog->reject();
            *done = true;
            // QFAIL returns from this lambda, so nothing after it runs; that is why done is set
            // first.
            QFAIL(qPrintable(name + QStringLiteral(" was not shown on the screen within 30 s")));
        }
        // Paints the dialog and handles what is pending, so that an act which starts with a
        // screenshot has a drawn dialog to take.
        dialog->repaint();
        QCoreApplication::processEvents();
        // A failed QVERIFY inside act returns from act alone. Control comes back here and done is
        // still set, so the caller's wait ends at once instead of running to its time limit.
        act(dialog);
        *done = true;
    });
    timer->start();
}

} // namespace

// The tests share one gateway and one window, and Qt Test runs the slots in the order they are
// declared, so what one test leaves in the project is there for the next. After the first test
// button-1 has two onClick actions; the choice group and one linked embed also stay on Main. Tests
// that count steps therefore compare with a count taken at their own start.
class TestCanvasEditorsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    // Declared after the gateway, so it would be destroyed before it; cleanupTestCase already
    // resets it while the gateway member still exists.
    std::unique_ptr<TessanMainWindow> window;

    QVariant page(const QString &script) { return windowtest::pageRun(window.get(), script); }
    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id); }
    QJsonArray mainChildren()
    {
        // Reads the gateway's copy, not the window's, so it shows only what has been saved;
        // callers check saved() first. The first screen is taken to be Main. A missing key or an
        // empty array gives an empty result rather than a crash, because Qt's JSON lookups return
        // undefined values.
        return projectOf(gw, QStringLiteral("Plant")).value("screens").toArray().at(0).toObject().value("root").toObject().value("children").toArray();
    }
    bool saved() { return screensSaved(window.get()); }
    bool selectButton()
    {
        // The click goes to the canvas page and the selection comes back to the window later, so
        // the result is awaited. If button-1 is already selected, the wait ends at once.
        if (!clickAt(centreOf(QStringLiteral("button-1"))))
            return false;
        return QTest::qWaitFor([this] { return window->selectedComponentId() == QLatin1String("button-1"); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startPlantGateway(gw));
        const QJsonObject tile{{"id", "tile"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 40},
                               {"props", QJsonObject{{"text", "Pump"}}}};
        // The template is posted before the window exists. Its name, "Pump tile", is the text
        // aLinkedViewIsOneUndoStep looks for in the palette, and the linked view's name there is
        // built on it.
        const QJsonObject document{
            {"name", "Pump tile"},
            {"template", QJsonObject{{"kind", "component"}}},
            {"screens", QJsonArray{QJsonObject{{"name", "Pump tile"},
                                               {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 160},
                                                                    {"height", 40}, {"children", QJsonArray{tile}}}}}}}};
        const HttpAnswer saved = gw.call(QStringLiteral("POST"), QStringLiteral("/api/palette-templates"), document);
        // Integer division accepts any 2xx answer: 201 / 100 is 2, while 404 / 100 is 4 and fails
        // with the answer's body as the message.
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        // Set before the window is constructed, so the address of the built page is in place
        // whenever the window comes to read it.
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        // Both spies are attached before the window is shown, so a signal sent during loading is
        // counted.
        QSignalSpy schemas(window->bridge(), &TessanBridge::componentSchemasReceived);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        // The schemas may have come during the waits above. QSignalSpy::wait sees only a new
        // emission, so the count is looked at first.
        QVERIFY(schemas.count() > 0 || schemas.wait(60000));
        window->openScreen(QStringLiteral("Main"));
        // The centre is a null point until the canvas has laid the button out. The tests click on
        // that point, so none may start before it is known.
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("button-1")).isNull(); }, 30000));
    }

    void cleanupTestCase()
    {
        // The window goes first, while the gateway is still there and the variable is still set.
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void anInlineScriptRunsOnTheGateway()
    {
        PropertyEditor *inspector = window->propertyInspector();
        // Only leaving the field writes it here, so the step count does not hang on typing speed.
        inspector->setEventsCommitDelay(600000);
        QVERIFY(selectButton());
        auto *link = inspector->findChild<QPushButton *>(QStringLiteral("inspectorEventsLink"));
        QTRY_VERIFY_WITH_TIMEOUT(link->isVisible(), 30000);
        // Looked up by type alone, so this takes the first undo stack found under the window. The
        // other tests find it in the same way.
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int before = stack->count();
        // Stays -1 if the steps in the dialog stop before the retype, so the comparison after the
        // dialog fails too.
        int afterRetype = -1;
        bool done = false;
        whenEditorDialog(QStringLiteral("configureEventsDialog"), [&](QDialog *dialog) {
            auto *add = dialog->findChild<QPushButton *>(QStringLiteral("actionAdd"));
            QVERIFY(add);
            QVERIFY(clickAt(editorsCentre(add)));
            // The button already has one action, at index 0, so the added one gets the box with
            // the suffix 1.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QComboBox *>(QStringLiteral("actionType_1")), 30000);
            auto *type = dialog->findChild<QComboBox *>(QStringLiteral("actionType_1"));
            // The entry is found by its key and not by its label. The new type brings other fields
            // with it, which is why the source field is awaited next and the box is not used again
            // after this line.
            type->setCurrentIndex(type->findData(QStringLiteral("script")));
            QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QPlainTextEdit *>(QStringLiteral("actionField_source")), 30000);
            // Taken between the retype and the typing, so that the steps of the two can be told
            // apart.
            afterRetype = stack->count();
            auto *source = dialog->findChild<QPlainTextEdit *>(QStringLiteral("actionField_source"));
            QVERIFY(clickAt(editorsCentre(source)));
            QTRY_VERIFY_WITH_TIMEOUT(source->hasFocus(), 30000);
            QVERIFY(xdo({"type", "--delay", "30", kScript}));
            QTRY_COMPARE_WITH_TIMEOUT(source->toPlainText(), kScript, 20000);
            // The whole script is in the field and the stack has not grown: typing alone has
            // written nothing yet.
            QCOMPARE(stack->count(), afterRetype);
            dialog->repaint();
            QCoreApplication::processEvents();
            keepScreenshot(windowtest::screenshot(QStringLiteral("configure-events-daylight.png")));
            // Clicking Close takes the focus out of the source field, and that writes the script
            // as the third step.
            QVERIFY(clickAt(editorsCentre(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close))));
        }, &done);
        QVERIFY(clickAt(editorsCentre(link)));
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        // The act sets done right after its click on Close, when the dialog may still be up. The
        // steps are counted only once no modal dialog is left.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        // The typed source is one step: add, retype, source.
        QCOMPARE(afterRetype, before + 2);
        // With 5 steps at the start, adding makes 6, the retype 7 and leaving the field 8. One
        // step per key would give far more.
        QCOMPARE(stack->count(), before + 3);
        QCOMPARE(stack->undoText(), QStringLiteral("Edit onClick actions"));

        QVERIFY(saved());
        QJsonObject button;
        for (const QJsonValue &child : mainChildren())
            if (child.toObject().value("id").toString() == QLatin1String("button-1"))
                button = child.toObject();
        const QJsonArray actions = button.value("events").toObject().value("onClick").toArray();
        QCOMPARE(actions.size(), 2);
        // The whole object is compared, so a key left over from the action's earlier type would
        // fail the test as well.
        QCOMPARE(actions.at(1).toObject(), (QJsonObject{{"type", "script"}, {"source", kScript}}));
        // The 1 in the path is the index of the action just checked, the script; index 0 is the
        // action the button had before.
        const HttpAnswer ran =
            gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant/screens/Main/components/button-1/events/onClick/1/run"));
        QVERIFY2(ran.status == 200, ran.body.constData());
        // A good answer to the run request is not enough: the tag itself has to reach the value
        // the script writes.
        QTRY_COMPARE_WITH_TIMEOUT(tagValue(gw, kCountTag), 42.0, 20000);
    }

    // A type chosen with the keys rebuilds the page under its box; the focus goes back to the
    // box made anew, so the next key chooses again (it used to go on to Close).
    void aTypeChosenWithTheKeysKeepsTheFocusInItsBox()
    {
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(selectButton());
        auto *link = inspector->findChild<QPushButton *>(QStringLiteral("inspectorEventsLink"));
        QTRY_VERIFY_WITH_TIMEOUT(link->isVisible(), 30000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        // The index and not the count, because this test undoes its steps at the end. Undo lowers
        // the index, while the undone commands stay in the count.
        const int before = stack->index();
        // Each lookup falls back to an empty value, so a button without an onClick action gives an
        // empty string here and the check on start fails.
        const QString was = storedOn(window.get(), QStringLiteral("Main"), QStringLiteral("button-1"))
                                .value(QStringLiteral("events")).toMap().value(QStringLiteral("onClick")).toList().value(0)
                                .toMap().value(QStringLiteral("type")).toString();
        const qsizetype start = ostrel::tessan::inspector::actionTypeKeys().indexOf(was);
        // Two presses of Down need two more entries below the present one. With five keys, a start
        // of 2 ends at index 4 and passes; a start of 3 would need index 5 and is refused.
        QVERIFY2(start >= 0 && start + 2 < ostrel::tessan::inspector::actionTypeKeys().size(), qPrintable(was));
        bool done = false;
        whenEditorDialog(QStringLiteral("configureEventsDialog"), [&](QDialog *dialog) {
            // A failed check leaves no dialog up over the tests after this one.
            const auto closed = qScopeGuard([dialog] { dialog->reject(); });
            auto *type = dialog->findChild<QComboBox *>(QStringLiteral("actionType_0"));
            QVERIFY(type);
            // Reached as a keyboard user does; a click would open the box's list.
            type->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(type->hasFocus(), 20000);
            QVERIFY(keys(QStringLiteral("Down")));
            // The step shows that the first key has been taken and the type written. Only then is
            // the second key sent, so the two cannot be merged into one change.
            QTRY_COMPARE_WITH_TIMEOUT(stack->index(), before + 1, 30000);
            QVERIFY(keys(QStringLiteral("Down")));
            QTRY_COMPARE_WITH_TIMEOUT(stack->index(), before + 2, 30000);
            // Asked of the application again, because the box found above has been replaced by the
            // rebuild. The name shows that the focus is in the new box for the same action.
            auto *focus = qobject_cast<QComboBox *>(QApplication::focusWidget());
            QVERIFY2(focus && focus->objectName() == QLatin1String("actionType_0"),
                     QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
            // Two entries below the start shows that both keys worked in this box; had the second
            // one gone elsewhere, the type would be at start + 1.
            QCOMPARE(focus->currentData().toString(), ostrel::tessan::inspector::actionTypeKeys().at(start + 2));
        }, &done);
        QVERIFY(clickAt(editorsCentre(link)));
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        QCOMPARE(stack->undoText(), QStringLiteral("Edit onClick actions"));

        // Takes back both type changes, so the later tests find the button's first action as it
        // was.
        while (stack->index() > before)
            stack->undo();
        QCOMPARE(storedOn(window.get(), QStringLiteral("Main"), QStringLiteral("button-1"))
                     .value(QStringLiteral("events")).toMap().value(QStringLiteral("onClick")).toList().value(0)
                     .toMap().value(QStringLiteral("type")).toString(),
                 was);
        QVERIFY(saved());
    }

    void aPaletteDoubleClickAddsToTheCanvas()
    {
        ComponentPalette *palette = window->componentPalette();
        QVERIFY(palette);
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockComponents"));
        // The dock may be hidden or lie behind another tab; show handles the first and raise the
        // second. A real click needs the tree in sight.
        dock->show();
        dock->raise();
        QTRY_VERIFY_WITH_TIMEOUT(palette->isVisible(), 30000);
        auto *tree = palette->findChild<QTreeWidget *>(QStringLiteral("componentPaletteTree"));
        QTreeWidgetItem *row = nullptr;
        // The palette shows a label, while the project stores the type "choice-group", which the
        // check below looks for.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == QLatin1String("Checkbox / Radio Group"))
                row = *it;
        QVERIFY(row);
        // The double click lands on a place on the screen, so the row has to be scrolled into view
        // and the scrolling handled first.
        tree->scrollToItem(row);
        QCoreApplication::processEvents();
        const QString doubleClicked = doubleClickRow(tree, row);
        // An empty string means the double click worked; otherwise the text says why it did not
        // and becomes the failure message.
        QVERIFY2(doubleClicked.isEmpty(), qPrintable(doubleClicked));
        // Reads the screens afresh at each call, as the waiting macro calls it until the component
        // has arrived. Only direct children of Main's root are looked at.
        const auto hasChoiceGroup = [this] {
            for (const QVariant &screen : window->bridge()->listScreens()) {
                const QVariantMap view = screen.toMap();
                if (view.value("name").toString() != QLatin1String("Main"))
                    continue;
                for (const QVariant &child : view.value("root").toMap().value("children").toList())
                    if (child.toMap().value("type").toString() == QLatin1String("choice-group"))
                        return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasChoiceGroup(), 20000);
        keepScreenshot(windowtest::screenshot(QStringLiteral("window-palette-daylight.png")));
    }

    void aLinkedViewIsOneUndoStep()
    {
        ComponentPalette *palette = window->componentPalette();
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockComponents"));
        dock->show();
        dock->raise();
        auto *tree = palette->findChild<QTreeWidget *>(QStringLiteral("componentPaletteTree"));
        // Looked up anew at each use and not kept, so no pointer to a row is held across a refill
        // of the palette tree.
        const auto row = [tree]() -> QTreeWidgetItem * {
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                if ((*it)->text(0) == QLatin1String("Pump tile"))
                    return *it;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(row(), 30000);
        const QString view = QStringLiteral("Pump tile (template view)");
        // Counts embeds on Main that show this very view, so the checkbox group added by the test
        // before and embeds of other views do not matter.
        const auto embeds = [this, view] {
            int found = 0;
            for (const QVariant &screen : window->bridge()->listScreens())
                if (screen.toMap().value("name").toString() == QLatin1String("Main"))
                    for (const QVariant &child : screen.toMap().value("root").toMap().value("children").toList())
                        if (child.toMap().value("type").toString() == QLatin1String("embedded-view")
                            && child.toMap().value("props").toMap().value("viewName").toString() == view)
                            ++found;
            return found;
        };
        const auto hasView = [this, view] {
            for (const QVariant &screen : window->bridge()->listScreens())
                if (screen.toMap().value("name").toString() == view)
                    return true;
            return false;
        };
        // The view must not exist yet; otherwise its presence after the insert would prove
        // nothing.
        QVERIFY(!hasView());
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int before = stack->count();

        tree->scrollToItem(row());
        QCoreApplication::processEvents();
        // The menu pops up without waiting: a timer picks the entry once it is up.
        bool picked = false;
        QTimer pick;
        pick.setInterval(50);
        connect(&pick, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            for (QAction *action : menu->actions())
                if (action->text() == QLatin1String("Insert as linked view")) {
                    // Stopped before the click, so a later tick cannot click the entry again. If
                    // the click fails, picked stays false and the wait below reports it.
                    pick.stop();
                    // An action's geometry is relative to its menu and has to be turned into a
                    // screen position.
                    picked = clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
                }
        });
        pick.start();
        // Button 3 is the right mouse button. The row's rectangle is relative to the tree's
        // viewport and not to the tree, so the viewport does the mapping.
        QVERIFY(clickAt(tree->viewport()->mapToGlobal(tree->visualItemRect(row()).center()), 3));
        QTRY_VERIFY_WITH_TIMEOUT(picked, 30000);
        // The embed is awaited first, and the view is checked once it is there. Both have to be in
        // the project before the steps are counted.
        QTRY_COMPARE_WITH_TIMEOUT(embeds(), 1, 30000);
        QVERIFY(hasView());
        // The embed reaches the project with the page's edit, whose step is pushed at once.
        QCOMPARE(stack->count(), before + 1);

        QCOMPARE(stack->undoText(), QStringLiteral("Insert linked view"));
        const auto onGateway = [this, view] {
            for (const QJsonValue &screen : projectOf(gw, QStringLiteral("Plant")).value("screens").toArray())
                if (screen.toObject().value("name").toString() == view)
                    return true;
            return false;
        };
        // The test does not press save after the insert; it waits for the new view to turn up in
        // the gateway's own copy.
        QTRY_VERIFY_WITH_TIMEOUT(onGateway(), 20000);
        // The embed is saved with the view, as a plain copy is and as the step's redo saves both.
        const auto embedsOnGateway = [this, view] {
            int found = 0;
            for (const QJsonValue &screen : projectOf(gw, QStringLiteral("Plant")).value("screens").toArray())
                if (screen.toObject().value("name").toString() == QLatin1String("Main"))
                    for (const QJsonValue &child : screen.toObject().value("root").toObject().value("children").toArray())
                        if (child.toObject().value("props").toObject().value("viewName").toString() == view)
                            ++found;
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(embedsOnGateway(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);

        // One undo has to take away both the embed and the view, in the window and on the gateway,
        // and one redo has to bring both back.
        stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(embeds(), 0, 20000);
        QVERIFY(!hasView());
        QTRY_VERIFY_WITH_TIMEOUT(!onGateway(), 20000);
        stack->redo();
        QTRY_COMPARE_WITH_TIMEOUT(embeds(), 1, 20000);
        QVERIFY(hasView());
        QTRY_VERIFY_WITH_TIMEOUT(onGateway(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(embedsOnGateway(), 1, 20000);

        // A second linked insert shares the view; its embed is a step of its own, saved the same way.
        const int shared = stack->count();
        picked = false;
        pick.start();
        QVERIFY(clickAt(tree->viewport()->mapToGlobal(tree->visualItemRect(row()).center()), 3));
        QTRY_VERIFY_WITH_TIMEOUT(picked, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(embeds(), 2, 30000);
        QCOMPARE(stack->count(), shared + 1);
        // The view exists by now, so the step is an ordinary edit of Main and carries another text
        // than the first insert.
        QCOMPARE(stack->undoText(), QStringLiteral("Edit \"Main\""));
        QTRY_COMPARE_WITH_TIMEOUT(embedsOnGateway(), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        // Undoing the second insert removes its embed alone: the count goes from 2 to 1, and the
        // view stays because it belongs to the first insert's step.
        stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(embedsOnGateway(), 1, 20000);
        QVERIFY(hasView());

        // Into the linked view itself the same insert would make the view show itself: refused, nothing placed.
        windowtest::StatusRecorder status(window.get());
        const auto embedsIn = [this, view] {
            int found = 0;
            for (const QVariant &screen : window->bridge()->listScreens())
                if (screen.toMap().value("name").toString() == view)
                    for (const QVariant &child : screen.toMap().value("root").toMap().value("children").toList())
                        found += child.toMap().value("type").toString() == QLatin1String("embedded-view");
            return found;
        };
        const int inside = embedsIn();
        window->openScreen(view);
        // The insert goes into the view that is open, so the menu is used only after the window
        // has really changed over.
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), view, 30000);
        const int untouched = stack->count();
        picked = false;
        pick.start();
        QVERIFY(clickAt(tree->viewport()->mapToGlobal(tree->visualItemRect(row()).center()), 3));
        QTRY_VERIFY_WITH_TIMEOUT(picked, 30000);
        // The message names the shortest possible loop, from the view straight back to itself.
        QTRY_VERIFY_WITH_TIMEOUT(status.seen(ostrel::tessan::embedLoopMessage({view, view})), 30000);
        QCOMPARE(embedsIn(), inside);
        QCOMPARE(stack->count(), untouched);
        // The tests after this one click button-1, which is on Main, so the canvas has to show
        // that screen again.
        window->openScreen(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("button-1")).isNull(), 30000);
    }

    void returnInTheStyleSearchWritesNothing()
    {
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(selectButton());
        inspector->setInspectorCategory(QStringLiteral("style"));
        auto *edit = inspector->findChild<QPushButton *>(QStringLiteral("inspectorEditStyle"));
        QTRY_VERIFY_WITH_TIMEOUT(edit && edit->isVisible(), 30000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int before = stack->count();
        // QDialog::Rejected is 0 and Accepted is 1, so -1 means that the dialog never finished.
        int result = -1;
        bool done = false;
        whenEditorDialog(QStringLiteral("styleEditorDialog"), [&](QDialog *dialog) {
            // Deleted once closed. A step that fails leaves no dialog behind to hold the test.
            const QPointer<QDialog> shown(dialog);
            const auto closing = qScopeGuard([shown] {
                if (shown && shown->isVisible())
                    shown->reject();
            });
            QObject::connect(dialog, &QDialog::finished, dialog, [&result](int code) { result = code; });
            auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("styleEditorSearch"));
            QVERIFY(clickAt(editorsCentre(search)));
            QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
            QVERIFY(xdo({"type", "--delay", "30", "radius"}));
            QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("radius"), 30000);
            // Keys arrive in order: once the letter after Return is in the field, Return was handled.
            QVERIFY(keys(QStringLiteral("Return")));
            QVERIFY(keys(QStringLiteral("s")));
            // Had Return accepted the dialog, it would have closed and the "s" could not have
            // reached the field.
            QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("radiuss"), 20000);
            QVERIFY(dialog->isVisible());
            // Escape closes the dialog as rejected, which gives the 0 checked below. With the
            // unchanged step count this shows that neither Return nor closing wrote a style.
            QVERIFY(keys(QStringLiteral("Escape")));
            QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 20000);
        }, &done);
        QVERIFY(clickAt(editorsCentre(edit)));
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(stack->count(), before);
    }

    void editorDialogsInBothThemes()
    {
        PropertyEditor *inspector = window->propertyInspector();
        for (const OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            setTheme(theme);
            const QString suffix = theme == OstrelTheme::Night ? QStringLiteral("night") : QStringLiteral("daylight");
            QVERIFY(selectButton());
            inspector->setInspectorCategory(QStringLiteral("style"));
            auto *edit = inspector->findChild<QPushButton *>(QStringLiteral("inspectorEditStyle"));
            QTRY_VERIFY_WITH_TIMEOUT(edit && edit->isVisible(), 30000);
            bool done = false;
            whenEditorDialog(QStringLiteral("styleEditorDialog"), [suffix](QDialog *dialog) {
                keepScreenshot(windowtest::screenshot(QStringLiteral("style-editor-%1.png").arg(suffix)));
                dialog->reject();
            }, &done);
            QVERIFY(clickAt(editorsCentre(edit)));
            QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
            // The daylight picture of the events dialog is taken by the first test, so only the
            // night one is missing here.
            if (theme == OstrelTheme::Night) {
                // Still true from the style dialog. Without the reset, the wait for the second
                // dialog would end before that dialog was up.
                done = false;
                whenEditorDialog(QStringLiteral("configureEventsDialog"), [](QDialog *dialog) {
                    keepScreenshot(windowtest::screenshot(QStringLiteral("configure-events-night.png")));
                    dialog->reject();
                }, &done);
                QVERIFY(clickAt(editorsCentre(inspector->findChild<QPushButton *>(QStringLiteral("inspectorEventsLink")))));
                QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
            }
        }
        // The theme is put back, so the test that follows runs in daylight like those before.
        setTheme(OstrelTheme::Daylight);
    }

    void tabbingThroughASizeRowKeepsItsValue()
    {
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(selectButton());
        inspector->setInspectorCategory(QStringLiteral("style"));
        auto *edit = inspector->findChild<QPushButton *>(QStringLiteral("inspectorEditStyle"));
        QTRY_VERIFY_WITH_TIMEOUT(edit && edit->isVisible(), 30000);
        // An expression with two units, which does not fit a row made of one number and one unit.
        const QString size = QStringLiteral("calc(1em + 2px)");
        bool done = false;
        whenEditorDialog(QStringLiteral("styleEditorDialog"), [&](QDialog *dialog) {
            // Deleted once closed.
            const QPointer<QDialog> shown(dialog);
            const auto closing = qScopeGuard([shown] {
                if (shown && shown->isVisible())
                    shown->reject();
            });
            auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("styleEditorField_fontSize"));
            QVERIFY(clickAt(editorsCentre(field)));
            QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
            // Selects what the field already holds, so the typing replaces it and is not added to
            // it.
            QVERIFY(keys(QStringLiteral("ctrl+a")));
            QVERIFY(xdo({"type", "--delay", "30", size}));
            QTRY_COMPARE_WITH_TIMEOUT(field->text(), size, 30000);
            // In this field Return accepts the dialog and writes the style, unlike in the search
            // field, where it must do nothing.
            QVERIFY(keys(QStringLiteral("Return")));
            QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 20000);
        }, &done);
        QVERIFY(clickAt(editorsCentre(edit)));
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        // Reads the window's project, across all screens; an empty string means no button-1 was
        // found or it has no font size.
        const auto stored = [this] {
            for (const QVariant &screen : window->bridge()->listScreens())
                for (const QVariant &child : screen.toMap().value("root").toMap().value("children").toList())
                    if (child.toMap().value("id").toString() == QLatin1String("button-1"))
                        return child.toMap().value("style").toMap().value("fontSize").toString();
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(stored(), size, 20000);

        // The section shows the new style once the canvas has taken it.
        const auto sizeRow = [inspector]() -> DimensionEdit * {
            // The inspector has more than one such editor, so the property name picks the row.
            // Hidden ones are passed over, as the test has to click the one on the screen.
            for (auto *w : inspector->findChildren<DimensionEdit *>())
                if (w->property("propertyName").toString() == QLatin1String("style.fontSize") && w->isVisible())
                    return w;
            return nullptr;
        };
        DimensionEdit *row = nullptr;
        // The macro evaluates the assignment again at each try, so row holds the first visible
        // match once the wait ends.
        QTRY_VERIFY_WITH_TIMEOUT((row = sizeRow()) != nullptr, 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        // Counted after the dialog's own write has arrived, so any further step comes from passing
        // through the row.
        const int steps = stack->count();
        // A size the number and unit cannot show is shown whole, as typed.
        QTRY_VERIFY_WITH_TIMEOUT(row->showsWhole(), 30000);
        QCOMPARE(row->wholeField()->text(), size);
        // A write would rebuild the row: the field may be gone once the focus has moved on.
        const QPointer<QLineEdit> number = row->wholeField();
        QVERIFY(clickAt(editorsCentre(number)));
        QTRY_VERIFY_WITH_TIMEOUT(number->hasFocus(), 30000);
        QVERIFY(keys(QStringLiteral("Tab")));
        // The field being gone also ends the wait, so a write that rebuilt the row is caught by
        // the step count below and not by a call through a dead pointer.
        QTRY_VERIFY_WITH_TIMEOUT(!number || !number->hasFocus(), 30000);
        QCOMPARE(stack->count(), steps);
        // Still the full expression: leaving the row must not cut it down to a number and a unit.
        QCOMPARE(stored(), size);
        QVERIFY(saved());
        // The same value is then checked in the gateway's copy, so the expression has to survive
        // saving too.
        for (const QJsonValue &child : mainChildren())
            if (child.toObject().value("id").toString() == QLatin1String("button-1"))
                QCOMPARE(child.toObject().value("style").toObject().value("fontSize").toString(), size);
    }
};

TESSAN_TEST(TestCanvasEditorsRoad)

} // namespace canvaseditorsroad
#include "TestCanvasEditorsRoad.moc"

// The property inspector in the designer's window, with the designer's canvas page,
// real mouse and keys and the real gateway: a label clicked on the canvas shows in the
// Properties dock with its tag binding; a button's text typed in the dock is one undo
// step that the canvas draws and the gateway keeps, and undo takes it back; a tag dropped
// on a row after a move on the canvas keeps the move, and undo takes the steps back in turn;
// a text typed for two components after they were nudged together keeps the nudge, and Undo
// and Redo from the Edit menu take it back and do it again for both; another
// view's tab leaves the dock empty; Tab out of an edited row goes on to the next stop in the dock, and
// the focus is back on the button a style property was added from, and on the swatch a colour
// was picked from; the edit commands chosen from the menu act with the focus in the dock, and
// their keys there stay the dock's.
#include "CanvasRoad.h"
#include "DeliveredDrag.h"
#include "DockEditKeys.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"
#include "support/BuildPaths.h"
#include "tags/TagDropTarget.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDockWidget>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QJsonArray>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QUndoStack>
#include <QWebEngineView>

#include <memory>

namespace inspectorwindowroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

class TestInspectorWindowRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<TessanMainWindow> window;

    QVariant page(const QString &script) { return windowtest::pageRun(window.get(), script); }
    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id); }
    QString shownText(const QString &id) { return canvastest::shownText(window.get(), id); }
    QString storedText(const QString &id)
    {
        for (const QJsonValue &s : projectOf(gw, QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
            for (const QJsonValue &c : s.toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray())
                if (c.toObject().value(QStringLiteral("id")).toString() == id)
                    return c.toObject().value(QStringLiteral("props")).toObject().value(QStringLiteral("text")).toString();
        return {};
    }
    bool saved() { return screensSaved(window.get()); }
    QLineEdit *rowEditor(const QString &path)
    {
        for (QLineEdit *edit : window->propertyInspector()->findChildren<QLineEdit *>())
            if (edit->property("propertyName").toString() == path && edit->isVisible())
                return edit;
        return nullptr;
    }

    QVariantMap storedComponent(const QString &id)
    {
        for (const QVariant &s : window->bridge()->listScreens())
            for (const QVariant &c : s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList())
                if (c.toMap().value(QStringLiteral("id")).toString() == id)
                    return c.toMap();
        return {};
    }
    // A tag from the tag browser let go over an inspector row, as Qt delivers the drag.
    bool dropTagOnRow(const QString &path, const QString &tagPath)
    {
        auto *bind = window->propertyInspector()->findChild<QPushButton *>(QStringLiteral("propBind_") + path);
        QWidget *row = bind ? bind->parentWidget() : nullptr;
        if (!row)
            return false;
        const std::unique_ptr<QMimeData> mime(tagMimeData(tagPath, QString(), QString()));
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &enter);
        QDropEvent drop(QPointF(2, 2), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }

    // The same let go over the row's value field, delivered as the window delivers a drag.
    bool dropTagOnRowField(const QString &path, const QString &tagPath)
    {
        QLineEdit *field = rowEditor(path);
        if (!field)
            return false;
        const std::unique_ptr<QMimeData> mime(tagMimeData(tagPath, QString(), QString()));
        const DeliveredDrag drag = deliverDrag(field, mime.get());
        return drag.entered && drag.dropped;
    }

    // Types into the text row with real keys and leaves it with Tab (or ends it with `leave`):
    // one step more done on the stack.
    void typeIntoTextRow(const QString &value, const QString &leave = QStringLiteral("Tab"))
    {
        QUndoStack *stack = window->findChild<QUndoStack *>();
        // The index: a push after an undo replaces the step undone, and the count stays.
        const int steps = stack->index();
        // The dock rebuilds its rows after a canvas change until one of its fields has the
        // focus: the row may be made anew between the look-up and the click's arrival.
        QPointer<QLineEdit> text;
        int looks = 0;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (text && text->hasFocus())
                return true;
            QLineEdit *row = rowEditor(QStringLiteral("text"));
            // A new row, or a click that found none, is clicked (again).
            if (row && (row != text || ++looks % 20 == 0)) {
                text = row;
                clickAt(row->mapToGlobal(row->rect().center()));
            }
            return false;
        }()), 20000);
        QVERIFY(keys(QStringLiteral("ctrl+a")));
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), value}));
        QVERIFY(keys(leave));
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), steps + 1, 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startPlantGateway(gw));
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy schemas(window->bridge(), &TessanBridge::componentSchemasReceived);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        QVERIFY(schemas.count() > 0 || schemas.wait(60000));
        window->openScreen(QStringLiteral("Main"));
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("label-1")).isNull(); }, 30000));
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void aClickedLabelShowsInTheDock()
    {
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(inspector);
        QVERIFY(window->findChild<QDockWidget *>(QStringLiteral("dockProperties"))->isVisible());
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        auto *type = inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionType"));
        QTRY_COMPARE_WITH_TIMEOUT(type->text(), QStringLiteral("label"), 20000);
        QCOMPARE(inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionName"))->property("fullText").toString(),
                 QStringLiteral("Speed"));
        QCOMPARE(inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionPath"))->property("fullText").toString(),
                 QStringLiteral("Main / Root / Speed"));
        // Its text is bound to a tag: a chip stands in the row.
        auto *chip = inspector->findChild<ui::BindingChip *>(QStringLiteral("bindingChip:text"));
        QTRY_VERIFY_WITH_TIMEOUT(chip && chip->isVisible(), 30000);
        QCOMPARE(chip->text(), kSpeedTag);
        keepScreenshot(windowtest::screenshot(QStringLiteral("window-inspector-label.png")));
    }

    void aTypedTextIsOneStepOnTheCanvasAndTheGateway()
    {
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        typeIntoTextRow(QStringLiteral("Set 9"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stack->undoText(), QStringLiteral("Edit text"));
        QTRY_COMPARE_WITH_TIMEOUT(shownText(QStringLiteral("button-1")), QStringLiteral("Set 9"), 30000);
        QVERIFY(saved());
        QCOMPARE(storedText(QStringLiteral("button-1")), QStringLiteral("Set 9"));

        stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(shownText(QStringLiteral("button-1")), QStringLiteral("Set count"), 30000);
        QVERIFY(saved());
        QCOMPARE(storedText(QStringLiteral("button-1")), QStringLiteral("Set count"));
        QTRY_COMPARE_WITH_TIMEOUT(rowEditor(QStringLiteral("text"))->text(), QStringLiteral("Set count"), 30000);
    }

    // The edit rebuilds the rows, the one Tab went on to among them; the focus stays on that
    // stop, made anew, and never wanders out of the dock on the way (it used to end on the canvas).
    void aTabOutOfAnEditedRowGoesOnInTheDock()
    {
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        PropertyEditor *inspector = window->propertyInspector();
        QStringList left;
        const QMetaObject::Connection watch = connect(qApp, &QApplication::focusChanged, this, [&](QWidget *from, QWidget *to) {
            if (from && to && inspector->isAncestorOf(from) && !inspector->isAncestorOf(to))
                left << QStringLiteral("%1#%2").arg(QString::fromLatin1(to->metaObject()->className()), to->objectName());
        });
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });
        typeIntoTextRow(QStringLiteral("Set 10"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget()
                                      && QApplication::focusWidget()->objectName() == QLatin1String("propReset_text"),
                                  qPrintable(QStringLiteral("the focus left the dock for %1").arg(left.join(QStringLiteral(", ")))), 20000);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));

        window->findChild<QUndoStack *>()->undo();
        QTRY_COMPARE_WITH_TIMEOUT(shownText(QStringLiteral("button-1")), QStringLiteral("Set count"), 30000);
        QVERIFY(saved());
    }

    // The prompt's answer rebuilds the style rows, the button it was asked from among them; once
    // it closes the focus is back on that button, made anew, not on the canvas.
    void aStylePropertyAddedGivesTheFocusBackToItsButton()
    {
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        PropertyEditor *inspector = window->propertyInspector();
        inspector->setInspectorCategory(QStringLiteral("style"));
        const auto back = qScopeGuard([&] { inspector->setInspectorCategory(QStringLiteral("props")); });
        QPushButton *add = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((add = inspector->findChild<QPushButton *>(QStringLiteral("inspectorAddStyleProperty")))
                                     && add->isVisible(),
                                 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        QVERIFY(clickAt(add->mapToGlobal(add->rect().center())));
        QInputDialog *prompt = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = inspector->findChild<QInputDialog *>(QStringLiteral("addStylePropertyPrompt")))
                                     && prompt->isVisible() && QApplication::focusWidget()
                                     && prompt->isAncestorOf(QApplication::focusWidget()),
                                 20000);
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("color")}));
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), steps + 1, 30000);
        QCOMPARE(stack->undoText(), QStringLiteral("Add style property"));
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget()
                                      && QApplication::focusWidget()->objectName() == QLatin1String("inspectorAddStyleProperty"),
                                  qPrintable(QApplication::focusWidget()
                                                 ? QString::fromLatin1(QApplication::focusWidget()->metaObject()->className())
                                                 : QStringLiteral("no focus")),
                                  20000);

        stack->undo();
        QTRY_VERIFY_WITH_TIMEOUT(!storedComponent(QStringLiteral("button-1")).value(QStringLiteral("style")).toMap().contains(
                                     QStringLiteral("color")),
                                 30000);
        QVERIFY(saved());
    }

    // A colour picked for a style row rebuilds the row; once the picker closes the focus is back
    // on the row's swatch, made anew, not left on the inspector itself.
    void aPickedColourGivesTheFocusBackToItsSwatch()
    {
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        PropertyEditor *inspector = window->propertyInspector();
        inspector->setInspectorCategory(QStringLiteral("style"));
        const auto back = qScopeGuard([&] { inspector->setInspectorCategory(QStringLiteral("props")); });
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int before = stack->index();
        const auto swatch = [inspector] {
            for (QPushButton *button : inspector->findChildren<QPushButton *>())
                if (button->property("propertyName").toString() == QLatin1String("style.color") && button->isVisible())
                    return button;
            return static_cast<QPushButton *>(nullptr);
        };
        // A colour typed in makes the row a swatch.
        QPushButton *add = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((add = inspector->findChild<QPushButton *>(QStringLiteral("inspectorAddStyleProperty")))
                                     && add->isVisible(),
                                 20000);
        QVERIFY(clickAt(add->mapToGlobal(add->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() && qobject_cast<QInputDialog *>(QApplication::focusWidget()->window()), 20000);
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("color")}));
        QVERIFY(keys(QStringLiteral("Return")));
        QLineEdit *typed = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((typed = rowEditor(QStringLiteral("style.color"))), 20000);
        QVERIFY(clickAt(typed->mapToGlobal(typed->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(typed->hasFocus(), 20000);
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("#ff8800")}));
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(swatch(), 20000);

        QVERIFY(clickAt(swatch()->mapToGlobal(swatch()->rect().center())));
        QColorDialog *picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = inspector->findChild<QColorDialog *>(QStringLiteral("inspectorColorPicker")))
                                     && picker->isVisible() && QApplication::focusWidget()
                                     && picker->isAncestorOf(QApplication::focusWidget()),
                                 20000);
        const int picked = stack->index();
        picker->setCurrentColor(QColor(QStringLiteral("#0000ff")));
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), picked + 1, 30000);
        QCOMPARE(stack->undoText(), QStringLiteral("Edit style.color"));
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() && QApplication::focusWidget() == swatch(),
                                  qPrintable(QApplication::focusWidget()
                                                 ? QString::fromLatin1(QApplication::focusWidget()->metaObject()->className())
                                                 : QStringLiteral("no focus")),
                                  20000);

        while (stack->index() > before)
            stack->undo();
        QTRY_VERIFY_WITH_TIMEOUT(!storedComponent(QStringLiteral("button-1")).value(QStringLiteral("style")).toMap().contains(
                                     QStringLiteral("color")),
                                 30000);
        QVERIFY(saved());
    }

    void aTagDroppedAfterAMoveKeepsTheMove()
    {
        const QString id = QStringLiteral("button-2");
        QVERIFY(clickAt(centreOf(id)));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int x = storedComponent(id).value(QStringLiteral("x")).toInt();
        QVERIFY(dragBy(centreOf(id), QPoint(40, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(storedComponent(id).value(QStringLiteral("x")).toInt() != x, 20000);
        const int moved = storedComponent(id).value(QStringLiteral("x")).toInt();
        const int steps = stack->count();

        QVERIFY(dropTagOnRow(QStringLiteral("text"), kCountTag));
        const auto state = [this, id] {
            const QVariantMap c = storedComponent(id);
            return QStringLiteral("%1 %2").arg(c.value(QStringLiteral("x")).toInt()).arg(
                c.value(QStringLiteral("bindings")).toMap().value(QStringLiteral("text")).toMap().value(QStringLiteral("path")).toString());
        };
        const QString both = QStringLiteral("%1 %2").arg(moved).arg(kCountTag);
        QTRY_COMPARE_WITH_TIMEOUT(state(), both, 30000);
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->undoText(), QStringLiteral("Bind Text"));
        auto *xField = window->propertyInspector()->findChild<QSpinBox *>(QStringLiteral("inspectorX"));
        QVERIFY(xField);
        QCOMPARE(xField->value(), moved);

        // Ctrl+Z on the canvas takes the steps back newest first, and redo brings both again.
        QVERIFY(clickAt(centreOf(id)));
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("%1 ").arg(moved), 30000);
        QCOMPARE(stack->redoText(), QStringLiteral("Bind Text"));
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("%1 ").arg(x), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(xField->value(), x, 30000);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("%1 ").arg(moved), 30000);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(state(), both, 30000);
        QVERIFY(saved());
        for (const QJsonValue &s : projectOf(gw, QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
            for (const QJsonValue &c : s.toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray())
                if (c.toObject().value(QStringLiteral("id")).toString() == id) {
                    QCOMPARE(c.toObject().value(QStringLiteral("x")).toInt(), moved);
                    QCOMPARE(c.toObject().value(QStringLiteral("bindings")).toObject().value(QStringLiteral("text")).toObject()
                                 .value(QStringLiteral("path")).toString(), kCountTag);
                }
    }
    // A tag let go over the text field binds the text, one step; the field does not take the
    // payload's JSON as the component's text.
    void aTagDroppedOnTheFieldBindsTheRow()
    {
        const QString id = QStringLiteral("button-1");
        QVERIFY(clickAt(centreOf(id)));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowEditor(QStringLiteral("text")), 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int steps = stack->count();
        const auto boundTo = [this, id] {
            return storedComponent(id).value(QStringLiteral("bindings")).toMap().value(QStringLiteral("text")).toMap().value(
                QStringLiteral("path")).toString();
        };
        QVERIFY(dropTagOnRowField(QStringLiteral("text"), kCountTag));
        QTRY_COMPARE_WITH_TIMEOUT(boundTo(), kCountTag, 30000);
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->undoText(), QStringLiteral("Bind Text"));
        QCOMPARE(storedText(id), QStringLiteral("Set count"));
        // The later tests type into the row's field.
        stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(boundTo(), QString(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rowEditor(QStringLiteral("text")), 30000);
        QVERIFY(saved());
    }

    void aSharedEditAfterANudgeKeepsTheNudge()
    {
        const QString a = QStringLiteral("button-1");
        const QString b = QStringLiteral("button-2");
        QVERIFY(clickAt(centreOf(a)));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), a, 20000);
        QVERIFY(xdo({"keydown", "shift"}));
        const bool added = clickAt(centreOf(b));
        QVERIFY(xdo({"keyup", "shift"}));
        QVERIFY(added);
        PropertyEditor *inspector = window->propertyInspector();
        QTRY_VERIFY_WITH_TIMEOUT(inspector->isMultiSelection() && inspector->selectedComponents().size() == 2, 20000);
        const auto xs = [this, a, b] {
            return QStringLiteral("%1 %2").arg(storedComponent(a).value(QStringLiteral("x")).toInt())
                .arg(storedComponent(b).value(QStringLiteral("x")).toInt());
        };
        const int ax = storedComponent(a).value(QStringLiteral("x")).toInt();
        const int bx = storedComponent(b).value(QStringLiteral("x")).toInt();
        QVERIFY(keys(QStringLiteral("shift+Right")));
        const QString nudged = QStringLiteral("%1 %2").arg(ax + 10).arg(bx + 10);
        QTRY_COMPARE_WITH_TIMEOUT(xs(), nudged, 20000);

        QUndoStack *stack = window->findChild<QUndoStack *>();
        typeIntoTextRow(QStringLiteral("Both"));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(storedComponent(b).value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString(),
                                  QStringLiteral("Both"), 30000);
        QCOMPARE(storedComponent(a).value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Both"));
        QCOMPARE(xs(), nudged);

        // Undo takes the text back, not the nudge.
        stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(storedComponent(b).value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString(),
                                  QStringLiteral("Windowed"), 30000);
        QCOMPARE(xs(), nudged);
    }

    // Return keeps the focus in the row a shared text was typed into. Undo and Redo chosen from
    // the Edit menu then take the step back and do it again for both components, the dock shows
    // what they hold, and leaving the row afterwards writes nothing (the row used to undo its own
    // typing instead, and leaving it wrote the emptied text to both).
    void aSharedEditUndoneFromTheMenuTakesBothBack()
    {
        const QString a = QStringLiteral("button-1");
        const QString b = QStringLiteral("button-2");
        const auto texts = [this, a, b] {
            return QStringLiteral("%1|%2").arg(storedComponent(a).value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString(),
                                               storedComponent(b).value(QStringLiteral("props")).toMap().value(QStringLiteral("text")).toString());
        };
        const QString was = texts();
        QVERIFY(was.split(QLatin1Char('|')).first() != was.split(QLatin1Char('|')).last());
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), 20000);
        QVERIFY(clickAt(centreOf(a)));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), a, 20000);
        QVERIFY(xdo({"keydown", "shift"}));
        const bool added = clickAt(centreOf(b));
        QVERIFY(xdo({"keyup", "shift"}));
        QVERIFY(added);
        PropertyEditor *inspector = window->propertyInspector();
        QTRY_VERIFY_WITH_TIMEOUT(inspector->isMultiSelection() && inspector->selectedComponents().size() == 2, 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        typeIntoTextRow(QStringLiteral("Go"), QStringLiteral("Return"));
        if (QTest::currentTestFailed())
            return;
        const int done = stack->index();
        QTRY_COMPARE_WITH_TIMEOUT(texts(), QStringLiteral("Go|Go"), 30000);
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));

        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionUndo")));
        QTRY_COMPARE_WITH_TIMEOUT(texts(), was, 30000);
        QCOMPARE(stack->index(), done - 1);
        QTRY_COMPARE_WITH_TIMEOUT(shownText(a), was.split(QLatin1Char('|')).first(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shownText(b), was.split(QLatin1Char('|')).last(), 30000);
        // The two differ again: the row is the mixed one.
        QTRY_VERIFY_WITH_TIMEOUT(rowEditor(QStringLiteral("text")) && rowEditor(QStringLiteral("text"))->text().isEmpty()
                                     && rowEditor(QStringLiteral("text"))->placeholderText() == QLatin1String("(mixed)"),
                                 30000);

        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionRedo")));
        QTRY_COMPARE_WITH_TIMEOUT(texts(), QStringLiteral("Go|Go"), 30000);
        QCOMPARE(stack->index(), done);
        QTRY_VERIFY_WITH_TIMEOUT(rowEditor(QStringLiteral("text")) && rowEditor(QStringLiteral("text"))->text() == QLatin1String("Go"),
                                 30000);

        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionUndo")));
        QTRY_COMPARE_WITH_TIMEOUT(texts(), was, 30000);
        // Leaving the row, wherever the focus is now, adds no step and writes nothing.
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QLineEdit *>(QApplication::focusWidget())
                                     || QApplication::focusWidget()->property("propertyName").toString() != QLatin1String("text"),
                                 20000);
        QVERIFY(saved());
        QCOMPARE(stack->index(), done - 1);
        QCOMPARE(texts(), was);
        QCOMPARE(storedText(a), was.split(QLatin1Char('|')).first());
        QCOMPARE(storedText(b), was.split(QLatin1Char('|')).last());
    }

    // With the focus on a box of the Properties dock the edit commands stay on for the component it
    // shows: chosen from the Edit menu they act on it, while their keys stay with the dock's widget
    // (Ctrl+D in a number box or a text row duplicates nothing). They used to be off there.
    void editCommandsFromTheMenuActWithTheFocusInTheDock()
    {
        const QString id = QStringLiteral("button-1");
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), 20000);
        QVERIFY(clickAt(centreOf(id)));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, 20000);
        const auto mainCount = [this] {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                    return s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList().size();
            return qsizetype(-1);
        };
        const qsizetype count = mainCount();
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const auto action = [this](const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); };
        const auto offered = [&] {
            QStringList on;
            for (const char *name : {"actionCut", "actionCopy", "actionDuplicate", "actionDelete"})
                if (action(name)->isEnabled())
                    on << QString::fromLatin1(name);
            return on.join(QLatin1Char(' '));
        };
        const QString all = QStringLiteral("actionCut actionCopy actionDuplicate actionDelete");

        // The X box of the layout rows: a box that is no text field.
        PropertyEditor *inspector = window->propertyInspector();
        inspector->setInspectorCategory(QStringLiteral("layout"));
        const auto back = qScopeGuard([&] { inspector->setInspectorCategory(QStringLiteral("props")); });
        auto *xField = inspector->findChild<QSpinBox *>(QStringLiteral("inspectorX"));
        QVERIFY(xField);
        QTRY_VERIFY_WITH_TIMEOUT(xField->isVisible(), 20000);
        QVERIFY(clickAt(xField->mapToGlobal(xField->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(xField->hasFocus(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(offered(), all, 20000);
        QSignalSpy duplicated(action("actionDuplicate"), &QAction::triggered);
        // At the end of the text: a field's own Ctrl+D deletes the character after the cursor.
        QVERIFY(keys(QStringLiteral("End")));
        QVERIFY(keys(QStringLiteral("ctrl+d")));
        // Tab comes after it through the same queue: once it has moved the focus, Ctrl+D was handled.
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(!xField->hasFocus(), 20000);
        QCOMPARE(duplicated.count(), 0);
        QCOMPARE(mainCount(), count);

        inspector->setInspectorCategory(QStringLiteral("props"));
        QPointer<QLineEdit> text;
        QTRY_VERIFY_WITH_TIMEOUT((text = rowEditor(QStringLiteral("text"))), 20000);
        QVERIFY(clickAt(text->mapToGlobal(text->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 20000);
        // In a text field they are the field's own; a field has no Duplicate, which stays off.
        QTRY_COMPARE_WITH_TIMEOUT(offered(), QStringLiteral("actionCut actionCopy actionDelete"), 20000);
        QVERIFY(keys(QStringLiteral("End")));
        QVERIFY(keys(QStringLiteral("ctrl+d")));
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(!text || !text->hasFocus(), 20000);
        QCOMPARE(duplicated.count(), 0);
        QCOMPARE(mainCount(), count);
        QCOMPARE(stack->index(), steps);

        inspector->setInspectorCategory(QStringLiteral("layout"));
        QTRY_VERIFY_WITH_TIMEOUT(xField->isVisible(), 20000);
        QVERIFY(clickAt(xField->mapToGlobal(xField->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(xField->hasFocus(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(offered(), all, 20000);
        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionDuplicate")));
        QTRY_COMPARE_WITH_TIMEOUT(mainCount(), count + 1, 30000);
        QVERIFY(saved());
        while (stack->index() > steps)
            stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(mainCount(), count, 30000);
        QVERIFY(saved());
        // The copy took the selection and went with the undo: the button again, so that the
        // inspector's page is put back for it.
        QVERIFY(clickAt(centreOf(id)));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, 20000);
    }

    // The canvas drops its selection when another view is shown: the dock must not keep
    // editing a component of the view left behind.
    void anotherViewsTabLeavesTheDockEmpty()
    {
        PropertyEditor *inspector = window->propertyInspector();
        // Off the group the test before left selected, then the one button alone.
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), 20000);
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowEditor(QStringLiteral("text")), 30000);

        window->openScreen(QStringLiteral("Flow"));
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("flow-label")).isNull(); }, 30000));
        QVERIFY(window->selectedComponentId().isEmpty());
        QVERIFY(!inspector->hasSingleSelection());
        QVERIFY(!inspector->isMultiSelection());
        QVERIFY(!rowEditor(QStringLiteral("text")));

        window->openScreen(QStringLiteral("Main"));
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("label-1")).isNull(); }, 30000));
        QVERIFY(!inspector->hasSingleSelection());
    }

    // A click on a view tab or Close view's keys leave the focus in the row being typed in; the
    // text typed there is the left view's edit all the same, one step that a save keeps.
    void aTextTypedWhenTheViewIsLeftIsKept_data()
    {
        QTest::addColumn<bool>("byClose");
        QTest::addColumn<QString>("shownAfter");
        QTest::newRow("another view's tab clicked") << false << QStringLiteral("Flow");
        QTest::newRow("view closed with its keys") << true << QStringLiteral("Flow");
        // The pages come instead, and the session in the dock.
        QTest::newRow("last view closed with its keys") << true << QString();
    }

    void aTextTypedWhenTheViewIsLeftIsKept()
    {
        QFETCH(bool, byClose);
        QFETCH(QString, shownAfter);
        auto *tabs = window->findChild<QTabBar *>(QStringLiteral("viewTabs"));
        QVERIFY(tabs);
        if (shownAfter.isEmpty()) {
            window->openScreen(QStringLiteral("Main"));
            for (const QString &name : window->openViews())
                if (name != QLatin1String("Main"))
                    emit tabs->tabCloseRequested(window->openViews().indexOf(name));
            QCOMPARE(window->openViews(), QStringList{QStringLiteral("Main")});
        } else {
            window->openScreen(shownAfter);
        }
        window->openScreen(QStringLiteral("Main"));
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("button-1")).isNull(); }, 30000));
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        QPointer<QLineEdit> text;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (text && text->hasFocus())
                return true;
            if (QLineEdit *row = rowEditor(QStringLiteral("text")); row && row != text) {
                text = row;
                clickAt(row->mapToGlobal(row->rect().center()));
            }
            return false;
        }()), 20000);
        QVERIFY(keys(QStringLiteral("ctrl+a")));
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("Set 5")}));
        QTRY_COMPARE_WITH_TIMEOUT(text ? text->text() : QString(), QStringLiteral("Set 5"), 20000);
        if (byClose) {
            QVERIFY(keys(QStringLiteral("ctrl+w")));
        } else {
            const int flow = window->openViews().indexOf(QStringLiteral("Flow"));
            QVERIFY(flow >= 0);
            QVERIFY(clickAt(tabs->mapToGlobal(tabs->tabRect(flow).center())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), shownAfter, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(stack->index(), steps + 1, 30000);
        QCOMPARE(storedComponent(QStringLiteral("button-1")).value(QStringLiteral("props")).toMap()
                     .value(QStringLiteral("text")).toString(), QStringLiteral("Set 5"));
        QVERIFY(saved());
        QCOMPARE(storedText(QStringLiteral("button-1")), QStringLiteral("Set 5"));

        stack->undo();
        QVERIFY(saved());
        QCOMPARE(storedText(QStringLiteral("button-1")), QStringLiteral("Set count"));
        window->openScreen(QStringLiteral("Main"));
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("label-1")).isNull(); }, 30000));
    }
};

TESSAN_TEST(TestInspectorWindowRoad)

} // namespace inspectorwindowroad
#include "TestInspectorWindowRoad.moc"

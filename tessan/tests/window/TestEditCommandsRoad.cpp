// The Edit menu's commands and their keys in the running designer, with real mouse and key
// events on a real X server against the real gateway and the designer's own canvas page: the
// undo keys in an inspector field with no typing of its own take the project's step, a pasted
// copy is what is selected afterwards, and from a side dock Paste, Select all and Deselect act
// on the open view from the menu while their keys stay the dock's.
#include "CanvasRoad.h"
#include "DockEditKeys.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"
#include "model/TessanClipboardManager.h"
#include "support/BuildPaths.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace editcommandsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {
// A deadline for a step on a loaded two-core host, never a pause.
constexpr int kWaitMs = 30000;
} // namespace

class TestEditCommandsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<windowtest::LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id, QStringLiteral("#stage ")); }
    QUndoStack *stack() { return window->findChild<QUndoStack *>(); }
    QAction *action(const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    QVariantList mainChildren() { return childrenOf(window.get(), QStringLiteral("Main")); }
    int xOf(const QString &id) { return storedOn(window.get(), QStringLiteral("Main"), id).value(QStringLiteral("x")).toInt(); }
    bool canvasTakesTheKeys() { return canvastest::canvasTakesTheKeys(window.get(), kWaitMs); }
    bool selectOnly(const QStringList &ids)
    {
        return selectByClicks(window.get(), ids, [this](const QString &id) { return centreOf(id); }, kWaitMs);
    }
    // The view and its history as the test found them, saved on the gateway.
    bool undoTo(int index, int children)
    {
        while (stack()->index() > index)
            stack()->undo();
        return QTest::qWaitFor([&] { return mainChildren().size() == children; }, kWaitMs) && screensSaved(window.get());
    }
    // The X server counts in device pixels.
    bool clickOn(const QWidget *widget, const QPoint &local)
    {
        return clickAt(widget->mapToGlobal(local) * widget->devicePixelRatio());
    }
    // The inspector may make its rows anew after the canvas click: clicks until the row's field holds the focus.
    QPointer<QLineEdit> focusRow(const QString &path)
    {
        QPointer<QLineEdit> edit;
        int looks = 0;
        const bool focused = QTest::qWaitFor([&] {
            if (edit && edit->hasFocus())
                return true;
            QLineEdit *now = nullptr;
            for (QLineEdit *w : window->propertyInspector()->findChildren<QLineEdit *>())
                if (w->property("propertyName").toString() == path && w->isVisible())
                    now = w;
            if (now && (now != edit || ++looks % 20 == 0)) {
                edit = now;
                for (QWidget *w = now->parentWidget(); w; w = w->parentWidget())
                    if (auto *area = qobject_cast<QScrollArea *>(w))
                        area->ensureWidgetVisible(now);
                clickOn(now, now->rect().center());
            }
            return false;
        }, kWaitMs);
        return focused && edit ? edit : nullptr;
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<windowtest::LogCapture>();
        QVERIFY(startPlantGateway(gw));
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        window->openScreen(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("label-1")).isNull(), kWaitMs);
    }

    // A save an earlier step made is answered before the next step begins.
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

    // Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z typed in an inspector field that has no typing of its own
    // take and make the project's step, as the Edit menu's Undo and Redo do there; typing in the
    // field is taken back first, and the project's step stays. They used to do nothing there.
    void undoKeysInAFieldWithNothingOfItsOwnTakeTheProjectStep()
    {
        const int start = stack()->index();
        const int children = mainChildren().size();
        const int x = xOf(QStringLiteral("button-1"));
        QVERIFY(selectOnly({QStringLiteral("button-1")}));
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(xOf(QStringLiteral("button-1")), x + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        const auto back = qScopeGuard([&] { undoTo(start, children); });

        window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
        QPointer<QLineEdit> text = focusRow(QStringLiteral("text"));
        QVERIFY(text);
        const QString shown = text->text();
        QVERIFY(!text->isUndoAvailable());
        // Each key as the field keeps the focus: a row made anew would hand the key to another widget.
        for (const auto &[key, wanted] : {std::pair{"ctrl+z", 0}, std::pair{"ctrl+y", 1}, std::pair{"ctrl+z", 0},
                                          std::pair{"ctrl+shift+z", 1}}) {
            QVERIFY2(text && text->hasFocus(), key);
            QVERIFY(keys(QString::fromLatin1(key)));
            QTRY_COMPARE_WITH_TIMEOUT(xOf(QStringLiteral("button-1")), x + wanted, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + wanted, kWaitMs);
        }
        QVERIFY(text && text->hasFocus());
        QCOMPARE(text->text(), shown);

        // Typed in the field, Ctrl+Z takes back the typing alone.
        QVERIFY(keys(QStringLiteral("End")));
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("Q")}));
        QTRY_COMPARE_WITH_TIMEOUT(text->text(), shown + QLatin1Char('Q'), kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(text->text(), shown, kWaitMs);
        QCOMPARE(stack()->index(), start + 1);
        QCOMPARE(xOf(QStringLiteral("button-1")), x + 1);
    }

    // Paste, Duplicate and Paste JSON select the copy they add, so that the next keys act on it:
    // an arrow moves the copy and leaves the original where it was. The selection used to stay
    // on the original.
    void aPastedCopyIsSelected_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("paste") << "ctrl+v";
        QTest::newRow("duplicate") << "ctrl+d";
        QTest::newRow("paste JSON") << "actionPasteJson";
    }
    void aPastedCopyIsSelected()
    {
        QFETCH(QString, how);
        const int start = stack()->index();
        const int children = mainChildren().size();
        const int x = xOf(QStringLiteral("label-1"));
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QVERIFY(clipboard);
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        QVERIFY(keys(QStringLiteral("ctrl+c")));
        QTRY_VERIFY_WITH_TIMEOUT(!copied.isEmpty(), kWaitMs);
        const auto back = qScopeGuard([&] { undoTo(start, children); });

        if (how.startsWith(QLatin1String("action"))) {
            const QJsonObject tank{{"type", "label"}, {"x", 500}, {"y", 40}, {"width", 120}, {"height", 30},
                                   {"props", QJsonObject{{"text", "Tank"}}}};
            QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(tank).toJson()));
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), how));
        } else {
            QVERIFY(keys(how));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        const QVariantMap copy = mainChildren().last().toMap();
        const QString id = copy.value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty() && id != QLatin1String("label-1"));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->propertyInspector()->currentComponent().value(QStringLiteral("id")).toString(), id,
                                  kWaitMs);

        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(xOf(id), copy.value(QStringLiteral("x")).toInt() + 1, kWaitMs);
        QCOMPARE(xOf(QStringLiteral("label-1")), x);
    }

    // With the focus on a side dock's widget that is no text field (a tree, a number box), Paste,
    // Select all and Deselect are on: chosen from the menu they act on the open view, while their
    // keys stay with the widget and leave the view and its selection alone. They used to be off there.
    void viewCommandsFromTheMenuActWithTheFocusInADock_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("pressed");
        QTest::newRow("project panel") << "views" << QStringList{"ctrl+v", "ctrl+a", "ctrl+shift+a"};
        QTest::newRow("tag browser") << "tags" << QStringList{"ctrl+v", "ctrl+a", "ctrl+shift+a"};
        // Ctrl+V in the box would paste the system clipboard's text as its value.
        QTest::newRow("inspector number box") << "inspectorX" << QStringList{"ctrl+a", "ctrl+shift+a"};
    }
    void viewCommandsFromTheMenuActWithTheFocusInADock()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, pressed);
        const int start = stack()->index();
        const int children = mainChildren().size();
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        QVERIFY(keys(QStringLiteral("ctrl+c")));
        QTRY_VERIFY_WITH_TIMEOUT(!copied.isEmpty(), kWaitMs);
        const auto back = qScopeGuard([&] {
            window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
            undoTo(start, children);
        });

        QPointer<QWidget> widget;
        std::function<bool()> focus;
        if (where == QLatin1String("inspectorX")) {
            window->propertyInspector()->setInspectorCategory(QStringLiteral("layout"));
            QTRY_VERIFY_WITH_TIMEOUT((widget = window->propertyInspector()->findChild<QSpinBox *>(where)) && widget->isVisible(),
                                     kWaitMs);
            focus = [&] { return clickOn(widget, widget->rect().center()); };
        } else {
            window->showLeftDockTab(where);
            auto *list = window->findChild<QAbstractItemView *>(where == QLatin1String("views") ? QStringLiteral("projectBrowserTree")
                                                                                                 : QStringLiteral("tagBrowserTree"));
            QVERIFY(list);
            QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kWaitMs);
            widget = list;
            // Below the last row where there is room: the click then opens nothing of its own.
            focus = [list, this] {
                QPoint spot(40, list->viewport()->height() - 4);
                if (list->indexAt(spot).isValid())
                    spot.setY(10);
                return clickOn(list->viewport(), spot);
            };
        }
        const QStringList commands{"actionPaste", "actionSelectAll", "actionDeselect"};
        const auto allOn = [&] {
            for (const QString &name : commands)
                if (!window->findChild<QAction *>(name)->isEnabled())
                    return false;
            return true;
        };
        QVERIFY(focus());
        QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allOn(), kWaitMs);

        // The keys are the widget's: Ctrl+K comes after them through the same queue, and once it has
        // moved the focus they were handled.
        QList<std::shared_ptr<QSignalSpy>> triggered;
        for (const QString &name : commands)
            triggered << std::make_shared<QSignalSpy>(window->findChild<QAction *>(name), &QAction::triggered);
        for (const QString &key : pressed)
            QVERIFY(keys(key));
        QVERIFY(keys(QStringLiteral("ctrl+k")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() &&
                                     QApplication::focusWidget()->objectName() == QLatin1String("toolbarProjectSearch"),
                                 kWaitMs);
        for (qsizetype i = 0; i < commands.size(); ++i)
            QVERIFY2(triggered.at(i)->isEmpty(), qPrintable(commands.at(i)));
        QCOMPARE(mainChildren().size(), children);
        QCOMPARE(stack()->index(), start);
        QCOMPARE(window->selectedComponentId(), QStringLiteral("label-1"));

        // From the menu, with the focus back on the widget, they act on the open view. The inspector
        // shows no number box for several components or none: there Paste alone is chosen.
        QVERIFY(focus());
        QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus() && allOn(), kWaitMs);
        if (where != QLatin1String("inspectorX")) {
            QSignalSpy several(window->bridge(), &TessanBridge::multiSelectionChanged);
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionSelectAll")));
            QTRY_VERIFY_WITH_TIMEOUT(!several.isEmpty() && several.last().at(0).toList().size() == children, kWaitMs);

            QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus() && allOn(), kWaitMs);
            QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionDeselect")));
            QTRY_VERIFY_WITH_TIMEOUT(!cleared.isEmpty(), kWaitMs);
        }

        QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus() && action("actionPaste")->isEnabled(), kWaitMs);
        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionPaste")));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), mainChildren().last().toMap().value(QStringLiteral("id")).toString(),
                                  kWaitMs);
    }

    // Cut, Copy, Duplicate and Delete follow the canvas's selection wherever the focus is but in a
    // text field: chosen from the menu with the focus in a tree, they act on the selected component.
    void componentCommandsFromTheMenuActWithTheFocusInATree_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("tree");
        QTest::newRow("project panel") << "views" << "projectBrowserTree";
        QTest::newRow("tag browser") << "tags" << "tagBrowserTree";
    }
    void componentCommandsFromTheMenuActWithTheFocusInATree()
    {
        QFETCH(QString, tab);
        QFETCH(QString, tree);
        const int start = stack()->index();
        const int children = mainChildren().size();
        const auto back = qScopeGuard([&] { undoTo(start, children); });
        window->showLeftDockTab(tab);
        auto *list = window->findChild<QAbstractItemView *>(tree);
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kWaitMs);
        // Below the last row where there is room: the click then opens nothing of its own.
        const auto focusTheTree = [list, this] {
            QPoint spot(40, list->viewport()->height() - 4);
            if (list->indexAt(spot).isValid())
                spot.setY(10);
            return clickOn(list->viewport(), spot) && QTest::qWaitFor([list] { return list->hasFocus(); }, kWaitMs);
        };
        const auto choose = [&](const char *name) {
            QVERIFY(focusTheTree());
            QTRY_VERIFY2_WITH_TIMEOUT(action(name)->isEnabled(), name, kWaitMs);
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QString::fromLatin1(name)));
        };
        const auto selectedCopy = [this] { return mainChildren().last().toMap().value(QStringLiteral("id")).toString(); };

        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        choose("actionDuplicate");
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), selectedCopy(), kWaitMs);
        const QString copy = selectedCopy();
        QVERIFY(copy != QLatin1String("label-1"));

        // Cut takes the copy away into the clipboard; Paste brings it back.
        choose("actionCut");
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children, kWaitMs);
        QVERIFY(storedOn(window.get(), QStringLiteral("Main"), copy).isEmpty());
        choose("actionPaste");
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), selectedCopy(), kWaitMs);

        // Copy fills the clipboard from the selection (the pasted copy, with its own text).
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        const bool filledBefore = clipboard->isFilled();
        choose("actionCopy");
        QTRY_VERIFY_WITH_TIMEOUT(!copied.isEmpty() || (filledBefore && clipboard->isFilled()), kWaitMs);

        // Delete asks first, as on the canvas, and takes the selected copy.
        const QString pasted = selectedCopy();
        choose("actionDelete");
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox *>(QStringLiteral("deleteComponentBox"))) && box->isVisible(),
                                 kWaitMs);
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        QVERIFY(yes);
        QVERIFY(clickOn(yes, yes->rect().center()));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children, kWaitMs);
        QVERIFY(storedOn(window.get(), QStringLiteral("Main"), pasted).isEmpty());
        QVERIFY(!storedOn(window.get(), QStringLiteral("Main"), QStringLiteral("label-1")).isEmpty());
    }
};

TESSAN_TEST(TestEditCommandsRoad)

} // namespace editcommandsroad
#include "TestEditCommandsRoad.moc"
